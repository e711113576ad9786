#!/usr/bin/env bash
# Installs what is missing, builds what it starts, and starts the tool on the
# virtual device. Builds only the window, the command-line tool and the two
# driver modules (the virtual one, and libusb's for a real unit);
# scripts/test.sh builds the rest (tests, benchmarks).
# Arguments go to the tool (e.g. --version, or a settings file).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default
targets=(vk40rconfig vk40rctl wdvirtual)
grep -q '^VK_BUILD_LIBUSB:BOOL=OFF' build/default/CMakeCache.txt || targets+=(wdlibusb)
cmake --build --preset default --target "${targets[@]}"
# The dynamic loader picks the virtual module from this folder first.
LD_LIBRARY_PATH="$PWD/build/default/virtual" exec build/default/bin/vk40rconfig "$@"
