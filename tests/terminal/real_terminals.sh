#!/usr/bin/env bash
# The graphics screen as an image in real terminals under a virtual X display: xterm as a VT340
# (sixels) and kitty (kitty graphics, software OpenGL). Each shows the known frame of
# image_driver; a screenshot must hold it pixel for pixel at the scale the window allows.
# Needs xvfb, xterm, kitty, xdotool and imagemagick. Usage: real_terminals.sh IMAGE_DRIVER
set -uo pipefail
driver=$(realpath "$1")
work=$(mktemp -d /tmp/vexora-terminals-XXXXXX)
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT

display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
export DISPLAY=$display

passed=0 failed=0 skipped=0

# run NAME TOLERANCE COMMAND...: starts the terminal with the driver in it, waits for the frame,
# ends the driver with ESC. TOLERANCE: sixel colours are per cent, one or two steps off in 8 bits.
run() {
  local name=$1 tolerance=$2
  shift 2
  rm -f "$work/layout" "$work/shot.ppm"
  "$@" >"$work/$name.log" 2>&1 &
  local term=$!
  local found=""
  for _ in $(seq 100); do
    sleep 0.2
    kill -0 $term 2>/dev/null || break
    [ -s "$work/layout" ] || continue
    import -window root -depth 8 "$work/shot.ppm" 2>/dev/null || continue
    read -r up down col row fits <"$work/layout"
    if "$driver" check "$work/shot.ppm" "$up" "$tolerance" >"$work/$name.check"; then
      found=yes
      break
    fi
  done
  if [ -z "$found" ] && [ ! -s "$work/layout" ]; then
    echo "SKIP $name: the terminal did not start the program"; sed 's/^/  /' "$work/$name.log" | tail -5
    skipped=$((skipped + 1))
  elif [ -n "$found" ]; then
    echo "PASS $name: $(cat "$work/$name.check")"
    passed=$((passed + 1))
  else
    echo "FAIL $name: $(cat "$work/$name.check" 2>/dev/null)"
    failed=$((failed + 1))
  fi
  xdotool search --pid $term 2>/dev/null | head -1 | xargs -r xdotool windowfocus 2>/dev/null
  xdotool key Escape 2>/dev/null
  for _ in $(seq 50); do kill -0 $term 2>/dev/null || break; sleep 0.1; done
  kill $term 2>/dev/null
  wait $term 2>/dev/null
}

# The program starts after the terminal has settled: a terminal busy starting up may answer
# the question later than the program waits for.
inner="sleep 1; exec '$driver' show '$work/layout'"

run xterm-vt340-sixel 2 \
  xterm -ti vt340 -geometry 120x40 -fa Monospace -fs 10 -e sh -c "$inner"

if command -v kitty >/dev/null; then
  LIBGL_ALWAYS_SOFTWARE=1 run kitty-graphics 0 \
    kitty --config NONE -o initial_window_width=1200 -o initial_window_height=800 \
      -o remember_window_size=no -o font_size=10 -o window_padding_width=0 \
      sh -c "$inner"
else
  echo "SKIP kitty-graphics: kitty is not installed"
  skipped=$((skipped + 1))
fi

echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
