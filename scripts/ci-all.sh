#!/usr/bin/env bash
# Everything CI checks: the whole suite plain, under ASan+UBSan and under
# TSan, then each fuzz target for a bounded time on its seed corpus.
# Any sanitizer report anywhere fails the run.
#   FUZZ_SECONDS  time per fuzz target (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
fuzz_seconds=${FUZZ_SECONDS:-60}
supp=$root/tests/sanitizers
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
start=$SECONDS

stage() { echo "=== $1 (at $((SECONDS - start)) s)"; }

# Reports also go to files: a test that captures a child's output or
# re-executes itself must not hide one.
check_reports() {
  if compgen -G "$reports/*" >/dev/null; then
    echo "Sanitizer reports ($1):"
    cat "$reports"/*
    exit 1
  fi
}

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:log_path=$reports/asan"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp:log_path=$reports/ubsan"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp:log_path=$reports/tsan"

stage "dependencies"
scripts/deps.sh --fuzz

stage "default: scripts/test.sh"
scripts/test.sh

for preset in asan tsan; do
  stage "$preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset" || { check_reports "$preset"; exit 1; }
  check_reports "$preset"
done

stage "fuzz"
cmake --preset fuzz
cmake --build --preset fuzz
for corpus in tests/fuzz/corpus/*/; do
  target=$(basename "$corpus")
  work=$(mktemp -d)
  echo "--- ${target}_fuzz for ${fuzz_seconds} s"
  mkdir -p build/fuzz/artifacts
  build/fuzz/bin/"${target}_fuzz" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix=build/fuzz/artifacts/"$target"- \
    -print_final_stats=1 "$work" "$corpus" 2>&1 | tail -n 25 || { rm -rf "$work"; check_reports "$target"; exit 1; }
  rm -rf "$work"
  check_reports "$target"
done

stage "done"
