#!/usr/bin/env bash
# Installs what is missing, builds, and starts the tool on the virtual device.
# Builds every default target, so all that the README runs is there: the
# window, the virtual module and the libusb module (the real unit).
# Arguments go to the tool (e.g. --version).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default
cmake --build --preset default
# The dynamic loader picks the virtual module from this folder first.
LD_LIBRARY_PATH="$PWD/build/default/virtual" exec build/default/bin/vk40rconfig "$@"
