#!/usr/bin/env bash
# Whole runs of both programs against the plain build's (README, Speed): the medians of the
# WholeRun benchmark (bench/bench_programs.cpp) in a build and in the plain build, side by side,
# and the ratio of their times. Each key script runs on 1, 2 and 4 threads in this build and is
# set against the plain build's one thread. Run it on the CPUs to measure, as `make bench-plain`
# does (CPUS=3, one core, by default; the runs in /dev/shm, RUN_DIR):
#   TMPDIR=/dev/shm taskset -c 0-3 bench/compare_plain.sh BUILD_DIR PLAIN_BUILD_DIR [REPETITIONS]
set -euo pipefail

build=${1:?usage: compare_plain.sh BUILD_DIR PLAIN_BUILD_DIR [REPETITIONS]}
plain=${2:?usage: compare_plain.sh BUILD_DIR PLAIN_BUILD_DIR [REPETITIONS]}
reps=${3:-21}

# One line per key script and thread count (FILTER: a regular expression on both, as
# "keys:3/threads:1/"): the keys, the threads and the medians of time (ms), processor time (ms,
# the run's own and the kernel's for it), page faults and peak memory (KB, as /usr/bin/time -v
# gives it).
medians() {
    "$1" --benchmark_filter="WholeRun/$2" --benchmark_repetitions="$reps" \
         --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
        awk -F, '$1 ~ /_median"$/ {
            split($1, part, "/"); sub(/threads:/, "", part[3]); gsub(/"/, "", $8)
            printf "%s|%s|%.2f|%.2f|%.0f|%.0f\n", $8, part[3], $3, $11, $12, $13 }'
}

echo "On CPUs $(taskset -pc $$ | sed 's/.*: //'), in ${TMPDIR:-/tmp}; medians of $reps repetitions;" \
     "each: time (processor time), page faults, peak memory; load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-9s %-34s %-8s %-36s %-36s %s\n' program keys threads "this build" "plain build" \
    "time ratio (processor time)"
for profile in hi lo; do
    program=vexorahi
    [ "$profile" = lo ] && program=vexoralo
    theirs=$(medians "$plain/bench_$profile" "keys:[0-9]+/threads:1/")
    mine=$(medians "$build/bench_$profile" ".*")
    while IFS='|' read -r keys threads ms cpu faults kb; do
        IFS='|' read -r _ _ plain_ms plain_cpu plain_faults plain_kb < <(awk -F'|' -v k="$keys" '$1 == k' <<<"$theirs")
        printf '%-9s %-34s %-8s %-36s %-36s %s\n' "$program" "$keys" "$threads" \
            "$ms ($cpu) ms, $faults, $kb KB" "$plain_ms ($plain_cpu) ms, $plain_faults, $plain_kb KB" \
            "$(awk -v a="$ms" -v b="$plain_ms" -v c="$cpu" -v d="$plain_cpu" \
                'BEGIN { printf "%.2f (%.2f)", a / b, c / d }')"
    done <<<"$mine"
done
