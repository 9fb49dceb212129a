#!/usr/bin/env bash
# The installed form of the programs: the manual page lints clean, `make install` into a DESTDIR
# puts exactly the listed files in place and `make uninstall` takes them away, the Debian package
# lints clean and holds the same files with the right fields, and, as root, `dpkg -i` installs a
# package whose programs run, `make uninstall` after `make install PREFIX=...` and `make deb`
# empties the PREFIX and leaves the installed package whole, and `dpkg -r` leaves nothing behind.
# Usage: check_package.sh BUILD_DIR (after `make deb`; `make test-package` runs it).
set -uo pipefail

build=$(cd "${1:?usage: check_package.sh BUILD_DIR}" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^project(vexora VERSION \([^ )]*\).*$/\1/p' "$src/CMakeLists.txt")
arch=$(dpkg --print-architecture)
deb=$build/vexora_${version}_${arch}.deb
page=$src/doc/vexorahi.1
work=$(mktemp -d)
installed_by_us=0
# The key scripts below run without terminals: with a display they would open windows.
unset DISPLAY WAYLAND_DISPLAY SDL_VIDEODRIVER

passed=0
failed=0
pass() { echo "ok: $1"; passed=$((passed + 1)); }
fail() { echo "FAILED: $1"; failed=$((failed + 1)); }
# expect NAME EXPECTED ACTUAL: passes when the two texts are equal, else shows both.
expect() {
    if [ "$2" = "$3" ]; then pass "$1"; else
        fail "$1"; diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /'; fi
}

cleanup() {
    if [ "$installed_by_us" = 1 ]; then dpkg -r vexora >/dev/null 2>&1; fi
    rm -rf "$work"
}
trap cleanup EXIT

# What every install holds below its prefix: type, mode (or link target) and path.
expected_below() {
    local p=$1
    printf '%s\n' \
        "f 755 $p/bin/vexorahi" \
        "f 755 $p/bin/vexoralo" \
        "f 644 $p/share/applications/vexorahi.desktop" \
        "f 644 $p/share/doc/vexora/changelog.gz" \
        "f 644 $p/share/doc/vexora/copyright" \
        "f 644 $p/share/icons/hicolor/128x128/apps/vexorahi.png" \
        "f 644 $p/share/icons/hicolor/16x16/apps/vexorahi.png" \
        "f 644 $p/share/icons/hicolor/22x22/apps/vexorahi.png" \
        "f 644 $p/share/icons/hicolor/24x24/apps/vexorahi.png" \
        "f 644 $p/share/icons/hicolor/256x256/apps/vexorahi.png" \
        "f 644 $p/share/icons/hicolor/32x32/apps/vexorahi.png" \
        "f 644 $p/share/icons/hicolor/48x48/apps/vexorahi.png" \
        "f 644 $p/share/icons/hicolor/64x64/apps/vexorahi.png" \
        "f 644 $p/share/man/man1/vexorahi.1.gz" \
        "l vexorahi.1.gz $p/share/man/man1/vexoralo.1.gz"
}
# The files and links under a directory, in the same form.
listing() {
    (cd "$1" && find . \( -type f -printf 'f %m %P\n' \) -o \( -type l -printf 'l %l %P\n' \)) |
        sort -k3
}
farewell() { echo "Thank you for using VEX ORA $1 v$version!"; }
# A key script run of a program in a fresh directory: enter the preview, save, quit.
# Prints the exit status, the output and the saved file's size.
save_one() {
    local dir
    dir=$(mktemp -d -p "$work")
    (cd "$dir" && printf ' \r' | "$1"; echo "status $?")
    stat -c 'size %s' "$dir/VEXORA00.BMP" 2>&1
}

# A run with --terrain that saves one picture: its status and the kinds of its two PNG files.
terrain_pngs() {
    local dir
    dir=$(mktemp -d -p "$work")
    (cd "$dir" && printf ' \r' | "$1" --terrain >/dev/null 2>&1; echo "status $?")
    for f in "$dir/VEXORA00-height.png" "$dir/VEXORA00-materials.png"; do
        file -b "$f" | cut -d' ' -f1
    done
}

[ -f "$deb" ] || { echo "no package at $deb: run make deb first"; exit 1; }

# ---- The manual page ----------------------------------------------------------------------------
expect "manual page: groff -ww -man -z says nothing" "" "$(groff -ww -man -z "$page" 2>&1)"
expect "manual page: mandoc -T lint says nothing" "" "$(mandoc -T lint "$page" 2>&1)"
expect "manual page: man --warnings -l says nothing" "" \
    "$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
expect "manual page: dated and versioned as the package" "VEX ORA $version" \
    "$(sed -n 's/^\.TH VEXORAHI 1 [0-9-]* "\([^"]*\)".*/\1/p' "$page")"
expect "manual page: both names in its NAME line" \
    "$(printf '%s\n' "$page: \"vexorahi - fractal landscapes in the terminal or a window\"" \
                     "$page: \"vexoralo - fractal landscapes in the terminal or a window\"")" \
    "$(lexgrog "$page")"

# Every page the text cites is in SEE ALSO, by section and then by name; the options come in
# the order of their names; no number is set with dashes inside it.
cited=$(sed -n '/^\.SH "SEE ALSO"/q; s/^\.BR \([a-z_]*\) (\([0-9]\)).*/\2 \1/p' "$page" | sort -u)
expect "manual page: SEE ALSO names every page the text cites, in order" \
    "$(echo "$cited" | awk '{printf "%s%s(%s)", (NR > 1 ? ", " : ""), $2, $1}')" \
    "$(MANWIDTH=200 man -l "$page" 2>/dev/null | sed -n '/^SEE ALSO/{n;s/^ *//;p;}')"
options=$(sed -n '/^\.SH OPTIONS/,/^\.SH/{/^\.TP/{n;s/.*\\-\\-\([a-z]*\).*/\1/p;};}' "$page")
expect "manual page: the options in the order of their names" "$(echo "$options" | sort)" "$options"
expect "manual page: no number with its thousands set apart by dashes" "" \
    "$(grep -nE '[0-9]\\\(en[0-9]{3}' "$page")"

# ---- The desktop entry ------------------------------------------------------------------------
expect "desktop entry: desktop-file-validate says nothing" "" \
    "$(desktop-file-validate "$src/doc/vexorahi.desktop" 2>&1)"

# The icon the entry names is a PNG of its size at every size of the theme.
expect "desktop entry: it names the icon vexorahi" "vexorahi" \
    "$(sed -n 's/^Icon=//p' "$src/doc/vexorahi.desktop")"
for n in 16 22 24 32 48 64 128 256; do
    expect "icon: ${n}x${n} is a PNG of that size" "PNG ${n}x${n}" \
        "$(identify -format '%m %wx%h' "$src/share/icons/hicolor/${n}x${n}/apps/vexorahi.png" 2>&1)"
done

# ---- make install and make uninstall into a DESTDIR -------------------------------------------
# With the CMAKE_FLAGS the build was configured with (make passes them on in the environment):
# other flags would configure it again.
make_here() {
    env -u MAKEFLAGS -u MFLAGS make --no-print-directory -C "$src" BUILD="$build" \
        CMAKE_FLAGS="${CMAKE_FLAGS-}" "$@"
}

dest=$work/dest
make_here install DESTDIR="$dest" >"$work/install.log" 2>&1 || { cat "$work/install.log"; }
expect "make install (default PREFIX) into a DESTDIR: the files listed" \
    "$(expected_below usr/local)" "$(listing "$dest")"
expect "the installed vexoralo saves a picture and says goodbye" \
    "$(printf '%s\n' "$(farewell LoRes)" "status 0" "size 263222")" \
    "$(save_one "$dest/usr/local/bin/vexoralo")"
expect "the installed vexorahi saves a picture and says goodbye" \
    "$(printf '%s\n' "$(farewell HiRes)" "status 0" "size 1049654")" \
    "$(save_one "$dest/usr/local/bin/vexorahi")"
expect "vexoralo.1.gz shows the same page" "VEXORAHI(1)" \
    "$(MANWIDTH=80 man -l "$dest/usr/local/share/man/man1/vexoralo.1.gz" 2>&1 | head -1 |
       awk '{print $1}')"
make_here uninstall DESTDIR="$dest" >"$work/uninstall.log" 2>&1 || cat "$work/uninstall.log"
expect "make uninstall leaves no file and no documents folder" "" \
    "$(listing "$dest"; find "$dest" -path '*/doc/vexora*')"

dest=$work/dest-usr
make_here install DESTDIR="$dest" PREFIX=/usr >"$work/install.log" 2>&1 || cat "$work/install.log"
expect "make install PREFIX=/usr into a DESTDIR: the files listed" \
    "$(expected_below usr)" "$(listing "$dest")"

# ---- The package -------------------------------------------------------------------------------
if lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1; then
    pass "lintian finds no error and no warning"; else
    fail "lintian finds no error and no warning"; fi
# Its notes too (it warns about running as root), for the log.
sed 's/^/    lintian: /' "$work/lintian.log"

field() { dpkg-deb -f "$deb" "$1"; }
expect "package: name, version, architecture, section" "vexora $version $arch graphics" \
    "$(field Package) $(field Version) $(field Architecture) $(field Section)"
expect "package: a maintainer with an address" yes \
    "$(field Maintainer | grep -qE '^[^<]+ <[^@ ]+@[^> ]+>$' && echo yes)"
expect "package: a synopsis and an extended description" \
    "fractal landscape generator for the terminal or a window" \
    "$(field Description | head -1)"
[ "$(field Description | wc -l)" -ge 3 ] && pass "package: the description has a body" ||
    fail "package: the description has a body"
depends=$(field Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | sort | tr '\n' ' ')
expect "package: depends on the C library, zlib, libpng, SDL2 and the console fonts" \
    "console-setup-linux libc6 libpng16-16 libsdl2-2.0-0 zlib1g " "$depends"
# dpkg-deb -c: mode owner size date time path [-> target]
content=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {
    sub(/^\.\//, "", $6)
    if ($1 ~ /^l/) print "l", $8, $6, $2; else print "f", $1, $6, $2 }' | sort -k3)
wanted=$(expected_below usr | awk '{
    if ($1 == "f") { $2 = ($2 == 755) ? "-rwxr-xr-x" : "-rw-r--r--" } print $0, "root/root" }')
expect "package: the same files as an install below /usr, owned by root" "$wanted" "$content"
mkdir -p "$work/deb" && dpkg-deb -x "$deb" "$work/deb"
expect "package: the programs are stripped" "2" \
    "$(file "$work/deb/usr/bin/vexorahi" "$work/deb/usr/bin/vexoralo" | grep -c ', stripped')"
# The C++ runtime is inside the programs, libpng and zlib come when a run first writes a PNG or
# reads a font, and SDL2 when a window opens (and with it X11, Wayland and the sound servers): a
# run in the terminal loads only these besides the loader.
expect "package: the programs load the C library at start, libpng and zlib when first needed, SDL2 when a window opens" \
    "libc.so.6 libm.so.6 " \
    "$(for p in vexorahi vexoralo; do readelf -d "$work/deb/usr/bin/$p"; done |
       sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | grep -v '^ld-linux' | sort -u | tr '\n' ' ')"
expect "package: the changelog names this version" "vexora ($version) unstable; urgency=medium" \
    "$(zcat "$work/deb/usr/share/doc/vexora/changelog.gz" | head -1)"
expect "package: the copyright file is machine-readable" \
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
    "$(head -1 "$work/deb/usr/share/doc/vexora/copyright")"

# ---- dpkg -i, run, dpkg -r -----------------------------------------------------------------------
paths=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }')
if [ "$(id -u)" != 0 ]; then
    echo "skipped: dpkg -i and dpkg -r (they need root)"
