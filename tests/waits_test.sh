#!/usr/bin/env bash
# The shell checks' waits (tests/waits.sh): the exit status of a process that ends after the
# wait for it began (a program fed its key script slowly), of one that ended before, of one
# ended by a signal, and one that outlives the bound; a condition that comes true late, and one
# that never does. Usage: waits_test.sh PROGRAM (vexoralo or vexorahi)
set -uo pipefail
program=$(realpath "${1:?usage: waits_test.sh PROGRAM}")
. "$(dirname "$0")/waits.sh"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
# The key script runs without a terminal; with a display it would open a window.
unset DISPLAY WAYLAND_DISPLAY SDL_VIDEODRIVER
name=$(basename "$program")
title="VEX ORA HiRes"
[ "$name" = vexoralo ] && title="VEX ORA LoRes"

passed=0 failed=0
check() {
  if [ "$2" = "$3" ]; then echo "ok: $1"; passed=$((passed + 1))
  else echo "FAILED: $1: expected $2, got $3"; failed=$((failed + 1)); fi
}

# The program on a key script that arrives a second after the wait began: the preview, and the
# end of input (which acts as ESC) after the second.
mkfifo "$work/keys"
(cd "$work" && exec "$program" <"$work/keys" >"$work/out" 2>"$work/err") &
run=$!
pids+=($run)
(printf ' '; sleep 1) >"$work/keys" &
pids+=($!)
start=$(now_ms)
end_of $run
check "a program fed slowly: its status once it ends" "0" "$ended"
check "a program fed slowly: ended after the wait began" yes \
  "$( [ $(($(now_ms) - start)) -ge 900 ] && echo yes || echo "no, after $(($(now_ms) - start)) ms")"
check "a program fed slowly: its farewell" "Thank you for using $title v1.4!" "$(cat "$work/out")"

# Processes with other ends, in a table: what each runs, and the status end_of must give.
cases=(
  "a status other than 0, after the wait began|sleep 1; exit 3|3"
  "a status other than 0, before the wait began|exit 5|5"
  "ended by a signal after the wait began|sleep 1; kill -TERM \$\$; sleep 5|143"
)
for row in "${cases[@]}"; do
  IFS='|' read -r what script want <<<"$row"
  sh -c "$script" &
  pid=$!
  pids+=($pid)
  # The process that ends at once has ended, and been collected, before the wait begins.
  [ "$want" = 5 ] && until_true 10 eval '! kill -0 $pid 2>/dev/null'
  end_of $pid
  check "$what" "$want" "$ended"
done

# A process that outlives the bound: "running", as soon as the bound has passed.
sleep 60 &
pid=$!
pids+=($pid)
start=$(now_ms)
end_of $pid 1
took=$(($(now_ms) - start))
check "a process that outlives the bound" running "$ended"
check "a process that outlives the bound: the wait ends after the bound" yes \
  "$( [ "$took" -ge 1000 ] && [ "$took" -lt 10000 ] && echo yes || echo "no, after $took ms")"
kill $pid

# until_true: a file that appears after a second is waited for; one that never does is given up
# after the bound.
(sleep 1; touch "$work/late") &
pids+=($!)
until_true 30 test -e "$work/late"
check "a condition that comes true after a second" 0 "$?"
start=$(now_ms)
until_true 1 test -e "$work/never"
status=$?
took=$(($(now_ms) - start))
check "a condition that never comes true" 1 "$status"
check "a condition that never comes true: given up after the bound" yes \
  "$( [ "$took" -ge 1000 ] && [ "$took" -lt 10000 ] && echo yes || echo "no, after $took ms")"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
