#!/usr/bin/env bash
# The window on a real X server (Xvfb, 24-bit, with the openbox window manager, which closes
# windows with Alt+F4 and gives full screen): screenshots of the program's window against what
# it must show, keys typed with xdotool against the key table, closing the window, F11 and
# Alt+Enter, the smallest size, and the
# processor time the program takes while it waits.
# Needs xvfb, x11-utils, x11-xkb-utils, openbox, xdotool and imagemagick.
# Usage: window_checks.sh PROGRAM WINDOW_CHECK
set -uo pipefail
program=$(realpath "$1")
check=$(realpath "$2")
name=$(basename "$program")
title="VEX ORA HiRes"
[ "$name" = vexoralo ] && title="VEX ORA LoRes"
. "$(dirname "$0")/../waits.sh"
work=$(mktemp -d /tmp/vexora-window-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

display=:$((500 + RANDOM % 400))
# -noreset: otherwise the server resets its keyboard state whenever its last client leaves.
Xvfb "$display" -screen 0 1280x1024x24 -noreset -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
until_true 60 xdpyinfo -display "$display" >/dev/null 2>&1 ||
  { echo "FAIL Xvfb did not start: $(cat "$work/xvfb.log")"; exit 1; }
export DISPLAY=$display
unset WAYLAND_DISPLAY SDL_VIDEODRIVER SDL_RENDER_DRIVER
openbox --config-file /dev/null >"$work/openbox.log" 2>&1 &
pids+=($!)
# The window manager is in charge once it has named its check window on the root window.
until_true 60 eval 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' ||
  { echo "FAIL openbox did not start: $(cat "$work/openbox.log")"; exit 1; }

passed=0 failed=0

pass() { echo "PASS $1: $2"; passed=$((passed + 1)); }
fail() { echo "FAIL $1: $2"; failed=$((failed + 1)); }

# The window of the program that runs as pid $1, once it is mapped (within 60 seconds).
window_of() {
  local id=""
  local deadline=$(($(now_ms) + 60000))
  while [ "$(now_ms)" -lt "$deadline" ] && kill -0 "$1" 2>/dev/null; do
    id=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -1)
    [ -n "$id" ] && break
    sleep 0.1
  done
  echo "$id"
}

# shot_matches NAME WINDOW KIND CODES: screenshots of the window until one shows what KIND
# (settings or preview) must show after CODES, for at most a minute.
shot_matches() {
  local what=$1 id=$2 kind=$3 codes=$4 result=""
  local deadline=$(($(now_ms) + 60000))
  while [ "$(now_ms)" -lt "$deadline" ]; do
    sleep 0.2
    import -window "$id" -depth 8 "$work/shot.ppm" 2>/dev/null || continue
    if result=$("$check" "$kind" "$work/shot.ppm" "$codes"); then
      pass "$what" "$result"
      return 0
    fi
  done
  cp "$work/shot.ppm" "/tmp/vexora-window-$what.ppm" 2>/dev/null
  fail "$what" "$result (last shot in /tmp/vexora-window-$what.ppm)"
  return 1
}

# expect_size NAME WINDOW WxH: the window's size, as X tells it, within ten seconds.
window_size() { xdotool getwindowgeometry "$1" 2>/dev/null | sed -n 's/^ *Geometry: //p'; }
size_is() { [ "$(window_size "$1")" = "$2" ]; }
expect_size() {
  local what=$1 id=$2 want=$3
  if until_true 10 size_is "$id" "$want"; then pass "$what" "$want"
  else fail "$what" "$(window_size "$id"), not $want"; fi
}

# Processor time of pid $1 over two seconds, in per cent of one core.
cpu_percent() {
  local t0 t1
  t0=$(awk '{print $14 + $15}' "/proc/$1/stat")
  sleep 2
  t1=$(awk '{print $14 + $15}' "/proc/$1/stat")
  echo $(( (t1 - t0) * 100 / (2 * $(getconf CLK_TCK)) ))
}