elif [ "$(dpkg-query -W -f='${db:Status-Status}' vexora 2>/dev/null)" = installed ]; then
    echo "skipped: dpkg -i and dpkg -r (vexora is already installed here; it is left alone)"
else
    if dpkg -i "$deb" >"$work/dpkg.log" 2>&1; then
        installed_by_us=1
        pass "dpkg -i installs the package"
    else
        fail "dpkg -i installs the package"; sed 's/^/    /' "$work/dpkg.log"
    fi
    expect "dpkg: the package is installed" installed \
        "$(dpkg-query -W -f='${db:Status-Status}' vexora 2>&1)"
    expect "dpkg: the installed vexorahi tells its version" "vexorahi $version" \
        "$(/usr/bin/vexorahi --version 2>&1)"
    expect "dpkg: the installed vexorahi ends a key script with its farewell" \
        "$(printf '%s\n' "$(farewell HiRes)" "status 0")" \
        "$(cd "$work" && printf '\033' | /usr/bin/vexorahi; echo "status $?")"
    expect "dpkg: the installed vexoralo saves a picture" \
        "$(printf '%s\n' "$(farewell LoRes)" "status 0" "size 263222")" \
        "$(save_one /usr/bin/vexoralo)"
    # libpng and zlib are loaded when a run first writes a PNG: the package's own dependencies
    # must bring them.
    expect "dpkg: the installed vexoralo writes its terrain's PNGs, libpng and zlib loaded then" \
        "$(printf '%s\n' "status 0" PNG PNG)" "$(terrain_pngs /usr/bin/vexoralo)"
    if grep -rqs '^path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg.d/; then
        echo "skipped: man -w (this system's dpkg leaves manual pages out)"
    else
        # vexoralo's page is a link: man follows it to the one page.
        expect "dpkg: man finds the page under both names" \
            "$(printf '%s\n' /usr/share/man/man1/vexorahi.1.gz /usr/share/man/man1/vexorahi.1.gz)" \
            "$(man -w vexorahi 2>&1; man -w vexoralo 2>&1)"
    fi
    # make install into a PREFIX, then the package built again, then make uninstall: the
    # package's staging must not take the place of the install's list, or uninstall would remove
    # the installed package's files and leave the PREFIX's.
    prefix=$work/prefix
    make_here install PREFIX="$prefix" >"$work/install.log" 2>&1 || cat "$work/install.log"
    expect "make install PREFIX=...: the files listed" \
        "$(expected_below @ | sed 's| @/| |')" "$(listing "$prefix")"
    make_here deb >"$work/deb.log" 2>&1 || cat "$work/deb.log"
    make_here uninstall >"$work/uninstall.log" 2>&1 || cat "$work/uninstall.log"
    expect "make uninstall after make deb empties the PREFIX" "" \
        "$(listing "$prefix"; find "$prefix" -path '*/doc/vexora*')"
    expect "make uninstall after make deb leaves the package's files intact (dpkg -V)" "" \
        "$(dpkg -V vexora 2>&1)"
    expect "make uninstall with nothing installed since says so and removes nothing" \
        "fails" "$(make_here uninstall >/dev/null 2>&1 && echo removes || echo fails)"
    expect "... and the package's files are still intact (dpkg -V)" "" "$(dpkg -V vexora 2>&1)"
    if dpkg -r vexora >"$work/dpkg.log" 2>&1; then
        installed_by_us=0
        pass "dpkg -r removes the package"
    else
        fail "dpkg -r removes the package"; sed 's/^/    /' "$work/dpkg.log"
    fi
    left=$(for p in $paths; do [ -e "$p" ] || [ -L "$p" ] && echo "$p"; done
           [ -e /usr/share/doc/vexora ] && echo /usr/share/doc/vexora)
    expect "dpkg -r leaves none of the package's files" "" "$left"
    expect "dpkg: the package is gone" "" \
        "$(dpkg-query -W -f='${db:Status-Status}' vexora 2>/dev/null | grep -v not-installed)"
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
