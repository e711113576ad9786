#!/bin/sh
# Builds the benchmarks, runs them all and prints one summary: each figure as
# a ratio against its reference, with the minimum and the median. Exits
# non-zero, naming the benchmark, as soon as one fails.
#
#   bench/run.sh              # about 4 minutes
#   QUICK=1 bench/run.sh      # fewer rounds and shorter runs, about 2 minutes
#
# Each count can be set on its own: ROUNDS (start-up rounds), CG_ROUNDS
# (callgrind rounds), TICKS, POLL_SECONDS, BLOCK_SECONDS, EXCHANGES,
# CLI_ROUNDS, CLOSE_ROUNDS, MANY_ROUNDS (batches of one file to 1 and to 16
# units that answer 20 ms late), MANY_POLL_SECONDS (polling at 1, 16 and 64
# units). PRESET picks the CMake preset (default: default).
set -eu

if [ -n "${QUICK:-}" ]; then
    ROUNDS=${ROUNDS:-8} CG_ROUNDS=${CG_ROUNDS:-1} TICKS=${TICKS:-8} POLL_SECONDS=${POLL_SECONDS:-20}
    BLOCK_SECONDS=${BLOCK_SECONDS:-5} EXCHANGES=${EXCHANGES:-500} CLI_ROUNDS=${CLI_ROUNDS:-10}
    CLOSE_ROUNDS=${CLOSE_ROUNDS:-4}
fi
ROUNDS=${ROUNDS:-30}
CG_ROUNDS=${CG_ROUNDS:-3}
TICKS=${TICKS:-20}
POLL_SECONDS=${POLL_SECONDS:-60}
BLOCK_SECONDS=${BLOCK_SECONDS:-20}
EXCHANGES=${EXCHANGES:-3000}
CLI_ROUNDS=${CLI_ROUNDS:-30}
CLOSE_ROUNDS=${CLOSE_ROUNDS:-10}
MANY_ROUNDS=${MANY_ROUNDS:-7}
MANY_POLL_SECONDS=${MANY_POLL_SECONDS:-20}
PRESET=${PRESET:-default}

# Stops the whole run, from the script itself or from a command
# substitution's subshell alike.
fail() {
    echo "bench/run.sh: FAILED: $*" >&2
    kill -TERM "$main_shell" 2>/dev/null
    exit 1
}
main_shell=$$
trap 'exit 1' TERM

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
command -v valgrind >/dev/null || fail "valgrind is not installed (apt-get install valgrind)"
cmake --preset "$PRESET" >/dev/null || fail "cmake --preset $PRESET"
build="$top/build/$PRESET"
with_libusb=0
if grep -q '^VK_BUILD_LIBUSB:BOOL=ON' "$build/CMakeCache.txt"; then
    with_libusb=1
fi
targets="vkbench vkbench_cli"
[ "$with_libusb" = 1 ] && targets="$targets vkbench_libusb"
# shellcheck disable=SC2086 # one word per target
cmake --build --preset "$PRESET" --target $targets || fail "building $targets"

bin="$build/bench"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
chmod 700 "$out"

export QT_QPA_PLATFORM=offscreen
export LD_LIBRARY_PATH="$build/virtual${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
# The same fresh virtual units every run: no state file to read or write.
export VK_VIRTUAL_ISOLATED=1
# Qt's note about XDG_RUNTIME_DIR is noise here.
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$out}"

# run LABEL FILE COMMAND...: shows the output, stops the whole run on failure.
run() {
    label=$1 file=$2
    shift 2
    status=0
    "$@" >"$file" 2>"$file.err" || status=$?
    cat "$file"
    if [ "$status" -ne 0 ]; then
        tail -n 20 "$file.err" >&2
        fail "$label (exit status $status): $*"
    fi
}

# Reads numbers, one a line; prints "MIN MEDIAN MEAN".
stats() {
    sort -g | awk '{ v[NR] = $1; sum += $1 }
        END { if (NR == 0) exit 1
              m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
              printf "%s %s %.0f\n", v[1], m, sum / NR }'
}

