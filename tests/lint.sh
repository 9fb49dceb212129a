#!/usr/bin/env bash
# clang-tidy's bug-prone and performance checks (.clang-tidy) over every source that a build
# compiles, the one home of the vector lane types, then clang-format's check of the layout
# (.clang-format) over every C++ source. Any finding fails.
# Usage: lint.sh LINT_BUILD_DIR JOBS (the build directory holds compile_commands.json).
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: lint.sh LINT_BUILD_DIR JOBS}
jobs=${2:-8}
status=0

echo "clang-tidy over the sources of $build/compile_commands.json"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# run-clang-tidy prints every file's command line; only the findings and its own failure matter.
# Its colours are taken out: the findings are read here, not on a terminal.
run-clang-tidy -p "$build" -j "$jobs" -quiet 2>&1 | sed -E 's/\x1b\[[0-9;]*m//g' > "$out"
tidy_status=${PIPESTATUS[0]}
if grep -E '(warning|error):' "$out"; then
    echo "FAILED: clang-tidy has findings (above)"
    status=1
elif [ "$tidy_status" -ne 0 ]; then
    tail -20 "$out"
    echo "FAILED: clang-tidy did not run through (status $tidy_status)"
    status=1
else
    echo "ok: clang-tidy found nothing"
fi

# One file defines the vector lane types: every other source takes them from the lane toolkit.
others=$(git grep -l 'vector_size' -- '*.cpp' '*.h' ':!platform/compute/lanes.h')
if [ -n "$others" ]; then
    echo "FAILED: vector types defined outside platform/compute/lanes.h:" $others
    status=1
else
    echo "ok: the vector lane types are defined in platform/compute/lanes.h alone"
fi

# The layout last. A hand-laid table stands between `// clang-format off` and `// clang-format on`.
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
echo "clang-format over ${#sources[@]} sources"
if clang-format --dry-run -Werror "${sources[@]}"; then
    echo "ok: the layout of every source checked"
else
    echo "FAILED: clang-format would change the sources above (clang-format -i FILE)"
    status=1
fi
exit $status
