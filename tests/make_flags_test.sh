#!/usr/bin/env bash
# The Makefile's configure of a build directory follows CMAKE_FLAGS: the same flags configure
# nothing again, a flag added configures again with it, and a flag dropped configures again with
# its variable back at its default. Real configures of a fresh build directory, without the tests
# and the benchmarks. Usage: make_flags_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$(realpath "${1:?usage: make_flags_test.sh SOURCE_DIR}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Run from ctest under `make test`, the make below would take the outer make's variables.
unset MAKEFLAGS MFLAGS MAKELEVEL MAKEOVERRIDES

passed=0 failed=0
check() {
  if [ "$2" = "$3" ]; then echo "ok: $1"; passed=$((passed + 1))
  else echo "FAILED: $1: expected '$2', got '$3'"; failed=$((failed + 1)); fi
}

build="$work/build"
base="-DVEXORA_TESTS=OFF -DVEXORA_BENCH=OFF"
configure() { make -s -C "$source_dir" BUILD="$build" "$build/Makefile" CMAKE_FLAGS="$1" >"$work/out" 2>&1; }
dry_run() { make -n -C "$source_dir" BUILD="$build" "$build/Makefile" CMAKE_FLAGS="$1" 2>&1; }
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }

configure "$base"
check "a fresh directory is configured" 0 $?
check "with the flags" OFF "$(cached VEXORA_TESTS)"
check "the flags kept" "$base" "$(cat "$build/make-cmake-flags.txt")"
check "the same flags configure nothing again" "" "$(dry_run "$base" | grep 'cmake -S')"

configure "$base -DVEXORA_WERROR=ON"
check "a flag added is configured" ON "$(cached VEXORA_WERROR)"
check "the new flags kept" "$base -DVEXORA_WERROR=ON" "$(cat "$build/make-cmake-flags.txt")"
check "and then nothing again" "" "$(dry_run "$base -DVEXORA_WERROR=ON" | grep 'cmake -S')"

check "a flag dropped leaves the cache" 1 \
  "$(dry_run "$base" | grep -c -- '-UVEXORA_WERROR ')"
configure "$base"
check "and its variable has its default again" OFF "$(cached VEXORA_WERROR)"
check "while the flags kept stay" OFF "$(cached VEXORA_TESTS)"

# Only variables the flags no longer set leave: a value changed is set, not dropped.
configure "-DVEXORA_TESTS=OFF -DVEXORA_BENCH:BOOL=ON"
check "a value changed in the typed form" ON "$(cached VEXORA_BENCH)"
check "nothing dropped for it" "" "$(dry_run "$base" | grep -o -- '-UVEXORA_BENCH')"

# A configure that fails keeps the old flags, so that the next make tries again.
configure "$base -C /nonexistent/settings.cmake"
check "a failing configure fails" 2 $?
check "and keeps the flags of the last good one" "-DVEXORA_TESTS=OFF -DVEXORA_BENCH:BOOL=ON" \
  "$(cat "$build/make-cmake-flags.txt")"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
