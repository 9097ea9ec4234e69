#!/usr/bin/env bash
# Sending to a streaming server: the host's CPU, the upload and the delay to a listener, with 1,
# 50 and 200 listeners on a relay, burst on connect off and at Icecast's default (as root: a
# private network namespace under a private X server; about three minutes, or BENCH_SECONDS
# a row).
#
#   bench/broadcast/run.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build"
"$root/scripts/setup.sh" main test
"$root/scripts/build.sh" "$build" -DTESSIVO_BUILD_TESTS=ON -- tessivo_broadcast_bench > /dev/null
exec "$root/scripts/private-network.sh" --display "$build/bench/tessivo_broadcast_bench" "$build/bin/tessivo-host" \
    "$build/Tessivo_artefacts/Release/VST3/Tessivo.vst3" --seconds="${BENCH_SECONDS:-20}"
