#!/usr/bin/env bash
# Makes the README's pictures (doc/pictures/*.png) and the icon (share/icons/hicolor/*/apps/
# vexorahi.png, from the satellite picture's middle) again, from the fixed keys in pictures.cpp,
# through the program's own code: the same bytes every time.
# Usage: make_pictures.sh PICTURES_PROGRAM (`make pictures` builds it and runs this).
# Needs imagemagick.
set -euo pipefail
program=$(realpath "${1:?usage: make_pictures.sh PICTURES_PROGRAM}")
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$program" "$work"

out=$src/doc/pictures
mkdir -p "$out"
for view in settings satellite isometric; do
    # The window's pictures as it opens (the landscapes at scale 2); those of the 160x50 terminal
    # at half size, four pixels by eight a cell: all as large as the settings screen.
    wsize=100%
    [ "$view" = settings ] || wsize=200%
    convert "$work/window-$view.ppm" -scale "$wsize" -strip -define png:exclude-chunks=date,time \
        "$out/window-$view.png"
    size=100%
    [ "$view" = settings ] || size=50%
    convert "$work/terminal-$view.ppm" -scale "$size" -strip \
        -define png:exclude-chunks=date,time "$out/terminal-$view.png"
done

# The icon: the middle 200x200 of the landscape seen from above.
for n in 16 22 24 32 48 64 128 256; do
    dir=$src/share/icons/hicolor/${n}x${n}/apps
    mkdir -p "$dir"
    convert "$work/window-satellite.ppm" -gravity center -crop 200x200+0+0 +repage \
        -filter Lanczos -resize "${n}x${n}" -strip -define png:exclude-chunks=date,time \
        "$dir/vexorahi.png"
done
ls -l "$out"/*.png "$src"/share/icons/hicolor/*/apps/vexorahi.png | awk '{print $5, $9}'
