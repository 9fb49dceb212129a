#!/bin/sh
# The suspend list's check (platform/web/check_names.sh) on the page's objects in BUILD_WEB: the
# list as it stands passes; a name renamed, a name of another namespace and a name with the wrong
# arguments each stop it, and it names them.
#   tests/web/names_check.sh BUILD_WEB
set -eu
here=$(cd "$(dirname "$0")" && pwd)
check=$here/../../platform/web/check_names.sh
list=$here/../../platform/web/suspend.txt
objects=$1/obj/simd-hi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

if ! "$check" "$list" "$objects"/*.o; then
  echo "names: the suspend list as it stands does not pass" >&2
  failed=1
fi
for wrong in 'ControlLoop()' 'web::on_poll()' 'pc::getch(int)'; do
  { grep -v '^CtrlLoop()$' "$list"; echo "$wrong"; } >"$scratch/list.txt"
  if "$check" "$scratch/list.txt" "$objects"/*.o 2>"$scratch/said"; then
    echo "names: a list with $wrong passes" >&2
    failed=1
  elif ! grep -qF "no object defines $wrong" "$scratch/said"; then
    echo "names: a list with $wrong fails without naming it: $(cat "$scratch/said")" >&2
    failed=1
  fi
done
[ $failed = 0 ] &&
  echo "names: the suspend list names functions the page defines; wrong names stop the build"
exit $failed
