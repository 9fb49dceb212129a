#!/usr/bin/env bash
# The half-block preview in 256 and in 16 colours against chafa, a well-regarded terminal image
# renderer, as the eye sees them from a normal distance: the frame and what the terminal shows
# both blurred by a Gaussian of one pixel's sigma, then the mean CIEDE2000 difference between
# them, and the share of the coloured pixels shown with less than half their chroma ("grey").
# For the satellite and the isometric view of the first landscape of vexorahi and of vexoralo,
# at 320x100 cells (a pixel to each half cell), the preview's own output (error diffusion, and
# VEXORA_DITHER=none's nearest colours) against chafa's best with any of its colour spaces,
# dither modes and dither grains. chafa gets the frame with every pixel an 8x8 block, so that
# its own scaling does not blur it, and without its preprocessing (on by default in 16 colours,
# it brightens and saturates the picture). 16 colours are shown at the VGA values the preview
# chooses from, as the Linux console shows them; in 256 colours chafa also gets its -c 256,
# colours 0..15 then at the values it takes for them. A case meets the goal when the preview's difference is at most chafa's best and its grey
# share at most 8 %; the status is 1 when a case misses it.
# Needs chafa. Usage: compare_dither.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
cmake --build "$build" --target colour_frames colour_frames_lo >/dev/null
work=$(mktemp -d /tmp/vexora-dither-XXXXXX)
trap 'rm -rf "$work"' EXIT

vga=000000,aa0000,00aa00,aa5500,0000aa,aa00aa,00aaaa,aaaaaa
vga=$vga,555555,ff5555,55ff55,ffff55,5555ff,ff55ff,55ffff,ffffff
# The values libchafa 1.12 takes for colours 0..15 when it chooses among all 256.
chafa16=000000,800000,007000,707000,000070,700070,007070,c0c0c0
chafa16=$chafa16,404040,ff0000,00ff00,ffff00,0000ff,ff00ff,00ffff,ffffff

# chafa's output for every setting of one colour mode, into DIR/c<MODE>-<space>-<dither>[-grain].
chafa_all() {
  local frame=$1 mode=$2 dir=$3 space dither grain
  for space in rgb din99d; do
    chafa -f symbols --symbols vhalf -p off -c "$mode" --color-space $space --dither none \
      -s 320x100 -O 0 "$frame" >"$dir/c$mode-$space-none"
    for dither in ordered diffusion; do
      for grain in 4x4 8x4 8x8; do
        chafa -f symbols --symbols vhalf -p off -c "$mode" --color-space $space --dither $dither \
          --dither-grain $grain -s 320x100 -O 0 "$frame" >"$dir/c$mode-$space-$dither-$grain"
      done
    done
  done
}

missed=0
printf '%-22s %6s  %-15s %-15s %-15s %s\n' picture colours "nearest" "diffusion" "chafa's best" \
  "chafa's setting"
for profile in hi lo; do
  driver=$build/colour_frames
  [ $profile = lo ] && driver=$build/colour_frames_lo
  mkdir "$work/$profile"
  for name in $("$driver" frames "$work/$profile" map1-satellite map1-isometric); do
    frame=$work/$profile/$name
    for colours in 256 16; do
      out=$work/$profile/$name-$colours
      mkdir "$out"
      if [ $colours = 256 ]; then
        chafa_all "$frame-x8.ppm" 240 "$out"
        chafa_all "$frame-x8.ppm" 256 "$out"
        {
          "$driver" blurred "$frame.ppm" "$frame-256-none.ans" "$frame-256-diffusion.ans" \
            "$out"/c240-*
          "$driver" blurred --low16 $chafa16 "$frame.ppm" "$out"/c256-*
        } >"$out.txt"
      else
        chafa_all "$frame-x8.ppm" 16 "$out"
        {
          "$driver" blurred --low16 $vga "$frame.ppm" "$frame-16-none.ans" \
            "$frame-16-diffusion.ans"
          "$driver" blurred --low16 $vga "$frame.ppm" "$out"/c16-*
        } >"$out.txt"
      fi
      awk -v pic="vexora$profile $name" -v colours=$colours '
        $1 ~ /-none\.ans$/ { nde = $3; ngrey = $5 }
        $1 ~ /-diffusion\.ans$/ { dde = $3; dgrey = $5 }
        $1 ~ /^c[0-9]/ { if (best == "" || $3 < best) { best = $3; bgrey = $5; how = $1 } }
        END {
          ok = dde <= best && dgrey <= 8
          printf "%-22s %6s  %5.2f %5.1f %%   %5.2f %5.1f %%   %5.2f %5.1f %%   %s  %s\n",
            pic, colours, nde, ngrey, dde, dgrey, best, bgrey, how, ok ? "met" : "MISSED"
          exit !ok
        }' "$out.txt" || missed=1
    done
  done
done
exit $missed
