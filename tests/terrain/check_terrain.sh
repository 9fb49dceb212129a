#!/usr/bin/env bash
# The terrain's files (--terrain) as other tools read them: for both programs, one save in the
# satellite view and one in the isometric view; Pillow and ImageMagick read the PNGs with their
# bit depths and text chunks, the raw heights equal the height PNG, the Khronos glTF validator
# finds no error and no warning in the meshes, and assimp loads each mesh with its texture.
# Usage: check_terrain.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

for program in vexorahi vexoralo; do
  if [ "$program" = vexorahi ]; then grid=1024; else grid=512; fi
  dir="$work/$program"
  mkdir -p "$dir"
  (cd "$dir" && printf ' \r+\r' | "$build/$program" --terrain > /dev/null) ||
    fail "$program --terrain did not end well"
  for n in 00 01; do
    base="$dir/VEXORA$n"
    /usr/bin/python3 "$here/check_maps.py" "$base" "$grid" || fail "$program: Pillow, VEXORA$n"
    got=$(identify -format '%w %h %z %[type] %[Metres per value]' "$base-height.png")
    [ "$got" = "$((grid + 1)) $((grid + 1)) 16 Grayscale 0.0762" ] ||
      fail "$program: ImageMagick reads VEXORA$n-height.png as '$got'"
    got=$(identify -format '%w %h %z %[type] %[png:PLTE.number_colors]' "$base-materials.png")
    [ "$got" = "$grid $grid 8 Palette 8" ] ||
      fail "$program: ImageMagick reads VEXORA$n-materials.png as '$got'"
    info=$(assimp info "$base.glb" 2>&1) || fail "$program: assimp cannot load VEXORA$n.glb"
    grep -Eq '^Textures \(embed\.\): +1$' <<<"$info" ||
      fail "$program: assimp finds no embedded texture in VEXORA$n.glb"
    grep -Eq '^Meshes: +1$' <<<"$info" || fail "$program: assimp finds no mesh in VEXORA$n.glb"
  done
  node "$here/validate.mjs" "$dir"/*.glb || fail "$program: the glTF validator"
done

if [ "$failed" -ne 0 ]; then exit 1; fi
echo "The terrain's files read well in Pillow, ImageMagick, the glTF validator and assimp."
