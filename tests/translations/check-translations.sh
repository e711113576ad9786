#!/bin/sh
# Fails when a .ts file is not up to date with the sources (lupdate on a copy
# changes it) or holds a text not yet translated, and names them.
#   check-translations.sh LUPDATE SOURCE_DIR WORK_DIR "LUPDATE_OPTIONS" SOURCES... -- TS_FILES...
set -eu
lupdate=$1 src=$2 work=$3 options=$4
shift 4
sources=""
while [ "$1" != "--" ]; do sources="$sources $1"; shift; done
shift

rm -rf "$work"
mkdir -p "$work"
status=0
for ts in "$@"; do
    name=$(basename "$ts")
    cp "$ts" "$work/$name"
    # shellcheck disable=SC2086 # options and sources are word lists
    (cd "$src" && "$lupdate" $options $sources -ts "$work/$name") >"$work/$name.log" 2>&1 || {
        cat "$work/$name.log"; exit 1; }
    if ! diff -u "$ts" "$work/$name"; then
        echo "$name: not up to date with the sources: cmake --build --preset default --target update_translations"
        status=1
    fi
    if grep -q 'type="unfinished"' "$work/$name"; then
        echo "$name: not translated yet:"
        grep -B2 'type="unfinished"' "$work/$name" | grep '<source>' | sed 's/^ *<source>/  /; s/<\/source>$//'
        status=1
    fi
done
[ $status -eq 0 ] && echo "translations complete: $*"
exit $status
