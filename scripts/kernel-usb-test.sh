#!/usr/bin/env bash
# Runs the libusb module's tests on a real Linux USB stack: boots Debian's
# kernel under QEMU (TCG) with vhci-hcd, shares this machine's root with the
# guest read-only, and runs tests/kernel's programs from the build tree there,
# against units served over USB/IP. Needs root (QEMU's 9p shares as root).
# The last line is the guest's count; the exit status is 0 only when all passed.
#   BUILD_DIR            build tree (default build/default, configured if missing)
#   KERNEL_USB_TIMEOUT   seconds the guest may run (default 900)
#   KERNEL_USB_SMP       guest CPUs (default 1: under TCG every wake-up that
#                        crosses two virtual CPUs waits for the host to run
#                        both threads; one was 10 times faster on a busy machine)
#   VK_KERNEL_EXCHANGES  exchanges of the checked run (default 10000)
#   VK_KERNEL_UNPLUGS    unplugs during a transfer (default 100)
#   VK_KERNEL_BENCH      exchanges of each kind in the timing (default 1000)
#   VK_KERNEL_PROGRAMS   which of "tests window bench" run (default all)
# The kernel and busybox packages are kept in build/kernel-usb-cache.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${BUILD_DIR:-$root/build/default}
cache=$root/build/kernel-usb-cache
work=$root/build/kernel-usb
limit=${KERNEL_USB_TIMEOUT:-900}
start=$SECONDS

fail() {
  echo "kernel-usb: $*" >&2
  echo "kernel-usb: 0 passed, 1 failed"
  exit 1
}

# Loaded in this order with busybox insmod (no dependency resolution there).
modules=(usb-common usbcore usbip-core vhci-hcd
  virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci
  9pnet 9pnet_virtio netfs fscache 9p)

scripts/deps.sh --kernel-usb
command -v qemu-system-x86_64 >/dev/null || fail "qemu-system-x86_64 is missing (apt-get install qemu-system-x86)"

echo "--- build"
[[ -f $build/build.ninja ]] || cmake --preset default
cmake --build "$build" --target kernel_usb_programs

echo "--- kernel and busybox packages"
mkdir -p "$cache"
download() {
  (cd "$cache" && apt-get download -q -o APT::Sandbox::User=root "$@") || fail "apt-get download $* failed"
}
kernel_deb=$(ls "$cache"/linux-image-6.*-amd64_*.deb 2>/dev/null | head -n 1 || true)
if [[ -z $kernel_deb ]]; then
  package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-6/ {print $2; exit}')
  if [[ -z $package ]]; then
    apt-get update -qq
    package=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-6/ {print $2; exit}')
  fi
  [[ -n $package ]] || fail "no Debian kernel package found (apt-cache depends linux-image-amd64)"
  download "$package"
  kernel_deb=$(ls "$cache"/linux-image-6.*-amd64_*.deb | head -n 1)
fi
busybox_deb=$(ls "$cache"/busybox-static_*.deb 2>/dev/null | head -n 1 || true)
if [[ -z $busybox_deb ]]; then
  download busybox-static
  busybox_deb=$(ls "$cache"/busybox-static_*.deb | head -n 1)
fi
echo "$(basename "$kernel_deb"), $(basename "$busybox_deb")"

echo "--- initramfs"
rm -rf "$work"
mkdir -p "$work/unpacked" "$work/initramfs/bin" "$work/initramfs/modules" "$work/out"
dpkg-deb -x "$kernel_deb" "$work/unpacked"
dpkg-deb -x "$busybox_deb" "$work/unpacked"
vmlinuz=$(ls "$work"/unpacked/boot/vmlinuz-* | head -n 1)
kernel_modules=$(ls -d "$work"/unpacked/lib/modules/*/kernel | head -n 1)
cp "$work/unpacked/bin/busybox" "$work/initramfs/bin/"
ln -s busybox "$work/initramfs/bin/sh"
for m in "${modules[@]}"; do
  file=$(find "$kernel_modules" -name "$m.ko" | head -n 1)
  [[ -n $file ]] || fail "the kernel package has no $m.ko"
  cp "$file" "$work/initramfs/modules/"
done
printf '%s\n' "${modules[@]}" >"$work/initramfs/modules.list"
cp tests/kernel/guest/init "$work/initramfs/init"
chmod +x "$work/initramfs/init"
mkdir -p "$work"/initramfs/{dev,proc,sys,tmp}
(cd "$work/initramfs" && find . | "$work/unpacked/bin/busybox" cpio -o -H newc 2>/dev/null | gzip -1) >"$work/initramfs.gz"
rm -rf "$work/unpacked/lib"

# The guest's programs see these settings too.
export -p | grep -E "^declare -x (VK_KERNEL_|GTEST_)" >"$work/out/env" || true

echo "--- guest (QEMU, TCG; console in build/kernel-usb/console.log)"
timeout -k 10 "$limit" qemu-system-x86_64 \
  -accel tcg -smp "${KERNEL_USB_SMP:-1}" -m 1024 \
  -display none -monitor none -serial file:"$work/console.log" -no-reboot \
  -kernel "$vmlinuz" -initrd "$work/initramfs.gz" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1 vk.root=$root vk.guest=$root/tests/kernel/guest/run-tests.sh vk.build=$build" \
  -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
  -virtfs local,path="$work/out",mount_tag=out,security_model=none \
  </dev/null >"$work/qemu.log" 2>&1 &
qemu=$!
# No QEMU outlives this script.
trap 'kill "$qemu" 2>/dev/null || true' EXIT
touch "$work/console.log"
tail -n +1 -F --pid="$qemu" "$work/console.log" 2>/dev/null | sed -u 's/\r$//' &
streamer=$!
status=0
wait "$qemu" || status=$?
wait "$streamer" || true
trap - EXIT

if ! grep -q "kernel-usb guest: up" "$work/console.log"; then
  cat "$work/qemu.log" >&2
  fail "QEMU did not start the guest (exit status $status; see build/kernel-usb/qemu.log and console.log)"
fi
[[ $status -ne 124 && $status -ne 137 ]] || fail "the guest ran longer than $limit s and was stopped"
[[ -s $work/out/result ]] || fail "the guest ended without a result (see build/kernel-usb/console.log)"
read -r passed failed <"$work/out/result"
echo "kernel-usb: whole run $((SECONDS - start)) s"
echo "kernel-usb: $passed passed, $failed failed"
[[ $failed -eq 0 && $passed -gt 0 ]]
