#!/usr/bin/env bash
# Builds the benchmarks and prints Tessivo's figures side by side in one table:
#
#   scripts/bench.sh
#
# Every benchmark binds UDP port 49320, so they run one after the other, in a private network
# namespace when root (nothing else on the machine may hold the port meanwhile). The host's CPU
# with the window open runs the built bundle in the headless host under a private X server, in a
# private network namespace, so it needs root.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
"$root/scripts/setup.sh" main test
"$root/scripts/build.sh" "$build" -DTESSIVO_BUILD_TESTS=ON -- tessivo_streaming_bench tessivo_editor_bench \
    Tessivo_VST3 tessivo-host tessivo-phone > /dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

run() {
    if [ "$(id -u)" -eq 0 ]; then
        unshare -n sh -c 'ip link set lo up && exec "$@"' run "$@"
    else
        "$@"
    fi
}

echo "Running the benchmarks (about six minutes)..."
run "$build/bench/tessivo_streaming_bench" --benchmark_format=json --benchmark_out="$out/streaming.json" > /dev/null 2>&1
run "$build/bench/tessivo_editor_bench" --benchmark_format=json --benchmark_out="$out/editor.json" > /dev/null 2>&1
results=("$out/streaming.json" "$out/editor.json")

if [ "$(id -u)" -eq 0 ]; then
    "$root/tests/support/isolated-run.sh" python3 "$root/bench/editor/window-cpu.py" \
        "$build/tools/host/tessivo-host_artefacts/Release/tessivo-host" "$build/tools/phone/tessivo-phone" \
        "$build/Tessivo_artefacts/Release/VST3/Tessivo.vst3" "$out/window.json" > /dev/null
    results+=("$out/window.json")
fi

python3 "$root/scripts/bench-table.py" "${results[@]}"