# ---- A key script in the window: the graphics screen, F11, closing ----------------------------
# script_case LABEL [RENDERER]: SDL's own choice of renderer (OpenGL here, through Mesa), or the
# one named.
script_case() {
  local label=$1 renderer=${2:-}
  rm -f "$work/keys"
  mkfifo "$work/keys"
  (cd "$work" && exec env ${renderer:+SDL_RENDER_DRIVER=$renderer} "$program" --window \
     <"$work/keys" >"$work/script.out" 2>"$work/script.err") &
  local run=$!
  pids+=($run)
  exec 3>"$work/keys"
  printf ' ' >&3
  local id
  id=$(window_of $run)
  if [ -z "$id" ]; then
    fail "$label-window" "no window appeared: $(cat "$work/script.err")"
    exec 3>&-
    return
  fi
  shot_matches "$label-preview" "$id" preview 32
  echo "INFO the program waiting for its script takes $(cpu_percent $run)% of a core"
  xdotool windowactivate --sync "$id" key F11
  shot_matches "$label-preview-full-screen" "$id" preview 32
  xdotool key F11
  shot_matches "$label-preview-window-again" "$id" preview 32
  xdotool key alt+Return
  shot_matches "$label-preview-full-screen-alt-enter" "$id" preview 32
  expect_size "$label-alt-enter-fills-the-screen" "$id" 1280x1024
  xdotool key alt+Return
  shot_matches "$label-preview-window-after-alt-enter" "$id" preview 32
  # Made smaller than the settings screen, the window comes back to its smallest size: from
  # 1000x700 first, so that 640x400 can only be that size, not the size it had.
  xdotool windowsize "$id" 1000 700
  expect_size "$label-larger" "$id" 1000x700
  shot_matches "$label-preview-larger" "$id" preview 32
  xdotool windowsize "$id" 300 200
  expect_size "$label-smallest-size" "$id" 640x400
  shot_matches "$label-preview-at-the-smallest-size" "$id" preview 32
  # More of the script: back to the settings screen with a new sea level.
  printf ' q' >&3
  shot_matches "$label-settings" "$id" settings 32,32,113
  xdotool windowactivate --sync "$id" key alt+F4
  end_of $run
  if [ "$ended" = 0 ] && grep -q "^Thank you for using $title v1.4!$" "$work/script.out"; then
    pass "$label-close" "closing the window ended the script with the farewell line, status 0"
  else
    fail "$label-close" "status $ended, output: $(cat "$work/script.out" "$work/script.err")"
  fi
  exec 3>&-
}
script_case script
script_case script-software software

# ---- Started as from a menu: no terminal, a display; keys typed in the window ------------------
(cd "$work" && exec "$program" </dev/null >"$work/menu.out" 2>"$work/menu.err") &
run=$!
pids+=($run)
id=$(window_of $run)
if [ -z "$id" ]; then
  fail menu-window "no window appeared: $(cat "$work/menu.err")"
else
  shot_matches menu-settings "$id" settings ""
  echo "INFO the program idling on its settings screen takes $(cpu_percent $run)% of a core"
  # q: sea level up; Up (0 72) acts as H, tree density down; keypad 3: the sun; F10 (0 68) acts
  # as D, foliage down; Right (0 77) as M, which redraws; Shift+w types W, sand limit up.
  xdotool windowactivate --sync "$id" key --delay 30 q Up KP_3 F10 Right shift+w
  shot_matches menu-typed-keys "$id" settings 113,0,72,51,0,68,0,77,87
  xdotool windowactivate --sync "$id" key alt+F4
  end_of $run
  if [ "$ended" = 0 ] && grep -q "^Thank you for using $title v1.4!$" "$work/menu.out"; then
    pass menu-close "closing the window ended the run with the farewell line, status 0"
  else
    fail menu-close "status $ended, output: $(cat "$work/menu.out" "$work/menu.err")"
  fi
fi

