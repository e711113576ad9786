#!/bin/sh
# `vk40rctl show` on the virtual unit against the least program that makes
# the same five reads, spawned in alternation; wall time from spawn to exit.
#
#   bench/cli_show.sh               # 60 rounds
#   ROUNDS=20 bench/cli_show.sh
#
# PRESET picks the CMake preset (default: default).
set -eu

ROUNDS=${ROUNDS:-60}
PRESET=${PRESET:-default}

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
cmake --preset "$PRESET" >/dev/null
cmake --build --preset "$PRESET" --target vkbench_cli

build="$top/build/$PRESET"
export LD_LIBRARY_PATH="$build/virtual${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
# The same fresh virtual units every run: no state file to read or write.
export VK_VIRTUAL_ISOLATED=1

# minimal: plain C++, no Qt; minimal+qt: the same program with Qt Core loaded,
# which tells the cost of loading Qt Core from the tool's own.
"$build/bench/vkbench_startup_driver" --rounds "$ROUNDS" --warmup 3 \
    --arg tool=show tool="$build/bin/vk40rctl" \
    minimal="$build/bench/vkbench_cli_minimal" \
    minimal+qt="$build/bench/vkbench_cli_minimal_qt"
