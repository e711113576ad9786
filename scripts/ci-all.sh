#!/usr/bin/env bash
# Everything CI checks: the whole suite plain, under ASan+UBSan and under
# TSan, then each fuzz target for a bounded time on its seed corpus, then the
# libusb module's tests on a real USB stack in a virtual machine.
# Any sanitizer report anywhere fails the run.
#   FUZZ_SECONDS  time per fuzz target (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
fuzz_seconds=${FUZZ_SECONDS:-60}
supp=$root/tests/sanitizers
start=$SECONDS

stage() { echo "=== $1 (at $((SECONDS - start)) s)"; }

# A report also fails the run when the test that met it passed anyway (a
# child whose exit status is not looked at): every test's output is searched.
# (No log_path: umockdev's preload library crashes a process that has one.)
check_reports() {
  local log=build/$1/Testing/Temporary/LastTest.log
  if grep -qE "ERROR: (Address|Leak)Sanitizer|WARNING: ThreadSanitizer|runtime error:" "$log"; then
    echo "Sanitizer reports in $log:"
    grep -nE -A30 "ERROR: (Address|Leak)Sanitizer|WARNING: ThreadSanitizer|runtime error:" "$log" | head -n 300
    exit 1
  fi
}

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp"

stage "dependencies"
scripts/deps.sh --fuzz

# Tests run over the three builds, for the closing line.
passed=0
count_tests() {
  local n
  n=$(grep -oE "tests passed, 0 tests failed out of [0-9]+" "$1" | grep -oE "[0-9]+$" | tail -n 1)
  passed=$((passed + ${n:-0}))
}

stage "default: scripts/test.sh"
mkdir -p build
scripts/test.sh 2>&1 | tee build/ci-default.log
count_tests build/ci-default.log

for preset in asan tsan; do
  stage "$preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  status=0
  ctest --preset "$preset" 2>&1 | tee "build/ci-$preset.log" || status=$?
  check_reports "$preset"
  [[ $status -eq 0 ]] || exit "$status"
  count_tests "build/ci-$preset.log"
done

stage "fuzz"
cmake --preset fuzz
cmake --build --preset fuzz
for corpus in tests/fuzz/corpus/*/; do
  target=$(basename "$corpus")
  work=$(mktemp -d)
  echo "--- ${target}_fuzz for ${fuzz_seconds} s"
  mkdir -p build/fuzz/artifacts
  log=build/fuzz/artifacts/$target.log
  if ! build/fuzz/bin/"${target}_fuzz" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix=build/fuzz/artifacts/"$target"- \
      -print_final_stats=1 "$work" "$corpus" >"$log" 2>&1; then
    tail -n 200 "$log"
    exit 1
  fi
  grep -E "DONE|stat::" "$log"
  rm -rf "$work"
done

# The libusb module on a real Linux USB stack, in a QEMU guest; it fails
# (never skips) when QEMU cannot start.
stage "kernel-usb"
scripts/kernel-usb-test.sh 2>&1 | tee build/ci-kernel-usb.log
n=$(tail -n 1 build/ci-kernel-usb.log | grep -oE "^kernel-usb: [0-9]+ passed" | grep -oE "[0-9]+" || true)
passed=$((passed + ${n:-0}))

stage "done"
echo "ci: $passed passed, 0 failed"
