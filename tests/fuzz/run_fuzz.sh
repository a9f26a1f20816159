#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz build, each on its seed corpus (written by the target itself),
# and prints executions, time and result per target.
#   run_fuzz.sh BUILD_DIR [reader...]      (default: every target)
# FUZZ_TIME  seconds per target (default 60; 0 = no limit, when FUZZ_RUNS is set it defaults to 0)
# FUZZ_RUNS  executions per target (default: no limit)
# FUZZ_JOBS  targets at once (default 4, at most 6: the machine is shared)
# FUZZ_ARGS  further libFuzzer options; FUZZ_ARGS_<reader> for one target only
set -uo pipefail
build=$(cd "$1" && pwd)
shift
runs=${FUZZ_RUNS:-}
if [ -n "$runs" ]; then time=${FUZZ_TIME:-0}; else time=${FUZZ_TIME:-60}; fi
jobs=${FUZZ_JOBS:-4}
[ "$jobs" -gt 6 ] && jobs=6
[ "$jobs" -lt 1 ] && jobs=1

readers=("$@")
if [ ${#readers[@]} -eq 0 ]; then
    for exe in "$build"/fuzz/fuzz_*; do
        [ -x "$exe" ] && readers+=("$(basename "$exe" | sed 's/^fuzz_//')")
    done
fi
mkdir -p "$build/logs" "$build/results"

fuzz_one() { # reader
    local r=$1 exe="$build/fuzz/fuzz_$1"
    local seeds="$build/seeds/$r" corpus="$build/corpus/$r" crashes="$build/crashes/$r/"
    local log="$build/logs/$r.log" own="FUZZ_ARGS_$r"
    if [ ! -x "$exe" ]; then
        echo "$r - - missing" >"$build/results/$r"
        return
    fi
    rm -rf "$seeds"
    mkdir -p "$corpus" "$crashes"
    DUSTREL_FUZZ_SEEDS="$seeds" timeout 60 "$exe" >/dev/null 2>&1
    local options=(-print_final_stats=1 -artifact_prefix="$crashes" -timeout=25 -rss_limit_mb=2048
        -max_total_time="$time")
    [ -n "$runs" ] && options+=(-runs="$runs")
    local start end status
    start=$(date +%s)
    # shellcheck disable=SC2086
    # Each target runs in an empty folder of its own: readers that list "the current folder"
    # see only their own files.
    mkdir -p "$build/work/$r"
    (cd "$build/work/$r" && ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} "$exe" "${options[@]}" \
        ${FUZZ_ARGS:-} ${!own:-} "$corpus" "$seeds" >"$log" 2>&1)
    status=$?
    end=$(date +%s)
    local execs
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    local result="ok"
    if [ $status -ne 0 ]; then
        local artifact
        artifact=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -1)
        result="FAILED (status $status${artifact:+, input $artifact}; see $log)"
    fi
    echo "$r ${execs:-?} $((end - start)) $result" >"$build/results/$r"
}

running=0
for r in "${readers[@]}"; do
    fuzz_one "$r" &
    running=$((running + 1))
    if [ $running -ge "$jobs" ]; then
        wait -n
        running=$((running - 1))
    fi
done
wait

failed=0
printf '%-16s %12s %8s  %s\n' target executions seconds result
for r in "${readers[@]}"; do
    read -r name execs secs result <"$build/results/$r"
    printf '%-16s %12s %8s  %s\n' "$name" "$execs" "$secs" "$result"
    [ "$result" = ok ] || failed=1
done
exit $failed
