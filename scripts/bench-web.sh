#!/usr/bin/env bash
# The web bridge's figures in one table: the page in Debian's Chromium playing the plug-in's
# ramp through tessivo-phone --serve-web (latency from the plug-in's block to the page's output,
# p50 and p99; glitches per ten minutes), and the bridge's CPU per listener. As root: it runs in
# a private network namespace where the page is served from 192.168.137.5 (not a secure context),
# at a raised priority, as a phone gives its foreground page the processor.
#
#   scripts/bench-web.sh [OUT]        BENCH_WEB_SECONDS=600 by default (about 13 minutes in all)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/out/web-bench}")
seconds=${BENCH_WEB_SECONDS:-600}
build="$root/build"

"$root/scripts/setup.sh" main test
"$root/scripts/build.sh" "$build" -DTESSIVO_BUILD_TESTS=ON -- Tessivo_VST3 tessivo-host tessivo-phone tessivo-probe > /dev/null
(cd "$root/tests/web" && npm ci --no-audit --no-fund --loglevel=error)
mkdir -p "$out"

export TESSIVO_HOST_PATH="$build/tools/host/tessivo-host_artefacts/Release/tessivo-host"
export TESSIVO_PHONE_PATH="$build/tools/phone/tessivo-phone"
export TESSIVO_PROBE_PATH="$build/tools/probe/tessivo-probe"
export TESSIVO_BUNDLE_PATH="$build/Tessivo_artefacts/Release/VST3/Tessivo.vst3"

echo "Running the web benchmark ($seconds s of playback, a minute of listeners)..."
nice -n -10 "$root/tests/support/isolated-run.sh" node "$root/bench/web/web-bench.mjs" "$out" "$seconds" > "$out/bench.log" 2>&1 \
    || { tail -n 40 "$out/bench.log"; exit 1; }
python3 "$root/bench/web/web-table.py" "$out/web.json"
