#!/bin/sh
# Renders the PNG icons from the SVGs (librsvg2-bin). 16, 24 and 32 px have
# drawings of their own on the pixel grid; the larger sizes scale the main one.
set -eu
cd "$(dirname "$0")"
for size in 16 24 32; do
    rsvg-convert -w $size -h $size -o vk40rconfig-$size.png vk40rconfig-$size.svg
done
for size in 48 64 128 256; do
    rsvg-convert -w $size -h $size -o vk40rconfig-$size.png vk40rconfig.svg
done
