#!/usr/bin/env bash
# Builds the benchmarks and prints Tessivo's figures side by side in one table:
#
#   scripts/bench.sh
#
# The benchmarks run one after the other, each in a private network namespace (as root), so that
# the figures are not disturbed by anything else on the network; the stranger's flood needs one
# (it binds 49320 and sends from 127.0.0.2 and up), and so does the host with the window open
# (under a private X server), so bench.sh runs as root.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
"$root/scripts/setup.sh" main test
"$root/scripts/build.sh" "$build" -DTESSIVO_BUILD_TESTS=ON -- tessivo_streaming_bench tessivo_editor_bench \
    Tessivo_VST3 tessivo-host tessivo-flood tessivo-phone tessivo-bridge > /dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

run() {
    if [ "$(id -u)" -eq 0 ]; then
        unshare -n sh -c 'ip link set lo up && exec "$@"' run "$@"
    else
        "$@"
    fi
}

host="$build/bin/tessivo-host"
bundle="$build/Tessivo_artefacts/Release/VST3/Tessivo.vst3"

echo "Running the benchmarks (about nineteen minutes)..."
run "$build/bench/tessivo_streaming_bench" --benchmark_format=json --benchmark_out="$out/streaming.json" > /dev/null 2>&1
run "$build/bench/tessivo_editor_bench" --benchmark_format=json --benchmark_out="$out/editor.json" > /dev/null 2>&1
"$root/scripts/private-network.sh" --display "$root/bench/flood.sh" "$host" "$bundle" "$build/bin/tessivo-flood" > "$out/flood.txt"
"$root/scripts/private-network.sh" --display python3 "$root/bench/streaming/wire-latency.py" \
    "$host" "$build/bin/tessivo-phone" "$bundle" "$out/wire.json" > /dev/null
"$root/scripts/private-network.sh" --display python3 "$root/bench/editor/window-cpu.py" \
    "$host" "$build/bin/tessivo-phone" "$bundle" "$out/window.json" > /dev/null
"$root/scripts/private-network.sh" --display python3 "$root/bench/browser/browser-cpu.py" \
    "$host" "$build/bin/tessivo-bridge" "$bundle" "$out/browser.json" > /dev/null
"$root/scripts/private-network.sh" --display python3 "$root/bench/browser/page-bytes.py" \
    "$host" "$bundle" "$out/page-bytes.json" > /dev/null
"$root/scripts/private-network.sh" --display python3 "$root/bench/web-flood.py" \
    "$host" "$bundle" "$build/bin/tessivo-flood" > "$out/web-flood.txt"
python3 "$root/bench/table.py" "$out/streaming.json" "$out/wire.json" "$out/editor.json" "$out/window.json" "$out/browser.json" \
    "$out/page-bytes.json" "$out/flood.txt"
cat "$out/web-flood.txt"
