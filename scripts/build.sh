#!/usr/bin/env bash
# Configures and builds into a folder: scripts/build.sh FOLDER [cmake options...] [-- targets...]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
folder=$1; shift
options=(); targets=()

while [ $# -gt 0 ]; do
    if [ "$1" = "--" ]; then shift; targets=("$@"); break; fi
    options+=("$1"); shift
done

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

mkdir -p "$folder"
cmake -S "$root" -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" "${options[@]}" > "$folder/configure.log" 2>&1 \
    || { cat "$folder/configure.log"; exit 1; }
ninja -C "$folder" "${targets[@]}"
