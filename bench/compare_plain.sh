#!/usr/bin/env bash
# Whole runs of both programs against the plain build's (README, Speed): the medians of the
# WholeRun benchmark (bench/bench_programs.cpp) in a build and in the plain build, side by side,
# and the ratio of their times. Run it on one core, as `make bench-plain` does:
#   taskset -c 3 bench/compare_plain.sh BUILD_DIR PLAIN_BUILD_DIR [REPETITIONS]
set -euo pipefail

build=${1:?usage: compare_plain.sh BUILD_DIR PLAIN_BUILD_DIR [REPETITIONS]}
plain=${2:?usage: compare_plain.sh BUILD_DIR PLAIN_BUILD_DIR [REPETITIONS]}
reps=${3:-21}

# One line per key script: its number, its keys, and the medians of time (ms), page faults and
# peak memory (KB, as /usr/bin/time -v gives it).
medians() {
    "$1" --benchmark_filter=WholeRun --benchmark_repetitions="$reps" \
         --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
        awk -F, '$1 ~ /_median"$/ {
            split($1, part, "/"); gsub(/"/, "", $8)
            printf "%s|%s|%.2f|%.0f|%.0f\n", part[2], $8, $3, $11, $12 }'
}

echo "Medians of $reps repetitions; each: time, page faults, peak memory"
printf '%-9s %-32s %-26s %-26s %s\n' program keys "this build" "plain build" "time ratio"
for profile in hi lo; do
    program=vexorahi
    [ "$profile" = lo ] && program=vexoralo
    mine=$(medians "$build/bench_$profile")
    theirs=$(medians "$plain/bench_$profile")
    paste -d'|' <(echo "$mine") <(echo "$theirs") |
        while IFS='|' read -r _ keys ms faults kb _ _ plain_ms plain_faults plain_kb; do
            printf '%-9s %-32s %-26s %-26s %s\n' "$program" "$keys" \
                "$ms ms, $faults, $kb KB" "$plain_ms ms, $plain_faults, $plain_kb KB" \
                "$(awk -v a="$ms" -v b="$plain_ms" 'BEGIN { printf "%.2f", a / b }')"
        done
done
