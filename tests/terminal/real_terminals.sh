#!/usr/bin/env bash
# The graphics screen in real terminals under a virtual X display: xterm as a VT340 (sixels),
# kitty (kitty graphics, software OpenGL), and xterm without images (half blocks, in the colours
# it says it has, or ASCII spaces in a locale without UTF-8). Each shows a known frame through
# image_driver; a screenshot must hold it: an image pixel for pixel at the scale the window (and
# xterm's largest sixel image) allows, half blocks within a mean CIEDE2000 difference.
# Needs xvfb, xterm, kitty, xdotool and imagemagick. Usage: real_terminals.sh IMAGE_DRIVER
# ONLY (an extended regular expression on the names) runs some of the cases, and TIMES (1 unless
# set) starts each that many times, as a check that every start shows the image:
#   ONLY='kitty-graphics|xterm-vt340-sixel' TIMES=20 real_terminals.sh build/image_driver
set -uo pipefail
driver=$(realpath "$1")
. "$(dirname "$0")/../waits.sh"
work=$(mktemp -d /tmp/vexora-terminals-XXXXXX)
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT

display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 2400x1400x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
until_true 60 xdpyinfo -display "$display" >/dev/null 2>&1 ||
  { echo "FAIL Xvfb did not start: $(cat "$work/xvfb.log")"; exit 1; }
export DISPLAY=$display
# The terminals and the program in UTF-8, whatever this shell's locale; COLORTERM only where a
# test sets it.
export LC_ALL=C.UTF-8
unset COLORTERM VEXORA_GRAPHICS VEXORA_COLOURS TMUX STY

passed=0 failed=0 skipped=0

# run NAME FRAME WANT TOLERANCE ENV COMMAND...: starts the terminal (COMMAND) with the driver in
# it, showing FRAME with the variables ENV ("A=1 B=2", or "-" for none); waits for a screenshot
# that passes `image_driver check ... FRAME WANT TOLERANCE`; ends the driver with ESC.
run() {
  [[ $1 =~ ${ONLY:-.} ]] || return 0
  local start
  for start in $(seq "${TIMES:-1}"); do
    if [ "${TIMES:-1}" -gt 1 ]; then run_once "$1-$start" "${@:2}"; else run_once "$@"; fi
  done
}

run_once() {
  local name=$1 frame=$2 want=$3 tolerance=$4 env=$5
  shift 5
  [ "$env" = - ] && env=""
  rm -f "$work/layout" "$work/shot.ppm" "$work/$name.check"
  # The program starts as soon as the terminal does: one busy starting up answers its questions
  # late, and the program waits for them.
  local inner="exec env $env '$driver' show '$work/layout' $frame"
  "$@" sh -c "$inner" >"$work/$name.log" 2>&1 &
  local term=$!
  local found=""
  local deadline=$(($(now_ms) + 60000))
  while [ "$(now_ms)" -lt "$deadline" ]; do
    sleep 0.2
    kill -0 $term 2>/dev/null || break
    [ -s "$work/layout" ] || continue
    import -window root -depth 8 "$work/shot.ppm" 2>/dev/null || continue
    if "$driver" check "$work/shot.ppm" "$work/layout" "$frame" "$want" "$tolerance" \
        >"$work/$name.check"; then
      found=yes
      break
    fi
  done
  if [ -z "$found" ] && [ ! -s "$work/layout" ]; then
    echo "SKIP $name: the terminal did not start the program"; sed 's/^/  /' "$work/$name.log" | tail -5
    skipped=$((skipped + 1))
  elif [ -n "$found" ]; then
    echo "PASS $name: $(tail -1 "$work/$name.check")"
    passed=$((passed + 1))
  else
    echo "FAIL $name: $(tail -1 "$work/$name.check" 2>/dev/null)"
    failed=$((failed + 1))
  fi
  xdotool search --pid $term 2>/dev/null | head -1 | xargs -r xdotool windowfocus 2>/dev/null
  xdotool key Escape 2>/dev/null
  end_of $term
  [ "$ended" = running ] && kill $term 2>/dev/null
  wait $term 2>/dev/null
}

# The same font everywhere: cells of 10x20 pixels under Xvfb.
xterm=(xterm -fa Monospace -fs 10)

# Sixels: xterm as a VT340, which starts with 16 colour registers unless told otherwise and shows
# images of at most 1000x1000 pixels.
run xterm-vt340-sixel pattern image:1000 2 - "${xterm[@]}" -ti vt340 -geometry 120x40 -e
# A window where four times the frame would fit but exceed 1000x1000: three times it is.
run xterm-vt340-large pattern image:1000 2 - "${xterm[@]}" -ti vt340 -geometry 200x60 -e
# Explicitly 16 registers: 256 are asked for, granted and used; never a picture in 16 colours.
run xterm-vt340-16-registers pattern either:1000 1.0 - \
  "${xterm[@]}" -ti vt340 -xrm 'XTerm*numColorRegisters: 16' -geometry 120x40 -e

# Half blocks in a plain xterm without COLORTERM: it says it takes 24-bit colour when asked, and
# the landscape shows in its own colours (mean CIEDE2000 at most 1).
run xterm-blocks-asked landscape blocks 1.0 - "${xterm[@]}" -geometry 100x30 -e
# The same in the 256-colour table: the nearest of 16..255 for each (the error diffusion off,
# which would spread each cell's error over its neighbours); the sea's dark blues have none near
# (mean CIEDE2000 at most 7 on this landscape).
run xterm-blocks-256 landscape blocks256 7.0 "VEXORA_COLOURS=256 VEXORA_DITHER=none" \
  "${xterm[@]}" -geometry 100x30 -e
# A locale without UTF-8 (xterm then takes Latin-1): ASCII spaces, still in the landscape's
# colours.
LC_ALL=C run xterm-ascii-LC_ALL=C landscape spaces 1.0 LC_ALL=C "${xterm[@]}" -geometry 200x60 -e

if command -v kitty >/dev/null; then
  LIBGL_ALWAYS_SOFTWARE=1 run kitty-graphics pattern image 0 - \
    kitty --config NONE -o initial_window_width=1200 -o initial_window_height=800 \
      -o remember_window_size=no -o font_size=10 -o window_padding_width=0
else
  echo "SKIP kitty-graphics: kitty is not installed"
  skipped=$((skipped + 1))
fi

echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
