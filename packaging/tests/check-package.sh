#!/bin/sh
# Builds the Debian package from a built tree and checks it as shipped:
# lintian with no error or warning, the AppStream metainfo, the desktop entry.
#   check-package.sh BUILD_DIR PACKAGING_SOURCE_DIR WORK_DIR
# Needs lintian, appstream, desktop-file-utils, dpkg-dev and file (scripts/deps.sh).
set -eu
build=$1
src=$2
work=$3

rm -rf "$work"
mkdir -p "$work"
cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"
    exit 1
}
deb=$(ls "$work"/*.deb)
echo "package: $deb"

status=0
echo "--- lintian"
lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" || status=1

echo "--- appstreamcli validate --no-net"
appstreamcli validate --no-net "$src/io.github.vk40rconfig.metainfo.xml" || status=1

echo "--- desktop-file-validate"
desktop-file-validate "$src/io.github.vk40rconfig.desktop" && echo "(no output: valid)" || status=1

# The installed tree holds what the metainfo and the desktop entry name.
echo "--- contents"
root=$work/root
dpkg-deb -x "$deb" "$root"
for f in usr/bin/vk40rconfig usr/lib/vk40rconfig/wdapi1010.dll \
         usr/lib/udev/rules.d/70-vk40rconfig.rules \
         usr/share/applications/io.github.vk40rconfig.desktop \
         usr/share/metainfo/io.github.vk40rconfig.metainfo.xml \
         usr/share/man/man1/vk40rconfig.1.gz usr/share/man/man1/vk40rctl.1.gz \
         usr/share/bash-completion/completions/vk40rctl usr/share/zsh/vendor-completions/_vk40rctl \
         usr/share/doc/vk40rconfig/copyright usr/share/doc/vk40rconfig/changelog.Debian.gz \
         usr/share/doc/vk40rconfig/settings-file.md.gz usr/share/mime/packages/vk40rconfig.xml \
         usr/share/icons/hicolor/scalable/apps/vk40rconfig.svg; do
    [ -e "$root/$f" ] || { echo "missing: /$f"; status=1; }
done
for size in 16 24 32 48 64 128 256; do
    f=usr/share/icons/hicolor/${size}x$size/apps/vk40rconfig.png
    file "$root/$f" | grep -q "PNG image data, $size x $size," || { echo "missing or wrong size: /$f"; status=1; }
done
if dpkg-deb -I "$deb" | grep -q ldconfig || grep -rqs ldconfig "$work/control" 2>/dev/null; then
    echo "ldconfig named in the control files"; status=1
fi
# The MIME type as the desktop's database takes it: no complaint, and the
# type the desktop entry opens.
echo "--- update-mime-database (the installed type)"
mime=$work/mime
mkdir -p "$mime/packages"
cp "$root/usr/share/mime/packages/vk40rconfig.xml" "$mime/packages/"
if ! XDG_DATA_DIRS=$work update-mime-database "$mime" >"$work/mime.log" 2>&1 || [ -s "$work/mime.log" ]; then
    cat "$work/mime.log"; status=1
fi
opened=$(sed -n 's/^MimeType=//p' "$root/usr/share/applications/io.github.vk40rconfig.desktop")
for type in $(echo "$opened" | tr ';' ' '); do
    grep -q "^$type\$" "$mime/types" || { echo "the desktop entry opens $type, which no installed file defines"; status=1; }
done
echo "--- appstreamcli validate-tree --no-net (the installed tree)"
appstreamcli validate-tree --no-net "$root" || status=1
[ $status -eq 0 ] && echo "package checks passed"
exit $status
