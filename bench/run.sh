#!/bin/sh
# Builds the benchmarks and runs them all, then prints one table.
#
#   bench/run.sh                      # 30 start-up rounds, 60 s of polling
#   ROUNDS=10 POLL_SECONDS=5 bench/run.sh    # a quick run
#
# PRESET picks the CMake preset (default: default).
set -eu

ROUNDS=${ROUNDS:-30}
POLL_SECONDS=${POLL_SECONDS:-60}
PRESET=${PRESET:-default}

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
cmake --preset "$PRESET" >/dev/null
cmake --build --preset "$PRESET" --target vkbench

build="$top/build/$PRESET"
bin="$build/bench"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

export QT_QPA_PLATFORM=offscreen
export LD_LIBRARY_PATH="$build/virtual${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
# Qt's note about XDG_RUNTIME_DIR is noise here.
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$out}"
chmod 700 "$out"

echo "== Start-up to the window drawn and closed ($ROUNDS rounds, alternating)"
"$bin/vkbench_startup_driver" --rounds "$ROUNDS" --csv "$out/startup.csv" \
    tool="$bin/vkbench_startup_tool" \
    a="$bin/vkbench_startup_empty" \
    b="$bin/vkbench_startup_form" \
    b+font="$bin/vkbench_startup_form_font" \
    b+skin="$bin/vkbench_startup_form_skin" \
    window="$bin/vkbench_startup_window" | tee "$out/startup.txt"

echo
echo "== One poll tick, in-process (medians of 5 repetitions)"
"$bin/vkbench_tick" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_time_unit=us 2>/dev/null | tee "$out/tick.txt"

echo
echo "== CPU while polling for $POLL_SECONDS s (device plugged, counters live)"
"$bin/vkbench_poll_cpu" "$POLL_SECONDS" | tee "$out/poll.txt"

ratio() { # $1 = pair, $2 = field (wall / maxRSS)
    awk -v pair="ratio $1:" -v f="$2" 'index($0, pair) == 1 {
        for (i = 1; i <= NF; i++) if ($i == f) print $(i + 1) }' "$out/startup.txt"
}
median() { # $1 = program label, $2 = column (2 wall, 4 cpu, 5 maxRSS)
    awk -v l="$1" -v c="$2" '$1 == l { print $c }' "$out/startup.txt"
}
tick() { # CPU column of a benchmark's median, in microseconds
    awk -v n="$1_median" '$1 == n { print $4 }' "$out/tick.txt"
}
poll=$(awk '/^process cpu/ { print $(NF - 4) }' "$out/poll.txt")

echo
echo "== Summary"
printf '%-34s %14s  %s\n' "measure" "value" "goal"
printf '%-34s %11s ms  %s\n' "start-up wall, tool (median)" "$(median tool 2)" ""
printf '%-34s %11s ms  %s\n' "start-up wall, a: empty window" "$(median a 2)" ""
printf '%-34s %11s ms  %s\n' "start-up wall, b: bare form" "$(median b 2)" ""
printf '%-34s %14s  %s\n' "start-up wall tool/b" "$(ratio tool/b wall)" "<= 1.05"
printf '%-34s %14s  %s\n' "start-up wall tool/a" "$(ratio tool/a wall)" ""
printf '%-34s %10s MiB  %s\n' "peak RSS, tool (median)" "$(median tool 5)" ""
printf '%-34s %14s  %s\n' "peak RSS tool/b" "$(ratio tool/b maxRSS)" "<= 1.05"
printf '%-34s %14s  %s\n' "peak RSS tool/a" "$(ratio tool/a maxRSS)" ""
printf '%-34s %11s us  %s\n' "plain tick CPU (median)" "$(tick BM_PlainTick)" "< 200 us"
printf '%-34s %11s us  %s\n' "full-read tick CPU (median)" "$(tick BM_FullReadTick)" ""
printf '%-34s %12s %%  %s\n' "polling CPU over ${POLL_SECONDS} s" "$poll" "< 0.2 % of one core"
