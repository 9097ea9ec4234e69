#!/usr/bin/env bash
# The web side's figures in one table: the page in Debian's Chromium playing the plug-in's ramp,
# served by the plug-in itself in browser mode (and, as a second row, by tessivo-bridge): breaks
# of the ramp per ten minutes and latency from the plug-in's block to the page's output (p50,
# p99), and the bridge's CPU per listener. As root: it runs in a private network namespace where
# the page is served from 192.168.137.5 (not a secure context), under a private X server (the
# plug-in's window, for the click that switches browser mode on), at a raised priority, as a phone
# gives its foreground page the processor. The page plays on a desktop, on a slow phone, and
# through TCP stalls (bench/web/web-bench.mjs says how).
#
#   bench/web/run.sh [OUT]        BENCH_WEB_SECONDS=600 for each run (about 45 minutes in all)
#                                 BENCH_WEB_RUNS=desktop,phone,tcp-stall,desktop@bridge: the runs,
#                                 in order (SETTING[@plugin|@bridge], the plug-in unless said)
#                                 BENCH_WEB_CPU=0: without the bridge's CPU per listener
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(realpath -m "${1:-$root/out/web-bench}")
seconds=${BENCH_WEB_SECONDS:-600}
runs=${BENCH_WEB_RUNS:-desktop,phone,tcp-stall,desktop@bridge}
cpu=$([ "${BENCH_WEB_CPU:-1}" = 0 ] && echo nocpu || echo cpu)
build="$root/build"

"$root/scripts/setup.sh" main test
"$root/scripts/build.sh" "$build" -DTESSIVO_BUILD_TESTS=ON -- Tessivo_VST3 tessivo-host tessivo-bridge tessivo-probe > /dev/null
(cd "$root/tests/web" && npm ci --no-audit --no-fund --loglevel=error)
mkdir -p "$out"

export TESSIVO_HOST_PATH="$build/bin/tessivo-host"
export TESSIVO_BRIDGE_PATH="$build/bin/tessivo-bridge"
export TESSIVO_PROBE_PATH="$build/bin/tessivo-probe"
export TESSIVO_BUNDLE_PATH="$build/Tessivo_artefacts/Release/VST3/Tessivo.vst3"

echo "Running the web benchmark ($runs: $seconds s of playback each)..."
nice -n -10 "$root/scripts/private-network.sh" --display node "$root/bench/web/web-bench.mjs" "$out" "$seconds" "$runs" "$cpu" > "$out/bench.log" 2>&1 \
    || { tail -n 40 "$out/bench.log"; exit 1; }
python3 "$root/bench/web/web-table.py" "$out/web.json"
