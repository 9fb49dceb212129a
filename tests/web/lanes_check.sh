#!/bin/sh
# The page's vector build against its plain loops, stage by stage, in node (tests/web/
# lanes_check.cpp), for both programs: built from the page's own objects in BUILD_WEB (make web)
# and the page's source list SOURCES (web_sources.txt in the native build tree).
#   tests/web/lanes_check.sh BUILD_WEB SOURCES
set -eu
build_web=$(cd "$1" && pwd)
sources=$(cat "$2")
src=$(cd "$(dirname "$0")/../.." && pwd)
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
for profile in hi lo; do
  if [ $profile = hi ]; then defs=-DVEXORA_HIRES; else defs=-DVEXORA_LORES; fi
  # The page's objects without its start and its front end: the check is the program here.
  objects=
  for s in $sources; do
    case $s in control/main.cpp | platform/web/main.cpp | platform/web/front_end.cpp | platform/web/keys.cpp) continue ;; esac
    objects="$objects $build_web/obj/simd-$profile/$(echo "$s" | tr / _).o"
  done
  em++ -std=c++20 -O2 -msimd128 -Wall -Wextra $defs -I"$src" -c "$src/tests/web/lanes_check.cpp" \
    -o "$scratch/check-$profile.o"
  em++ -O2 -msimd128 "$scratch/check-$profile.o" $objects -o "$scratch/check-$profile.js" \
    -sINITIAL_MEMORY=64MB -sALLOW_MEMORY_GROWTH=1 -sENVIRONMENT=node
  # Node's own fetch cannot read the program's file by its path; without it the file is read.
  printf 'vexora%s: ' $profile
  node --no-experimental-fetch "$scratch/check-$profile.js" || failed=1
done
exit $failed
