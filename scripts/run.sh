#!/usr/bin/env bash
# Installs what is missing, builds, and starts the tool on the virtual device.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default
cmake --build --preset default --target vk40rconfig wdvirtual
# The dynamic loader picks the virtual module from this folder first.
LD_LIBRARY_PATH="$PWD/build/default/virtual" exec build/default/bin/vk40rconfig
