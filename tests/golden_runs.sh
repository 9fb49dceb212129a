#!/usr/bin/env bash
# The reference runs of tests/golden.txt with the programs of a build, each in an empty
# directory: exit status 0, the farewell line alone on standard output, and every picture with
# its digest. The programs may run through an emulator (another processor's build under
# qemu-user): `make test-cross` does that.
# Usage: golden_runs.sh BUILD_DIR [EMULATOR [ITS ARGUMENTS...]]; each run may take LIMIT seconds
# (120 unless set in the environment).
set -uo pipefail

build=$(cd "${1:?usage: golden_runs.sh BUILD_DIR [EMULATOR [ARGS...]]}" && pwd)
shift
emulator=("$@")
table=$(dirname "$0")/golden.txt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The key scripts run without terminals: with a display they would open windows.
unset DISPLAY WAYLAND_DISPLAY SDL_VIDEODRIVER

passed=0
failed=0
pass() { echo "ok: $1"; passed=$((passed + 1)); }
fail() { echo "FAILED: $1"; failed=$((failed + 1)); }

digest() { sha256sum | cut -d' ' -f1; }

# The table's rows: program, name, keys in printf form (between single quotes), file, digest;
# and one stdout digest per program.
declare -A stdout_of
runs=()
while IFS= read -r line; do
    if [[ $line =~ ^(vexora[a-z]+)[[:space:]]+stdout[[:space:]]+([0-9a-f]{64})$ ]]; then
        stdout_of[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]}
    elif [[ $line =~ ^(vexora[a-z]+)[[:space:]]+([A-Za-z]+)[[:space:]]+\'([^\']*)\'[[:space:]]+([A-Z0-9.]+)[[:space:]]+([0-9a-f]{64})$ ]]; then
        runs+=("${BASH_REMATCH[1]}|${BASH_REMATCH[2]}|${BASH_REMATCH[3]}|${BASH_REMATCH[4]}|${BASH_REMATCH[5]}")
    elif [[ -n $line && $line != \#* ]]; then
        fail "a line of $table that is no row: $line"
    fi
done < "$table"
[ "${#runs[@]}" -gt 0 ] || fail "$table has rows"

# One run per program and key script; every row of it checks one of its files.
declare -A ran
for row in "${runs[@]}"; do
    IFS='|' read -r program name keys file sha <<< "$row"
    dir=$work/$program-$(printf '%s' "$keys" | digest)
    if [ -z "${ran[$dir]:-}" ]; then
        mkdir -p "$dir"
        start=$(date +%s.%N)
        # A run that hangs fails after LIMIT seconds (status 137) instead of holding up the rest.
        (cd "$dir" && printf '%b' "$keys" |
             timeout -s KILL "${LIMIT:-120}" "${emulator[@]}" "$build/$program" > "$dir.out"
         echo $? > "$dir.status")
        ran[$dir]=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f s", e - s }')
    fi
    status=$(cat "$dir.status")
    out=$(digest < "$dir.out")
    got=$( [ -f "$dir/$file" ] && digest < "$dir/$file" || echo "no $file")
    if [ "$status" = 0 ] && [ "$out" = "${stdout_of[$program]:-}" ] && [ "$got" = "$sha" ]; then
        pass "$program $name (${ran[$dir]})"
    else
        fail "$program $name: status $status, stdout $out, $file $got"
    fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
