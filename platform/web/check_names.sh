#!/bin/sh
# Checks that every function named in NAMES (one C++ name a line; # starts a comment) is defined
# in one of the OBJECTS, and names each one that is not. The build stops on any: a suspend list
# whose name has gone (a function renamed or moved) would build a page that cannot wait.
#   platform/web/check_names.sh NAMES OBJECT...
set -eu
names=$1
shift
defined=$(emnm -C --defined-only "$@" | sed -n 's/^[0-9a-f]* [Tt] //p')
missing=0
while IFS= read -r name; do
  case $name in '#'* | '') continue ;; esac
  if ! printf '%s\n' "$defined" | grep -qxF -- "$name"; then
    echo "$names: no object defines $name" >&2
    missing=1
  fi
done <"$names"
exit $missing
