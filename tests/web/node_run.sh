#!/bin/sh
# Builds PROGRAM (one C++ source with its own main) with the page's objects of a FLAVOUR (simd,
# the default, or plain) for both programs' grids and runs it in node: the page's landscape code
# exactly as the page runs it, without the page. BUILD_WEB holds the objects (make web), SOURCES
# the page's source list (web_sources.txt in the native build tree).
#   tests/web/node_run.sh BUILD_WEB SOURCES PROGRAM [FLAVOUR]
set -eu
build_web=$(cd "$1" && pwd)
sources=$(cat "$2")
program=$3
flavour=${4:-simd}
src=$(cd "$(dirname "$0")/../.." && pwd)
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
flags=
[ "$flavour" = simd ] && flags=-msimd128
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
for profile in hi lo; do
  if [ $profile = hi ]; then defs=-DVEXORA_HIRES; else defs=-DVEXORA_LORES; fi
  # The page's objects without its start and its front end: PROGRAM is the program here.
  objects=
  for s in $sources; do
    case $s in
      control/main.cpp | platform/web/main.cpp | platform/web/front_end.cpp | platform/web/keys.cpp | \
      platform/startup/page.cpp)
        continue ;;
    esac
    objects="$objects $build_web/obj/$flavour-$profile/$(echo "$s" | tr / _).o"
  done
  em++ -std=c++20 -O2 $flags -Wall -Wextra $defs -I"$src" -c "$program" -o "$scratch/$profile.o"
  em++ -O2 $flags "$scratch/$profile.o" $objects -o "$scratch/$profile.js" \
    -sINITIAL_MEMORY=64MB -sALLOW_MEMORY_GROWTH=1 -sENVIRONMENT=node
  # Node's own fetch cannot read the program's file by its path; without it the file is read.
  printf 'vexora%s, %s build: ' $profile "$flavour"
  node --no-experimental-fetch "$scratch/$profile.js" || failed=1
done
exit $failed
