#!/usr/bin/env bash
# The terrain's files the same bytes from two builds: a save in each view by both programs of
# BUILD_A and of BUILD_B, the latter run through the runner that follows (qemu-aarch64 -L /).
# Usage: same_bytes.sh BUILD_A BUILD_B [RUNNER...]
set -euo pipefail
a=$(cd "$1" && pwd)
b=$(cd "$2" && pwd)
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for program in vexorahi vexoralo; do
  mkdir -p "$work/a-$program" "$work/b-$program"
  (cd "$work/a-$program" && printf ' \r+\r' | "$a/$program" --terrain > /dev/null)
  (cd "$work/b-$program" && printf ' \r+\r' | "$@" "$b/$program" --terrain > /dev/null)
  for f in "$work/a-$program"/*; do
    name=$(basename "$f")
    if cmp -s "$f" "$work/b-$program/$name"; then
      echo "ok: $program $name"
    else
      echo "FAIL: $program $name differs"
      failed=1
    fi
  done
  [ "$(ls "$work/a-$program" | wc -l)" -eq 10 ] || { echo "FAIL: $program saved no ten files"; failed=1; }
done
exit "$failed"
