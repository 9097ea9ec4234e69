#!/usr/bin/env bash
# Builds the libraries that Debian ships for Linux only, from Debian's own sources, as static
# MinGW-w64 libraries into a prefix: libpng, libjpeg (libjpeg-turbo) and qrcodegen's C++ library.
# The framework's graphics code uses the system's image libraries in Debian's package. libopus and
# speexdsp, for the browsers' Low quality (Opus, resampled to 48 kHz), linked into the module. And LAME,
# the live stream's MP3 encoder, as a DLL of its own (bin/libmp3lame-0.dll, LGPL): the bundle
# carries it beside the module, which loads it at run time.
#
#   scripts/windows-deps.sh PREFIX
#
# Does nothing when PREFIX already holds a finished build (once per build folder).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
prefix=$(mkdir -p "$1" && cd "$1" && pwd)
stamp="$prefix/.complete"
[ -f "$stamp" ] && [ -f "$prefix/bin/libmp3lame-0.dll" ] && [ -f "$prefix/lib/libopus.a" ] && [ -f "$prefix/lib/libspeexdsp.a" ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

# apt-get source needs source entries. Mirror the Debian entries already configured (whichever
# mirror this machine uses) as deb-src, once.
ensure_deb_src() {
    apt-get source --print-uris libpng1.6 >/dev/null 2>&1 && return 0

    local list=/etc/apt/sources.list.d/tessivo-deb-src
    local added=0
    $sudo rm -f "$list.sources" "$list.list"

    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        local stanzas
        stanzas=$(awk 'BEGIN { RS = ""; ORS = "\n\n" }
                       /(^|\n)Types:[^\n]*deb/ && /(^|\n)URIs:[^\n]*debian/ {
                           sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$f")
        [ -n "$stanzas" ] && { printf '%s' "$stanzas" | $sudo tee -a "$list.sources" >/dev/null; added=1; }
    done

    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        local lines
        lines=$(sed -n 's/^deb \(.*debian.*\)$/deb-src \1/p' "$f")
        [ -n "$lines" ] && { printf '%s\n' "$lines" | $sudo tee -a "$list.list" >/dev/null; added=1; }
    done

    [ "$added" -eq 1 ] || { echo "windows-deps: no Debian apt source found to mirror as deb-src" >&2; exit 1; }
    $sudo apt-get update -qq
}

ensure_deb_src

src="$prefix/src"
rm -rf "$src" && mkdir -p "$src" "$prefix/include" "$prefix/lib/pkgconfig"
cd "$src"

# Downloads and unpacks (patches applied) a source package; prints its folder. The newest
# version first; some mirrors carry no sources for the security suite, so then the release's.
# Where a mirror lacks the Debian part of a package, the upstream tarball that apt fetched and
# checked against the signed index is used as it is.
fetch() {
    local codename
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")

    if { apt-get source -qq "$1" || apt-get source -qq "$1/$codename"; } > "$src/$1.log" 2>&1; then
        find "$src" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -n 1
        return
    fi

    local orig
    orig=$(find "$src" -maxdepth 1 -name "$1_*.orig.tar.*" | head -n 1)
    [ -n "$orig" ] || { cat "$src/$1.log" >&2; exit 1; }
    echo "windows-deps: $1: Debian's patches unavailable on this mirror, building the upstream source" >&2
    mkdir -p "$src/$1-upstream"
    tar xf "$orig" --strip-components=1 -C "$src/$1-upstream"
    echo "$src/$1-upstream"
}

toolchain="$root/cmake/MinGW-w64.cmake"
cmake_cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_INSTALL_PREFIX="$prefix")

# --- libjpeg (libjpeg-turbo), the plain C code without its assembly
jpeg=$(fetch libjpeg-turbo)
cmake -S "$jpeg" -B "$jpeg/build" "${cmake_cross[@]}" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
      -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF > "$jpeg/configure.log" 2>&1 \
    || { cat "$jpeg/configure.log"; exit 1; }
ninja -C "$jpeg/build" jpeg-static > /dev/null
cp "$jpeg/build/libjpeg.a" "$prefix/lib/"
# The framework compiles its loader with JPEG_INTERNALS, which pulls in jpegint.h.
cp "$jpeg/jpeglib.h" "$jpeg/jmorecfg.h" "$jpeg/jerror.h" "$jpeg/jpegint.h" "$prefix/include/"
# The Windows jconfig.h leaves `boolean` to <rpcndr.h> once <windows.h> is in. The framework
# includes jpeglib.h inside its own namespace after <windows.h> and needs the type there, and the
# library itself was compiled with unsigned char, so declare it unconditionally.
sed 's/^#ifndef __RPCNDR_H__.*$/#if 1/' "$jpeg/build/jconfig.h" > "$prefix/include/jconfig.h"
grep -q 'typedef unsigned char boolean;' "$prefix/include/jconfig.h" \
    || { echo "windows-deps: unexpected jconfig.h (no boolean typedef)" >&2; exit 1; }

# --- libpng, against the MinGW zlib
png=$(fetch libpng1.6)
cmake -S "$png" -B "$png/build" "${cmake_cross[@]}" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
      -DPNG_EXECUTABLES=OFF -DPNG_BUILD_ZLIB=OFF > "$png/configure.log" 2>&1 \
    || { cat "$png/configure.log"; exit 1; }
ninja -C "$png/build" png_static > /dev/null
cp "$png/build/libpng16.a" "$prefix/lib/libpng.a"
cp "$png/png.h" "$png/pngconf.h" "$png/build/pnglibconf.h" "$prefix/include/"

# --- qrcodegen's C++ library: one source file
qr=$(fetch qr-code-generator)
mkdir -p "$prefix/include/qrcodegen" "$qr/build"
x86_64-w64-mingw32-g++-posix -std=c++17 -O2 -c "$qr/cpp/qrcodegen.cpp" -o "$qr/build/qrcodegen.o"
x86_64-w64-mingw32-gcc-ar-posix rcs "$prefix/lib/libqrcodegencpp.a" "$qr/build/qrcodegen.o"
cp "$qr/cpp/qrcodegen.hpp" "$prefix/include/qrcodegen/"
cat > "$prefix/lib/pkgconfig/qrcodegencpp.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include/qrcodegen

Name: qrcodegencpp
Description: QR Code generator library (C++), static MinGW-w64 build
Version: $(sed -n 's/^Version: //p' "$src"/qr-code-generator_*.dsc | head -n 1)
Libs: -L\${libdir} -lqrcodegencpp
Cflags: -I\${includedir}
EOF

# --- libopus and speexdsp, static, with their pkg-config files. Opus without the stack protector
# and the fortified string functions, which would need MinGW's libssp as well.
autotools_cross=(--host=x86_64-w64-mingw32 --disable-shared --enable-static --prefix="$prefix"
                 CC=x86_64-w64-mingw32-gcc-posix CFLAGS="-O2 -D_FORTIFY_SOURCE=0")
opus=$(fetch opus)
(cd "$opus" && ./configure "${autotools_cross[@]}" --disable-doc --disable-extra-programs --disable-stack-protector \
     > configure.log 2>&1 && make > make.log 2>&1 && make install > install.log 2>&1) \
    || { tail -n 30 "$opus"/*.log; exit 1; }
speexdsp=$(fetch speexdsp)
(cd "$speexdsp" && { [ -x configure ] || autoreconf -fi > autoreconf.log 2>&1; } && ./configure "${autotools_cross[@]}" \
     --disable-examples > configure.log 2>&1 && make > make.log 2>&1 && make install > install.log 2>&1) \
    || { tail -n 30 "$speexdsp"/*.log; exit 1; }

# --- LAME, a shared library without its command-line program. Its export list names
# lame_init_old, which 3.100 no longer defines.
lame=$(fetch lame)
sed -i '/^lame_init_old$/d' "$lame/include/libmp3lame.sym"
(cd "$lame" && ./configure --host=x86_64-w64-mingw32 --enable-shared --disable-static --disable-frontend \
     --prefix="$lame/install" CC=x86_64-w64-mingw32-gcc-posix > configure.log 2>&1 \
     && make > make.log 2>&1 && make install > install.log 2>&1) \
    || { tail -n 30 "$lame"/*.log; exit 1; }
mkdir -p "$prefix/bin" "$prefix/include/lame"
cp "$lame/install/bin/libmp3lame-0.dll" "$prefix/bin/"
cp "$lame/install/include/lame/lame.h" "$prefix/include/lame/"
cp "$lame/COPYING" "$prefix/bin/libmp3lame-0.LICENSE.txt"   # the LGPL, shipped beside the DLL

rm -rf "$src"
touch "$stamp"
echo "windows-deps: libjpeg, libpng, qrcodegen, libopus, speexdsp and LAME for MinGW-w64 in $prefix"
