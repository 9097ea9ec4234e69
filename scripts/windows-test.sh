#!/usr/bin/env bash
# Runs the Windows build under Wine against the Linux reference phone: the module's export and
# import tables, the host's inspection, streaming over real UDP, the update checker's settings
# file and a second instance's "Port in use!". As root: a private network namespace.
#
#   scripts/windows-test.sh [WINDOWS_BUILD [LINUX_BUILD [gtest options...]]]   (build-win, build)
#
# The Windows folder comes from scripts/build-windows.sh; the Linux folder gives the test program
# and the Linux host that reads the QR code off Wine's screen (both built here if missing).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
win=$(cd "${1:-$root/build-win}" && pwd)
linux=${2:-$root/build}
shift $(( $# < 2 ? $# : 2 ))

[ -f "$linux/build.ninja" ] || "$root/scripts/build.sh" "$linux" -DTESSIVO_BUILD_TESTS=ON -- tessivo_windows_tests tessivo-host
ninja -C "$linux" tessivo_windows_tests tessivo-host > /dev/null

export TESSIVO_WINDOWS_HOST="$win/bin/tessivo-host.exe"
export TESSIVO_WINDOWS_BUNDLE="$win/Tessivo_artefacts/Release/VST3/Tessivo.vst3"
export TESSIVO_OBJDUMP=x86_64-w64-mingw32-objdump

for f in "$TESSIVO_WINDOWS_HOST" "$TESSIVO_WINDOWS_BUNDLE/Contents/x86_64-win/Tessivo.vst3"; do
    [ -f "$f" ] || { echo "windows-test: $f missing: run scripts/build-windows.sh first" >&2; exit 1; }
done

exec "$root/tests/windows/wine-run.sh" "$win/wine-prefix" "$linux/tests/tessivo_windows_tests" "$@"
