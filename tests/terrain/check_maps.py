#!/usr/bin/python3
"""The height map, the raw heights and the materials of one save, read with Pillow.

Usage: check_maps.py BASE GRID, BASE being the save's name without its ending (dir/VEXORA00)
and GRID the picture's side. Exits 1 with the reasons when a file does not read as it should.
"""
import array
import sys

from PIL import Image

base, grid = sys.argv[1], int(sys.argv[2])
side = grid + 1
faults = []

def check(ok, what):
    if not ok:
        faults.append(what)

heights = Image.open(base + "-height.png")
check(heights.mode in ("I", "I;16"), f"height PNG mode {heights.mode}, not 16-bit grey")
check(heights.size == (side, side), f"height PNG size {heights.size}")
check(heights.info.get("Metres per value") == "0.0762", "metres per value")
check(float(heights.info.get("Metres per cell", "0")) == 30.0, "metres per cell")
values = list(heights.getdata())
raw = array.array("H")
with open(base + "-height.r16", "rb") as f:
    raw.frombytes(f.read())
if sys.byteorder != "little":
    raw.byteswap()
check(list(raw) == values, "the raw heights differ from the height PNG")
check(max(values) <= 65535 and min(values) >= 0, "values out of 16 bits")
for key, value in (("Lowest height", min(values)), ("Highest height", max(values))):
    check(abs(float(heights.info[key]) - value * 0.0762) < 1e-6, f"{key} {heights.info[key]}")
sea = float(heights.info["Sea level"])
check(0 <= sea <= 16000 * 0.3048, f"sea level {sea}")

materials = Image.open(base + "-materials.png")
check(materials.mode == "P", f"materials mode {materials.mode}, not indexed")
check(materials.size == (grid, grid), f"materials size {materials.size}")
check(len(materials.getpalette()) == 8 * 3, "materials palette not 8 colours")
check(max(materials.getdata()) < 8, "a material outside the eight classes")
names = materials.info.get("Classes", "")
check(names.startswith("0 sea, 1 surf, 2 sand, 3 rock, 4 grass") and names.endswith("7 snow"),
      f"class names {names!r}")

for fault in faults:
    print(f"{base}: {fault}")
sys.exit(1 if faults else 0)
