#!/bin/sh
# Builds the page into OUT (build-web/): for each program (vexorahi, vexoralo) a page and its
# program twice, with WebAssembly's vector instructions and without, from the same sources as the
# native programs. FONT_TOOL is the native web_font program, which reads the console font;
# SOURCES the page's sources, one a line, as CMake writes them from its lists (web_sources.txt in
# the native build tree).
#   platform/web/build.sh OUT FONT_TOOL SOURCES [JOBS]
set -eu
out=$1
font_tool=$2
sources=$(cat "$3")
jobs=${4:-8}
src=$(cd "$(dirname "$0")/../.." && pwd)
web=$src/platform/web
version=$(sed -n 's/^project(vexora VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
# Debian's emscripten needs Debian's node modules for its optimiser.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}

mkdir -p "$out/obj"
for part in font code-points; do
  "$font_tool" $part >"$out/obj/web_$part.inc.new"
  mv "$out/obj/web_$part.inc.new" "$out/obj/web_$part.inc"
done

common="-std=c++20 -O2 -Wall -Wextra -Wno-unused-lambda-capture -I$src -I$out/obj"

# The flags of a flavour. (Optimising the plain build as a whole, -flto, measured no faster in
# the browser, and it inlines the control loop and more into main, which is built to suspend.)
flavour_flags() {  # flavour
  if [ "$1" = simd ]; then echo -msimd128; fi
}

# The object of a source in a flavour's folder.
object() {  # flavour-profile source
  echo "$out/obj/$1/$(echo "$2" | tr / _).o"
}

# One object: compiled again only when its source or a header is newer.
compile() {  # flavour profile-flags source
  o=$(object "$1" "$3")
  # Again when the source, a header or the font's bytes are newer than the object.
  newer=x
  if [ -f "$o" ]; then
    newer=$(find "$src/$3" "$out/obj/web_font.inc" "$out/obj/web_code-points.inc" \
      "$src/platform" "$src/world" "$src/land" "$src/render" "$src/present" "$src/control" \
      -newer "$o" \( -name '*.h' -o -name '*.inc' -o -path "$src/$3" \) -print -quit)
  fi
  if [ -n "$newer" ]; then
    extra=
    [ "$3" = control/main.cpp ] && extra=-Dmain=vexora_main
    em++ $common $2 $extra -c "$src/$3" -o "$o"
  fi
}

for flavour in simd plain; do
  flags=$(flavour_flags $flavour)
  for profile in hi lo; do
    mkdir -p "$out/obj/$flavour-$profile"
    if [ $profile = hi ]; then
      defs=-DVEXORA_HIRES
    else
      defs=-DVEXORA_LORES
    fi
    defs="$defs -DVEXORA_VERSION=\"$version\""
    # Objects compiled with other flags than these are compiled again.
    stamp=$out/obj/$flavour-$profile/flags
    if [ "$(cat "$stamp" 2>/dev/null)" != "$common $flags $defs" ]; then
      rm -f "$out/obj/$flavour-$profile"/*.o
      echo "$common $flags $defs" >"$stamp"
    fi
    # JOBS compilers at a time; any one that fails ends the build.
    pids=
    for s in $sources; do
      compile "$flavour-$profile" "$flags $defs" "$s" &
      pids="$pids $!"
      set -- $pids
      if [ $# -ge "$jobs" ]; then
        for p in $pids; do wait "$p"; done
        pids=
      fi
    done
    for p in $pids; do wait "$p"; done
  done
done

# Only the path from main to the page's wait may suspend: the functions named in suspend.txt. A
# name that no object defines (a function renamed or moved) would leave the page unable to wait,
# so it ends the build. The optimiser inlines some of the others into their one caller and then
# says that it cannot find them: those lines are left out below.
suspend=$(sed -e '/^#/d' -e '/^$/d' "$web/suspend.txt")
"$web/check_names.sh" "$web/suspend.txt" $(for s in $sources; do object simd-hi "$s"; done)
list=$(echo "$suspend" | sed -e 's/.*/"&"/' | paste -sd, -)
for flavour in simd plain; do
  for profile in hi lo; do
    name=vexora$profile
    objects=$(for s in $sources; do object "$flavour-$profile" "$s"; done)
    # The linker's status is lost in the pipe below: its outputs tell.
    rm -f "$out/$name-$flavour.js" "$out/$name-$flavour.wasm"
    em++ -O2 $(flavour_flags $flavour) $objects \
      -o "$out/$name-$flavour.js" \
      -sASYNCIFY -sASYNCIFY_IMPORTS='["web_wait"]' -sASYNCIFY_ONLY="[$list]" \
      -sASYNCIFY_STACK_SIZE=65536 \
      -sINITIAL_MEMORY=64MB -sALLOW_MEMORY_GROWTH=1 -sEXIT_RUNTIME=1 \
      -sEXPORTED_RUNTIME_METHODS='["FS","ccall","stringToUTF8"]' \
      -sEXPORTED_FUNCTIONS='["_main","_malloc","_web_key_codes","_web_screen_part"]' \
      -sENVIRONMENT=web 2>&1 |
      { grep -v 'Asyncify onlylist contained a non-' || true; }
    [ -f "$out/$name-$flavour.js" ] && [ -f "$out/$name-$flavour.wasm" ] || exit 1
  done
done

for p in hi lo; do
  if [ $p = hi ]; then title="VEX ORA HiRes"; else title="VEX ORA LoRes"; fi
  sed -e "s/@PROGRAM@/vexora$p/g" -e "s/@TITLE@/$title/g" "$web/page.html" >"$out/vexora$p.html"
done
cp "$web/index.html" "$web/page.js" "$web/load.js" "$web/page.css" "$out/"
echo "The page is in $out/index.html"
