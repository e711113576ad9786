#!/bin/sh
# Builds the benchmarks and runs them all, then prints one table.
#
#   bench/run.sh                      # 30 start-up rounds, 60 s of polling
#   ROUNDS=10 POLL_SECONDS=5 bench/run.sh    # a quick run
#
# MANY_ROUNDS (default 7) batches of one file to 1 and to 16 units that
# answer 20 ms late; MANY_POLL_SECONDS (default 20) of polling at 1, 16 and
# 64 units. Any run that fails (a unit not verified, a box) stops the script.
#
# PRESET picks the CMake preset (default: default).
set -eu

ROUNDS=${ROUNDS:-30}
POLL_SECONDS=${POLL_SECONDS:-60}
BLOCK_SECONDS=${BLOCK_SECONDS:-20}
MANY_ROUNDS=${MANY_ROUNDS:-7}
MANY_POLL_SECONDS=${MANY_POLL_SECONDS:-20}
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
# The same fresh virtual units every run: no state file to read or write.
export VK_VIRTUAL_ISOLATED=1
# Qt's note about XDG_RUNTIME_DIR is noise here.
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$out}"
chmod 700 "$out"

echo "== Start-up to the window drawn and closed ($ROUNDS rounds, alternating)"
"$bin/vkbench_startup_driver" --rounds "$ROUNDS" --csv "$out/startup.csv" \
    tool="$bin/vkbench_startup_tool" \
    a="$bin/vkbench_startup_empty" \
    b="$bin/vkbench_startup_form" \
    window="$bin/vkbench_startup_window" | tee "$out/startup.txt"

echo
echo "== Longest event-loop block while polling a unit that answers after 480 ms, then 0 ms"
"$bin/vkbench_event_loop_block" 480 "$BLOCK_SECONDS" | tee "$out/block.txt"
"$bin/vkbench_event_loop_block" 0 "$BLOCK_SECONDS" | tee -a "$out/block.txt"

echo
echo "== Instructions per poll tick, \"Индикация\" on screen (callgrind, 20 and 120 ticks)"
tick_instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$bin/vkbench_tick_cost" "$1" 2>&1 |
        awk '/Collected :/ { print $NF }'
}
i20=$(tick_instructions 20)
i120=$(tick_instructions 120)
per_tick=$(( (i120 - i20) / 100 ))
echo "per tick: $per_tick instructions" | tee "$out/tick.txt"

echo
echo "== CPU while polling for $POLL_SECONDS s (device plugged, counters live)"
"$bin/vkbench_poll_cpu" "$POLL_SECONDS" | tee "$out/poll.txt"

echo
echo "== Many units: one file to 1 and to 16 units answering 20 ms late ($MANY_ROUNDS rounds, alternating)"
"$bin/vkbench_many_units" ratio "$MANY_ROUNDS" 16 20 | tee "$out/many.txt"
echo "== Many units: the same batch from the window's units view, longest event-loop block"
"$bin/vkbench_many_units" window 3 16 20 | tee -a "$out/many.txt"
echo "== Many units: memory per attached unit (window, units view open, 64 units)"
"$bin/vkbench_many_units" memory 64 | tee -a "$out/many.txt"
for units in 1 16 64; do
    echo "== Many units: CPU while polling for $MANY_POLL_SECONDS s with $units units attached"
    "$bin/vkbench_poll_cpu" "$MANY_POLL_SECONDS" --units "$units" | tee "$out/poll-$units.txt"
done

ratio() { # $1 = pair, $2 = field (wall / maxRSS)
    awk -v pair="ratio $1:" -v f="$2" 'index($0, pair) == 1 {
        for (i = 1; i <= NF; i++) if ($i == f) print $(i + 1) }' "$out/startup.txt"
}
median() { # $1 = program label, $2 = column (2 wall, 4 cpu, 5 maxRSS)
    awk -v l="$1" -v c="$2" '$1 == l { print $c }' "$out/startup.txt"
}
block() { # longest block at an answer delay
    awk -v d="$1" '$3 == d { for (i = 1; i <= NF; i++) if ($i == "block") print $(i + 1) }' "$out/block.txt"
}
poll=$(awk '/^process cpu/ { print $(NF - 4) }' "$out/poll.txt")
many() { # $1 = word before the figure on its line, $2 = line pattern
    awk -v w="$1" -v p="$2" '$0 ~ p { for (i = 1; i < NF; i++) if ($i == w) { v = $(i + 1); sub(/,$/, "", v); print v; exit } }' "$out/many.txt"
}
many_poll() { awk '/^process cpu/ { print $(NF - 4) }' "$out/poll-$1.txt"; }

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
printf '%-34s %11s ms  %s\n' "event loop block, 480 ms unit" "$(block 480)" "< 20 ms"
printf '%-34s %11s ms  %s\n' "event loop block, 0 ms unit" "$(block 0)" "< 20 ms"
printf '%-34s %14s  %s\n' "instructions per tick" "$per_tick" "<= 200000"
printf '%-34s %12s %%  %s\n' "polling CPU over ${POLL_SECONDS} s" "$poll" "< 0.2 % of one core"
printf '%-34s %14s  %s\n' "apply 16 units / 1 unit, min" "$(many min '^ratio')" "<= 1.5"
printf '%-34s %14s  %s\n' "apply 16 units / 1 unit, median" "$(many median '^ratio')" "<= 1.5"
printf '%-34s %11s ms  %s\n' "event loop block, 16-unit batch" "$(many block '^window')" "< 20 ms"
printf '%-34s %10s KiB  %s\n' "memory per attached unit" "$(many units: '^window with')" ""
for units in 1 16 64; do
    printf '%-34s %12s %%  %s\n' "polling CPU, $units units" "$(many_poll "$units")" ""
done
