#!/bin/sh
# Checks what the udev rule tags, on devices emulated with umockdev and the
# rules udevadm test reads: the rule is bound over /etc/udev/rules.d in a
# private mount namespace (root only), so the machine's rules and udev
# database stay as they are.
#   udev-rule.sh RULE_FILE
# Exit 77 (skipped) where no mount namespace can be made.
set -eu
rule=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! unshare -m true 2>/dev/null; then
    echo "skipped: no private mount namespace here (needs root)"
    exit 77
fi

cat >"$work/units.umockdev" <<'UNITS'
P: /devices/pci0000:00/0000:00:14.0/usb1/1-1
N: bus/usb/001/005
E: DEVNAME=/dev/bus/usb/001/005
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
E: PRODUCT=3eb/6127/100
A: idVendor=03eb
A: idProduct=6127

P: /devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0
E: DEVTYPE=usb_interface
E: SUBSYSTEM=usb
E: PRODUCT=3eb/6127/100
A: bInterfaceNumber=00

P: /devices/pci0000:00/0000:00:14.0/usb1/1-2
N: bus/usb/001/006
E: DEVNAME=/dev/bus/usb/001/006
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
E: PRODUCT=3eb/6128/100
A: idVendor=03eb
A: idProduct=6128
UNITS

mkdir "$work/with" "$work/without"
cp "$rule" "$work/with/70-vk40rconfig.rules"
# An empty file of the same name hides an installed copy of the rule.
: >"$work/without/70-vk40rconfig.rules"

usb=/sys/devices/pci0000:00/0000:00:14.0/usb1
status=0
# Each case in a namespace of its own with an empty /run, where udevadm test
# keeps its database (tags there would carry over to the next case).
# rules device uaccess-expected
while read -r rules device expected; do
    tags=$(unshare -m sh -c "mount -t tmpfs tmpfs /run && mount --bind '$work/$rules' /etc/udev/rules.d &&
        umockdev-run -d '$work/units.umockdev' -- udevadm test --action=add '$usb/$device' 2>&1" |
        sed -n 's/^CURRENT_TAGS=//p')
    case "$tags" in *:uaccess:*) got=yes ;; *) got=no ;; esac
    if [ "$got" = "$expected" ]; then
        echo "ok   $rules rule, $device: uaccess $got"
    else
        echo "FAIL $rules rule, $device: uaccess $got, expected $expected (CURRENT_TAGS=$tags)"
        status=1
    fi
done <<'CASES'
with    1-1        yes
with    1-1/1-1:1.0 no
with    1-2        no
without 1-1        no
CASES
exit $status