# callgrind_parts PREFIX: the instruction counts of each dump in order, then
# the part after the last one (the whole run when nothing was dumped).
callgrind_parts() {
    n=1
    while [ -f "$1.$n" ]; do
        awk '/^summary:/ { print $2 }' "$1.$n"
        n=$((n + 1))
    done
    awk '/^summary:/ { print $2 }' "$1"
}

# callgrind_run LABEL PREFIX COMMAND...: the command under callgrind, dumping
# after each mark (bench/startupmarks.h, bench/tick_cost.cpp).
callgrind_run() {
    label=$1 prefix=$2
    shift 2
    status=0
    valgrind --tool=callgrind --dump-after='vkbench_*_mark' --dump-after='vkbench_mark_*' \
        --callgrind-out-file="$prefix" "$@" >"$prefix.stdout" 2>"$prefix.log" || status=$?
    if [ "$status" -ne 0 ] || [ ! -s "$prefix" ]; then
        tail -n 20 "$prefix.log" >&2
        fail "$label under callgrind (exit status $status): $*"
    fi
}

# value FILE KEY [START]: the word after KEY on the first line that starts
# with START (words compared with single spaces between them).
value() {
    v=$(awk -v key="$2" -v start="${3:-}" '{
            line = $0; gsub(/[ \t]+/, " ", line); sub(/^ /, "", line)
            if (index(line, start) != 1) next
            for (i = 1; i < NF; i++) if ($i == key) { print $(i + 1); exit } }' "$1")
    [ -n "$v" ] || fail "no \"$2\" in $1${3:+ on a line starting \"$3\"}"
    echo "$v"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

summary="$out/summary"
: >"$summary"
row() { # measure, reference, min ratio, median ratio, note
    printf '%-46s %-22s %7s %7s  %s\n' "$1" "$2" "$3" "$4" "$5" >>"$summary"
}

echo "== Start-up, $ROUNDS rounds alternating: the tool against the same form in the same font"
run "start-up" "$out/startup.txt" "$bin/vkbench_startup_driver" --rounds "$ROUNDS" \
    tool="$bin/vkbench_startup_tool" form="$bin/vkbench_startup_form"
for figure in first_frame values_shown exit; do
    line="ratio tool/form $figure"
    row "start-up CPU to $figure" "form" "$(value "$out/startup.txt" cpu_min "$line")" \
        "$(value "$out/startup.txt" cpu_median "$line")" \
        "tool $(value "$out/startup.txt" cpu_median "program tool $figure") ms median"
done
for figure in first_frame values_shown exit; do
    line="ratio tool/form $figure"
    row "start-up wall to $figure" "form" "$(value "$out/startup.txt" wall_min "$line")" \
        "$(value "$out/startup.txt" wall_median "$line")" "loaded machine: wide"
done
row "start-up peak RSS" "form" "$(value "$out/startup.txt" maxrss_min "ratio tool/form memory")" \
    "$(value "$out/startup.txt" maxrss_median "ratio tool/form memory")" ""

echo
echo "== Start-up instructions (callgrind, $CG_ROUNDS rounds alternating), to each mark"
for round in $(seq "$CG_ROUNDS"); do
    for program in tool form; do
        callgrind_run "start-up $program" "$out/cg-$program-$round" "$bin/vkbench_startup_$program"
        callgrind_parts "$out/cg-$program-$round" | awk -v p="$program" '
            { sum += $1; c[NR] = sum }
            END { if (NR != 3) exit 1; print p, c[1], c[2], c[3] }' >>"$out/startup-cg.txt" ||
            fail "start-up $program: callgrind did not dump at both marks"
    done
done
column=2
for figure in first_frame values_shown exit; do
    read -r tool_min tool_median _ <<EOF
$(awk -v c="$column" '$1 == "tool" { print $c }' "$out/startup-cg.txt" | stats)
EOF
    read -r form_min form_median _ <<EOF
$(awk -v c="$column" '$1 == "form" { print $c }' "$out/startup-cg.txt" | stats)
EOF
    column=$((column + 1))
    echo "$figure: tool min $tool_min median $tool_median, form min $form_min median $form_median"
    row "start-up instructions to $figure" "form" "$(ratio "$tool_min" "$form_min")" \
        "$(ratio "$tool_median" "$form_median")" \
        "tool $(awk -v n="$tool_median" 'BEGIN { printf "%.1f M", n / 1e6 }') median"
done

echo
echo "== Longest event-loop block while polling a unit that answers after 480 ms, then 0 ms"
run "event-loop block, 480 ms" "$out/block480.txt" "$bin/vkbench_event_loop_block" 480 "$BLOCK_SECONDS"
run "event-loop block, 0 ms" "$out/block0.txt" "$bin/vkbench_event_loop_block" 0 "$BLOCK_SECONDS"
for delay in 480 0; do
    row "longest event-loop block, ${delay} ms unit" "goal 20 ms" \
        "" "" "$(value "$out/block$delay.txt" block) ms, $(value "$out/block$delay.txt" waits) ms without CPU waits"
done

echo
echo "== Instructions per poll tick at 500 ms, \"Индикация\" on screen (callgrind, $TICKS ticks each)"
# tick_cost closed|open: runs it and prints per tick "MIN MEDIAN MEAN".
tick_cost() {
    flag=""
    [ "$1" = open ] && flag=--diagnostics
    callgrind_run "tick cost, view $1" "$out/tick-$1" "$bin/vkbench_tick_cost" --ticks "$TICKS" $flag
    # Dump 1 is the start and the warm-up, the last part the end; between them one tick each.
    callgrind_parts "$out/tick-$1" | sed '1d;$d' >"$out/tick-$1.txt"
    [ "$(wc -l <"$out/tick-$1.txt")" -eq "$TICKS" ] || fail "tick cost, view $1: not one dump per tick"
    stats <"$out/tick-$1.txt"
}
read -r closed_min closed_median closed_mean <<EOF
$(tick_cost closed)
EOF
echo "diagnostics view closed: per tick min $closed_min median $closed_median mean $closed_mean"
read -r open_min open_median open_mean <<EOF
$(tick_cost open)
EOF
echo "diagnostics view open: per tick min $open_min median $open_median mean $open_mean"
# The view takes in rows once a second, every other tick: the mean is the
# cost of a tick; min and median tell the two kinds apart.
row "instructions per tick, view closed" "" "" "" "mean $closed_mean (min $closed_min, median $closed_median)"
row "instructions per tick, diagnostics view open" "view closed" \
    "$(ratio "$open_min" "$closed_min")" "$(ratio "$open_median" "$closed_median")" \
    "mean $open_mean, ratio of means $(ratio "$open_mean" "$closed_mean") (min $open_min, median $open_median; goal: mean 500000)"

echo
echo "== Polling CPU, $POLL_SECONDS s in segments alternating the diagnostics view closed and open"
run "polling CPU" "$out/poll.txt" "$bin/vkbench_poll_cpu" "$POLL_SECONDS"
row "polling CPU, diagnostics view open" "view closed" \
    "$(value "$out/poll.txt" min "ratio open/closed")" "$(value "$out/poll.txt" median "ratio open/closed")" \
    "closed $(value "$out/poll.txt" median "view closed") %, open $(value "$out/poll.txt" median "view open") % of a core (median)"

echo
echo "== Closing the window, $CLOSE_ROUNDS rounds a case alternating: a read in flight, an Apply in flight"
run "closing" "$out/close.txt" "$bin/vkbench_close_time" "$CLOSE_ROUNDS" 480 100
read_min=$(value "$out/close.txt" min "read close")
read_median=$(value "$out/close.txt" median "read close")
apply_min=$(value "$out/close.txt" min "apply close")
apply_median=$(value "$out/close.txt" median "apply close")
row "close to exit, read in flight" "unit's answer 480 ms" "$(ratio "$read_min" 480)" "$(ratio "$read_median" 480)" \
    "min $read_min ms, median $read_median ms (goal 50 ms)"
row "close to exit, Apply in flight" "its 4 writes, 400 ms" "$(ratio "$apply_min" 400)" \
    "$(ratio "$apply_median" 400)" "every write done; last write to exit median \
$(value "$out/close.txt" median "apply writes done") ms"

if [ "$with_libusb" = 1 ]; then
    echo
    echo "== The libusb module against raw libusb, $EXCHANGES exchanges a side (umockdev)"
    run "libusb module" "$out/libusb.txt" "$bin/libusb/vkbench_libusb" "$EXCHANGES" 5
    row "libusb exchange, module" "raw libusb" "$(value "$out/libusb.txt" min "ratio module/raw")" \
        "$(value "$out/libusb.txt" median "ratio module/raw")" \
        "module $(value "$out/libusb.txt" median "module") us median"
else
    echo
    echo "== The libusb module: not built (VK_BUILD_LIBUSB is OFF), left out"
fi

echo
echo "== vk40rctl show, $CLI_ROUNDS rounds alternating, against the least program making the same reads"
run "vk40rctl show" "$out/cli.txt" "$bin/vkbench_startup_driver" --rounds "$CLI_ROUNDS" --warmup 3 \
    --arg tool=show tool="$build/bin/vk40rctl" \
    minimal+qt="$bin/vkbench_cli_minimal_qt" minimal="$bin/vkbench_cli_minimal"
for program in tool minimal+qt; do
    for round in $(seq "$CG_ROUNDS"); do
        set -- "$bin/vkbench_cli_minimal_qt"
        [ "$program" = tool ] && set -- "$build/bin/vk40rctl" show
        callgrind_run "$program under callgrind" "$out/cg-cli-$program-$round" "$@"
        callgrind_parts "$out/cg-cli-$program-$round" >>"$out/cli-cg-$program.txt"
    done
done
read -r cli_min cli_median _ <<EOF
$(stats <"$out/cli-cg-tool.txt")
EOF
read -r qt_min qt_median _ <<EOF
$(stats <"$out/cli-cg-minimal+qt.txt")
EOF
for reference in minimal+qt minimal; do
    row "vk40rctl show CPU" "$reference" "$(value "$out/cli.txt" cpu_min "ratio tool/$reference exit")" \
        "$(value "$out/cli.txt" cpu_median "ratio tool/$reference exit")" \
        "tool $(value "$out/cli.txt" cpu_median "program tool") ms median"
done
row "vk40rctl show instructions" "minimal+qt" "$(ratio "$cli_min" "$qt_min")" "$(ratio "$cli_median" "$qt_median")" \
    "tool $cli_median, minimal+qt $qt_median (+$((cli_median - qt_median)))"

echo
echo "== Many units: one file to 1 and to 16 units answering 20 ms late, $MANY_ROUNDS rounds alternating"
run "many units, ratio" "$out/many-ratio.txt" "$bin/vkbench_many_units" ratio "$MANY_ROUNDS" 16 20
row "a file to 16 units" "to 1 unit" "$(value "$out/many-ratio.txt" min ratio)" \
    "$(value "$out/many-ratio.txt" median ratio)" "goal 1.5"
run "many units, window" "$out/many-window.txt" "$bin/vkbench_many_units" window 3 16 20
row "longest event-loop block, 16-unit batch" "goal 20 ms" "" "" \
    "$(value "$out/many-window.txt" block) ms, $(value "$out/many-window.txt" waits) ms without CPU waits"
run "many units, memory" "$out/many-memory.txt" "$bin/vkbench_many_units" memory 64
row "memory per attached unit" "" "" "" "$(value "$out/many-memory.txt" units:) KiB (1 to 64 units)"
for units in 1 16 64; do
    run "polling CPU, $units units" "$out/poll-$units.txt" "$bin/vkbench_poll_cpu" "$MANY_POLL_SECONDS" --units "$units"
    row "polling CPU, $units units attached" "" "" "" \
        "$(value "$out/poll-$units.txt" median "view closed") % of a core (median), view closed"
done

echo
echo "== Summary: each figure as a ratio against its reference"
printf '%-46s %-22s %7s %7s  %s\n' measure reference min median ""
cat "$summary"
