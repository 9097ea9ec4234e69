#!/usr/bin/env bash
# Cross-builds Tessivo.vst3 and the headless host for 64-bit Windows with Debian's MinGW-w64.
#
#   scripts/build-windows.sh [FOLDER] [-- targets...]     (FOLDER: build-win)
#
# The image libraries and qrcodegen are built for MinGW once per folder (FOLDER/deps).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
folder="$root/build-win"
if [ $# -gt 0 ] && [ "$1" != "--" ]; then folder=$(mkdir -p "$1" && cd "$1" && pwd); shift; fi
[ "${1:-}" = "--" ] && shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(Tessivo_VST3 tessivo-host)

"$root/scripts/setup.sh" main test
started=$(date +%s)
"$root/scripts/windows-deps.sh" "$folder/deps"
deps_done=$(date +%s)

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

cmake -S "$root" -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/MinGW-w64.cmake" -DTESSIVO_WINDOWS_DEPS="$folder/deps" \
      > "$folder/configure.log" 2>&1 || { cat "$folder/configure.log"; exit 1; }
ninja -C "$folder" "${targets[@]}"

echo "Windows build: deps $((deps_done - started)) s, build $(( $(date +%s) - deps_done )) s"
echo "Bundle: $folder/Tessivo_artefacts/Release/VST3/Tessivo.vst3"
