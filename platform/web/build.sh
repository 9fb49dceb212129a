#!/bin/sh
# Builds the page into OUT (build-web/): for each program (vexorahi, vexoralo) a page and its
# program twice, with WebAssembly's vector instructions and without, from the same sources as the
# native programs. FONT_TOOL is the native web_font program, which reads the console font.
#   platform/web/build.sh OUT FONT_TOOL [JOBS]
set -eu
out=$1
font_tool=$2
jobs=${3:-8}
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

machine="platform/compute/lanes.cpp platform/host/memory.cpp platform/host/notes.cpp platform/startup/options.cpp platform/pc/pc.cpp
  platform/pc/pixels.cpp platform/host/safe_file.cpp platform/startup/session.cpp platform/host/shown_text.cpp platform/host/signals.cpp
  platform/pc/pc_keys.cpp platform/web/threads.cpp platform/web/front_end.cpp platform/web/keys.cpp
  platform/web/main.cpp platform/startup/page.cpp present/no_terrain.cpp"
system="world/world.cpp control/ctrlloop.cpp land/colour.cpp land/landgen.cpp land/shadow.cpp
  land/shadow_lanes.cpp render/light.cpp render/palette.cpp render/views.cpp
  render/views_lanes.cpp present/export.cpp present/preview.cpp present/settings.cpp
  control/main.cpp"
common="-std=c++20 -O2 -Wall -Wextra -Wno-unused-lambda-capture -I$src -I$out/obj"

# One object: compiled again only when its source or a header is newer.
compile() {  # flavour profile-flags source
  o=$out/obj/$1/$(echo "$3" | tr / _).o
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
  flags=
  [ $flavour = simd ] && flags=-msimd128
  for profile in hi lo; do
    mkdir -p "$out/obj/$flavour-$profile"
    if [ $profile = hi ]; then
      defs=-DVEXORA_HIRES
    else
      defs=-DVEXORA_LORES
    fi
    defs="$defs -DVEXORA_VERSION=\"$version\""
    # JOBS compilers at a time; any one that fails ends the build.
    pids=
    for s in $machine $system; do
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

# Only the path from main to the page's wait may suspend: main and the programs' main, the control
# loop, getch, kbhit, its poll hook, and the machine's idle wait with the page's sleep in it. The
# optimiser inlines some of them into their one caller, and says that it cannot find those (its
# lines are left out below). The landscape's stages stay as they are compiled, at full speed.
suspend='["main","vexora_main(int, char**)","CtrlLoop()","pc::getch()","pc::kbhit()",'
suspend=$suspend'"web::(anonymous namespace)::on_poll()","pc::idle_wait(pc::IdleWait const&)",'
suspend=$suspend'"web::(anonymous namespace)::sleep_until_key()"]'
for flavour in simd plain; do
  for profile in hi lo; do
    name=vexora$profile
    # The linker's status is lost in the pipe below: its outputs tell.
    rm -f "$out/$name-$flavour.js" "$out/$name-$flavour.wasm"
    em++ -O2 $( [ $flavour = simd ] && echo -msimd128 ) "$out/obj/$flavour-$profile"/*.o \
      -o "$out/$name-$flavour.js" \
      -sASYNCIFY -sASYNCIFY_IMPORTS='["web_wait"]' -sASYNCIFY_ONLY="$suspend" \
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
