#!/usr/bin/env bash
# Makes the two files users install, into dist/:
#
#   Tessivo-<version>-win64-setup.exe   Windows: Tessivo.vst3 into %CommonProgramFiles%\VST3
#   tessivo_<version>_amd64.deb         Debian: Tessivo.vst3 into /usr/lib/vst3
#
#   scripts/package.sh [LINUX_BUILD [WINDOWS_BUILD]]       (build, build-win)
#
# Builds what is missing on the way: the Linux bundle as scripts/build.sh does, the Windows one as
# scripts/build-windows.sh does. The version is the project's own (project() in CMakeLists.txt).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
linux=${1:-$root/build}
win=${2:-$root/build-win}
dist="$root/dist"

"$root/scripts/setup.sh" main test
"$root/scripts/build.sh" "$linux" -- Tessivo_Deb
"$root/scripts/build-windows.sh" "$win" -- Tessivo_Installer

# Each build folder names the files its package targets made.
. "$linux/packages.env"
. "$win/packages.env"

mkdir -p "$dist"
rm -f "$dist"/Tessivo-*-win64-setup.exe "$dist"/tessivo_*.deb
cp "$TESSIVO_INSTALLER" "$TESSIVO_DEB" "$dist/"

echo
echo "Packages in $dist:"
ls -l "$dist/$(basename "$TESSIVO_INSTALLER")" "$dist/$(basename "$TESSIVO_DEB")"
