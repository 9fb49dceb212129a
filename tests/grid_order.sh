#!/usr/bin/env bash
# The grids' block of a built program in the order world.cpp defines it (world/world.h): MAP
# first, on the block's huge page boundary, then CLR, FNL, OPT, the gap, scrbuf, NEXT_LINES and
# the padding (one byte where the grids fill whole huge pages), with no other variable among them. g++ keeps that order by a flag; clang keeps it by itself,
# and this is the check that it still does.
# Usage: grid_order.sh PROGRAM...
set -euo pipefail
want="MAP CLR FNL OPT scrbuf_gap scrbuf NEXT_LINES grid_block_padding"
status=0
for program in "$@"; do
    # Every data and bss symbol by address, from MAP up to the end of the padding.
    got=$(nm -n -C "$program" | awk '$2 ~ /^[bBdD]$/ { print $3 }' |
          sed -n '/^MAP$/,/^grid_block_padding$/p' | tr '\n' ' ' | sed 's/ $//')
    map=$(nm -C "$program" | awk '$3 == "MAP" { print $1 }')
    if [ "$got" != "$want" ]; then
        echo "FAILED: $program: the grids lie as \"$got\", not \"$want\""
        status=1
    elif [ $((16#${map:-1} % (2 * 1024 * 1024))) -ne 0 ]; then
        echo "FAILED: $program: MAP at $map, not on a huge page boundary"
        status=1
    else
        echo "ok: $program: the grids in their order from $map"
    fi
done
exit $status
