#!/usr/bin/env bash
# Playback through a bad network, side by side: Tessivo's player, JackTrip and zita-njbridge,
# each fed the same numbered ramp through the same impairment relay, each playing into a JACK
# dummy server where every output sample is captured and traced back to its input frame.
#
#   scripts/bench-peers.sh [OUT]          (as root: private network namespaces, real-time threads)
#
# Scenarios: clean, Wi-Fi-like (5 ± 4 ms, 1% loss, 0.5% reordering) and bad Wi-Fi (20 ± 15 ms,
# 3% loss), each at clock offsets 0, +200 and -200 ppm, BENCH_SECONDS each (120); then the
# Wi-Fi-like link at +200 and -200 ppm for BENCH_LONG_SECONDS (600, 0 to skip). Prints one table
# and writes OUT/peers.png (latency and buffer over time, glitches marked) and one picture per
# scenario. OUT defaults to out/peers.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
out=${1:-$root/out/peers}
seconds=${BENCH_SECONDS:-120}
long=${BENCH_LONG_SECONDS:-600}

if [ "$(id -u)" -ne 0 ]; then
    echo "bench-peers.sh needs root (private network namespaces, real-time priorities)" >&2
    exit 1
fi

"$root/scripts/setup.sh" main test
"$root/scripts/build.sh" "$build" -- Tessivo_VST3 tessivo-host tessivo-phone tessivo-probe tessivo-relay > /dev/null

mkdir -p "$out"
rm -f "$out"/*.ramp "$out"/*.trace "$out"/*.stats "$out"/*.playback "$out"/*.blocks "$out"/*.log

declare -A links=(
    [clean]="--seed=11"
    [wifi]="--delay=5 --jitter=4 --loss=1 --reorder=0.5 --reorder-delay=10 --seed=11"
    [badwifi]="--delay=20 --jitter=15 --loss=3 --seed=11"
)

# JACK keeps its servers' registry in /dev/shm, where servers that have ended can leave entries
# behind until no new server starts: between scenarios, with no server running, clear it.
clear_jack_registry() {
    if ! pgrep -x jackd > /dev/null && ! pgrep -x jackdmp > /dev/null; then
        rm -f /dev/shm/jack-shm-registry /dev/shm/jack_sem.* /dev/shm/jack-[0-9]*-* /dev/shm/jack_db-*
    fi
}

scenario() {   # name seconds ppm link
    clear_jack_registry
    echo "  $1: $2 s at $3 ppm ($(date +%H:%M:%S))"
    unshare -n xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
        "$root/bench/peers/run-scenario.sh" "$build" "$out" "$1" "$2" "$3" "$4" > "$out/$1.log" 2>&1 || true
}

echo "Playback benchmark: $(( 9 * (seconds + 30) / 60 + (long > 0 ? 2 * (long + 30) / 60 : 0) )) minutes or so"

for link in ${BENCH_LINKS:-clean wifi badwifi}; do
    for ppm in ${BENCH_PPMS:-0 200 -200}; do
        scenario "$link${ppm/#-/m}" "$seconds" "$ppm" "${links[$link]}"
    done
done

if [ "$long" -gt 0 ]; then
    scenario wifi200-long "$long" 200 "${links[wifi]}"
    scenario wifim200-long "$long" -200 "${links[wifi]}"
fi

/usr/bin/python3 "$root/scripts/bench-peers-report.py" "$out"
