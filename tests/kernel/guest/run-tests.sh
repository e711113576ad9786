#!/bin/bash
# Inside the test guest, chrooted into the machine's root: starts udev, runs
# the programs of the build tree, and leaves the counts in the output folder.
#   run-tests.sh BUILD_DIR OUT_DIR
set -u
build=$1
out=$2
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp LANG=C.UTF-8
# udevadm ignores trigger, settle and control in a chroot unless told.
export SYSTEMD_IGNORE_CHROOT=1
export XDG_RUNTIME_DIR=/tmp/runtime-root
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
# VK_KERNEL_* settings handed over by scripts/kernel-usb-test.sh.
[[ -f $out/env ]] && source "$out/env"
passed=0
failed=0

# libusb learns of arrivals and departures from udev, and udev gives the
# device nodes their owner and mode.
udevd=/lib/systemd/systemd-udevd
if [[ -x $udevd ]]; then
  $udevd ${VK_KERNEL_UDEVD_DEBUG:+--debug} >"$out/udevd.log" 2>&1 &
  for _ in $(seq 150); do udevadm control --ping 2>/dev/null && break; sleep 0.2; done
  # When each uevent went out (time stamps as in dmesg), for a slow arrival.
  udevadm monitor --kernel --udev --subsystem-match=usb/usb_device >"$out/uevents.log" 2>&1 &
  udevadm trigger --action=add
  udevadm settle --timeout=60
else
  echo "kernel-usb guest: $udevd missing (the udev package): no hot-plug, no permission rules"
  failed=$((failed + 1))
fi

# A gtest program's cases count one by one; a crash counts as one failure.
run_gtest() {
  local name=$1 log=$out/$1.log status
  shift
  echo "--- $name"
  timeout -k 10 900 "$@" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  local ok bad
  ok=$(grep -cE '^\[       OK \]' "$log")
  bad=$(grep -cE '^\[  FAILED  \] .*\([0-9]+ ms\)$' "$log")
  if [[ $status -ne 0 && $bad -eq 0 ]]; then
    echo "kernel-usb guest: $name ended with status $status"
    tail -n 30 "$log"
    bad=1
  fi
  passed=$((passed + ok))
  failed=$((failed + bad))
}

programs=" ${VK_KERNEL_PROGRAMS:-tests window bench} "
if [[ $programs == *" tests "* ]]; then
  run_gtest kernel_usb_tests "$build/bin/kernel_usb_tests"
fi
if [[ $programs == *" window "* ]]; then
  run_gtest window_kernel_test env QT_QPA_PLATFORM=offscreen LD_LIBRARY_PATH="$build/bin" "$build/bin/window_kernel_test"
fi
if [[ $programs == *" bench "* ]]; then
  echo "--- kernel_usb_bench"
  timeout -k 10 300 "$build/bin/kernel_usb_bench" "${VK_KERNEL_BENCH:-1000}" | tee "$out/bench.txt"
fi

dmesg >"$out/dmesg.txt"
echo "$passed $failed" >"$out/result"