# ---- The display dies under the open window -------------------------------------------------------
# display_dies LABEL DISPLAY HOW: the window of a run on DISPLAY is taken away by HOW (a command
# given the window and the X server's pid); the run must end within two seconds, with status 1
# and one line on standard error, and not spin meanwhile.
display_dies() {
  local label=$1 on=$2 how=$3 server=${4:-}
  (cd "$work" && DISPLAY=$on exec "$program" --window </dev/null >"$work/dies.out" 2>"$work/dies.err") &
  local run=$!
  pids+=($run)
  local id
  id=$(DISPLAY=$on window_of $run)
  if [ -z "$id" ]; then
    fail "$label" "no window appeared: $(cat "$work/dies.err")"
    return
  fi
  local t0 t1 ended=no
  t0=$(date +%s%N)
  DISPLAY=$on $how "$id" "$server"
  for _ in $(seq 50); do
    if ! kill -0 $run 2>/dev/null; then ended=yes; break; fi
    sleep 0.05
  done
  t1=$(date +%s%N)
  if [ $ended = no ]; then
    fail "$label" "still running after 2.5 s, $(cpu_percent $run)% of a core"
    kill -9 $run 2>/dev/null
    wait $run 2>/dev/null
    return
  fi
  wait $run
  local status=$? ms=$(( (t1 - t0) / 1000000 )) lines
  lines=$(wc -l <"$work/dies.err")
  if [ $status = 1 ] && [ $ms -le 2000 ] && [ "$lines" = 1 ]; then
    pass "$label" "ended after $ms ms, status 1: $(cat "$work/dies.err")"
  else
    fail "$label" "status $status after $ms ms, standard error: $(cat "$work/dies.err")"
  fi
}
kill_server() { kill "$2"; }
kill_window() { xdotool windowkill "$1"; }
dead=:$((900 + RANDOM % 90))
Xvfb "$dead" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb-dead.log" 2>&1 &
server=$!
pids+=($server)
for _ in $(seq 50); do xdpyinfo -display "$dead" >/dev/null 2>&1 && break; sleep 0.1; done
display_dies display-killed "$dead" kill_server $server
display_dies window-killed "$display" kill_window

# ---- The key table, code by code, on a US and a German layout ------------------------------------
# log_keys NAME LAYOUT EXPECTED KEY...: the codes the window gives for the keys typed, and ESC.
log_keys() {
  local what=$1 layout=$2 expected=$3
  shift 3
  setxkbmap "$layout"
  rm -f "$work/codes"
  "$check" keys "$work/codes" >"$work/keys.out" 2>&1 &
  local run=$!
  pids+=($run)
  local id
  id=$(window_of $run)
  if [ -z "$id" ]; then
    fail "$what" "no window appeared: $(cat "$work/keys.out")"
    return
  fi
  xdotool windowactivate --sync "$id" key --delay 30 "$@" Escape
  end_of $run
  local got
  got=$(paste -sd, "$work/codes" 2>/dev/null)
  if [ "$ended" = 0 ] && [ "$got" = "$expected,27" ]; then
    pass "$what" "$got"
  else
    fail "$what" "expected $expected,27, got $got (status $ended)"
  fi
}

# F11, F12 and Alt+Enter are the window's: they give no code.
log_keys keys-us us \
  "97,65,49,32,13,8,9,0,72,0,80,0,75,0,77,0,71,0,79,0,73,0,81,0,82,0,83,0,59,0,68,55,43,45,0,16,1" \
  a shift+a 1 space Return BackSpace Tab Up Down Left Right Home End Prior Next Insert Delete \
  F1 F10 F12 KP_7 KP_Add KP_Subtract alt+q ctrl+a alt+Return
# AltGr (Right Alt) with Q types @ on a German keyboard, and stays a character; so do ö and ß,
# as the PC's codes 148 and 225.
log_keys keys-de-altgr de "64,148,225" ISO_Level3_Shift+q odiaeresis ssharp
setxkbmap us

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
