#!/usr/bin/env bash
# The web side's figures in one table: the page in each engine a phone user has (Chromium at a
# phone's size and as a desktop, Firefox ESR, WebKitGTK), playing the plug-in's ramp served by the
# plug-in itself in browser mode, its sound taken where it leaves the browser (a PulseAudio sink of
# the benchmark's own) and traced sample by sample: per engine and route, breaks, and the latency
# from the plug-in's block to the sink (p50, p99, at the start, after the first minute, at the end)
# beside the latency the page shows; a slow phone and TCP stalls in Chromium; the screen-off
# stream's lag behind live and its silences in all three engines; the bridge's CPU per listener.
# As root: it runs in a private network namespace where the page is served from 192.168.137.5
# (not a secure context), under a private X server (the plug-in's window, for the click that
# switches browser mode on, and the browsers), at a raised priority, as a phone gives its
# foreground page the processor.
#
#   bench/web/run.sh [OUT]        BENCH_WEB_SECONDS=600 for each run (about 100 minutes in all)
#                                 BENCH_WEB_RUNS=chromium-phone,firefox,...: the runs, in order
#                                 (SETUP[+slow|+stall|+screenoff|+drift][@plugin|@bridge], see
#                                 bench/web/web-bench.mjs)
#                                 BENCH_WEB_CPU=1: with the bridge's CPU per listener
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(realpath -m "${1:-$root/out/web-bench}")
seconds=${BENCH_WEB_SECONDS:-600}
runs=${BENCH_WEB_RUNS:-}
cpu=$([ "${BENCH_WEB_CPU:-0}" = 1 ] && echo cpu || echo nocpu)
build="$root/build"

"$root/scripts/setup.sh" main test
"$root/scripts/build.sh" "$build" -DTESSIVO_BUILD_TESTS=ON -- Tessivo_VST3 tessivo-host tessivo-bridge tessivo-probe > /dev/null
(cd "$root/tests/bridge" && npm ci --no-audit --no-fund --loglevel=error)
mkdir -p "$out"

export TESSIVO_HOST_PATH="$build/bin/tessivo-host"
export TESSIVO_BRIDGE_PATH="$build/bin/tessivo-bridge"
export TESSIVO_PROBE_PATH="$build/bin/tessivo-probe"
export TESSIVO_BUNDLE_PATH="$build/Tessivo_artefacts/Release/VST3/Tessivo.vst3"

echo "Running the web benchmark (${runs:-every engine and route}: $seconds s of playback each)..."
nice -n -10 "$root/scripts/private-network.sh" --display node "$root/bench/web/web-bench.mjs" "$out" "$seconds" "$runs" "$cpu" > "$out/bench.log" 2>&1 \
    || { tail -n 40 "$out/bench.log"; exit 1; }
python3 "$root/bench/web/web-table.py" "$out/web.json"
