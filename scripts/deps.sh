#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
#   --fuzz        also clang and its fuzzer runtime
#   --kernel-usb  also what scripts/kernel-usb-test.sh needs
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev
  # translations: lupdate and lrelease, their CMake package, Qt's own .qm files
  qt6-l10n-tools qt6-tools-dev qt6-translations-l10n
  # the loader's messages in Russian, which the start-up tests read too
  libc-l10n
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libusb-1.0-0-dev umockdev libumockdev-dev
  fonts-liberation2 fonts-dejavu-core
  xvfb xauth
  # the package test (packaging/tests/check-package.sh): cpack DEB and its checks
  dpkg-dev file lintian appstream desktop-file-utils shared-mime-info
  # the udev rule test (packaging/tests/udev-rule.sh): udevadm test
  udev
)
for option in "$@"; do
  case $option in
    --fuzz) packages+=(clang libclang-rt-14-dev) ;;
    # scripts/kernel-usb-test.sh: the guest's emulator, and udev and usbip
    # (`usbip attach` of a unit on another machine) for the guest, run from
    # this machine's root.
    --kernel-usb) packages+=(qemu-system-x86 udev usbip) ;;
    *) echo "deps.sh: unknown option $option" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
