#!/usr/bin/env bash
# The 256-colour half-block preview against chafa, a well-regarded terminal image renderer: for the
# preview of a few real landscapes at 320x100 cells (one pixel to each half cell), the mean
# CIEDE2000 difference between the frame and what xterm shows, for the old plain-RGB choice, the
# perceptual one, and chafa's 240- and 256-colour output in half blocks with each of its colour
# spaces and dither modes. chafa gets the frame with every pixel an 8x8 block, so that its own
# scaling does not blur it (its result on the 320x200 frame itself is printed too).
# Needs chafa. Usage: compare_chafa.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
cmake --build "$build" --target colour_frames >/dev/null
driver=$(realpath "$build/colour_frames")
work=$(mktemp -d /tmp/vexora-chafa-XXXXXX)
trap 'rm -rf "$work"' EXIT

# The values libchafa 1.12 takes for colours 0..15 when it chooses among all 256; xterm shows
# other ones (its defaults), which the main figures use.
chafa16=000000,800000,007000,707000,000070,700070,007070,c0c0c0
chafa16=$chafa16,404040,ff0000,00ff00,ffff00,0000ff,ff00ff,00ffff,ffffff

printf '%-24s %8s %8s %8s  %s\n' frame today ours chafa "chafa's best setting"
for name in $("$driver" frames "$work"); do
  outs=()
  for colours in 240 256; do
    for space in rgb din99d; do
      for dither in none ordered diffusion; do
        out="$work/c$colours-$space-$dither"
        chafa -f symbols --symbols vhalf -c $colours --color-space $space --dither $dither \
          -s 320x100 -O 0 "$work/$name-x8.ppm" >"$out"
        outs+=("$out")
      done
    done
  done
  chafa -f symbols --symbols vhalf -c 240 --color-space din99d -s 320x100 -O 0 \
    "$work/$name.ppm" >"$work/c240-din99d-none-unscaled"
  "$driver" measure "$work/$name.ppm" "${outs[@]}" "$work/c240-din99d-none-unscaled" \
    >"$work/$name.txt"
  "$driver" measure --low16 $chafa16 "$work/$name.ppm" "$work"/c256-* >"$work/$name-16.txt"
  {
    echo "== $name"
    cat "$work/$name.txt"
    echo "-- colours 0..15 at chafa's values:"
    cat "$work/$name-16.txt"
  } >>"$work/all.txt"
  awk -v name="$name" '
    /^nearest_256/ { today = $5 }
    /^CIEDE2000 among 16/ { ours = $5 }
    /^c(240|256)-/ && $1 !~ /unscaled/ { if (best == "" || $3 < best) { best = $3; how = $1 } }
    END { printf "%-24s %8.3f %8.3f %8.3f  %s\n", name, today, ours, best, how }' "$work/$name.txt"
done
echo
cat "$work/all.txt"
