#!/usr/bin/env bash
# Playback through a bad network, side by side: Tessivo's player, JackTrip and zita-njbridge,
# each fed the same numbered ramp through the same impairment relay, each playing into a JACK
# dummy server where every output sample is captured and traced back to its input frame.
#
#   bench/peers/run.sh [OUT]          (as root: private network namespaces, real-time threads)
#
# Scenarios: clean, Wi-Fi-like (5 ± 4 ms, 1% loss, 0.5% reordering) and bad Wi-Fi (20 ± 15 ms,
# 3% loss), each at clock offsets 0, +200 and -200 ppm, BENCH_SECONDS each (120); then the
# Wi-Fi-like link at +200 and -200 ppm for BENCH_LONG_SECONDS (600, 0 to skip: Tessivo alone, the
# goal there is its own buffer against the drift, so its host runs exactly that far off the
# device's own server, whose stalls then stop both alike). Prints one table and writes OUT/peers.png (latency and buffer over
# time, glitches marked) and one picture per scenario. OUT defaults to out/peers.
#
# Every system at its best: first, for each link, JackTrip's queue (and, on the lossy links, its
# packet redundancy, -r 1 to 3) and zita-njbridge's buffer are swept (BENCH_TUNE_SECONDS each, 30)
# and each runs at the setting with the lowest latency within 10% of its fewest glitches (a
# stretch that is not the ramp counts one glitch per 20 ms). The settings chosen are printed and
# kept in OUT/settings.txt; BENCH_TUNE_SECONDS=0 takes them from BENCH_PEER_SETTINGS (a
# settings.txt of an earlier run; by default OUT's own), else the peers' own defaults. Tessivo
# asks for the redundant layout, whose packets are a share of the host's block (120 frames here):
# with the frames of the packet before each on the clean link, of the three before each on the
# lossy ones (BENCH_REDUNDANCY, 3; 0 asks for layout 2: 128-frame packets on the clean link, 256
# on the lossy ones, half the packets, so half the losses). After each scenario a "matched"
# Tessivo runs alone with the smallest packets, the same layout and its buffer fixed so that its
# latency p99 comes out at, or just below, the best peer's (the one with the fewest glitches, of
# two as good the quicker): glitches compared at equal latency. bench/peers/redundancy.py says
# what the copies, and a parity per group instead, bring back on these links for their bytes.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build"
out=${1:-$root/out/peers}
seconds=${BENCH_SECONDS:-120}
long=${BENCH_LONG_SECONDS:-600}
tune=${BENCH_TUNE_SECONDS:-30}

if [ "$(id -u)" -ne 0 ]; then
    echo "bench/peers/run.sh needs root (private network namespaces, real-time priorities)" >&2
    exit 1
fi

"$root/scripts/setup.sh" main test
"$root/scripts/build.sh" "$build" -- Tessivo_VST3 tessivo-host tessivo-listen tessivo-probe tessivo-relay > /dev/null

mkdir -p "$out"
settings_from=${BENCH_PEER_SETTINGS:-$out/settings.txt}
previous_settings=$(cat "$settings_from" 2>/dev/null || true)
rm -f "$out"/*.ramp "$out"/*.trace "$out"/*.stats "$out"/*.playback "$out"/*.blocks "$out"/*.log "$out"/matched.txt "$out"/settings.txt
rm -rf "$out/tune"

declare -A links=(
    [clean]="--seed=11"
    [wifi]="--delay=5 --jitter=4 --loss=1 --reorder=0.5 --reorder-delay=10 --seed=11"
    [badwifi]="--delay=20 --jitter=15 --loss=3 --seed=11"
)

# JACK keeps its servers' registry in /dev/shm, where servers that have ended can leave entries
# behind until no new server starts: between scenarios, with no server running, clear it.
clear_jack_registry() {
    if ! pgrep -x jackd > /dev/null && ! pgrep -x jackdmp > /dev/null; then
        rm -rf /dev/shm/jack-shm-registry /dev/shm/jack_sem.* /dev/shm/jack-[0-9]*-* /dev/shm/jack_db-*
    fi
}

# The peers' settings per link: JackTrip "QUEUE:REDUNDANCY" (-q, -r), zita-n2j --buff in ms. Until
# a sweep (or an earlier run's settings.txt) says otherwise, each peer's own defaults.
declare -A jacktrip_setting=([clean]=auto:1 [wifi]=auto:1 [badwifi]=auto:1)
declare -A zita_buff=([clean]=10 [wifi]=10 [badwifi]=10)
redundancy=${BENCH_REDUNDANCY:-3}
declare -A tessivo_quality=([clean]=low [wifi]=low [badwifi]=low)
declare -A tessivo_redundancy=([clean]=$(( redundancy > 0 ? 1 : 0 )) [wifi]=$redundancy [badwifi]=$redundancy)
if [ "$redundancy" = 0 ]; then tessivo_quality[wifi]=normal; tessivo_quality[badwifi]=normal; fi
matched_guess_ms=3      # a fixed buffer's latency p99 above it, as a first guess
matched_within_ms=1     # how close below the peer's p99 the matched run must land

# settings.txt lines: "LINK jacktrip=QUEUE:REDUNDANCY zita=MS"
while read -r link jt zt; do
    [ -n "$link" ] && [ -n "${links[$link]:-}" ] || continue
    jacktrip_setting[$link]=${jt#jacktrip=}
    zita_buff[$link]=${zt#zita=}
done <<< "$previous_settings"

scenario() {   # folder name seconds ppm link systems [environment...]
    local folder=$1 name=$2 secs=$3 ppm=$4 link=$5 systems=$6
    shift 6
    clear_jack_registry
    unshare -n env "$@" xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
        "$root/bench/peers/run-scenario.sh" "$build" "$folder" "$name" "$secs" "$ppm" "${links[$link]}" "$systems" \
        > "$folder/$name.log" 2>&1 || true
}

field() {   # file name
    sed -n "s/.*\b$2=\([^ ]*\).*/\1/p" "$1" 2>/dev/null | head -1
}

# Each peer's quickest setting within 10% of its fewest glitches on the link.
tune_peers() {   # link
    local link=$1 t="$out/tune" best i=0
    mkdir -p "$t"
    local queues=(2 3 4 6 8 12 auto) buffs=(0 2 5 10 20 40 40) redundancies=(1)
    # Redundancy sends each packet again with the next ones: what a lossy link calls for.
    [ "$link" != clean ] && redundancies=(1 2 3)

    # JackTrip and zita-njbridge side by side, a setting of each at a time; zita-njbridge has
    # swept its buffers by the end of JackTrip's first redundancy.
    for r in "${redundancies[@]}"; do
        for j in "${!queues[@]}"; do
            local q=${queues[$j]} systems="jacktrip" z=""
            [ "$r" = 1 ] && { z=${buffs[$j]}; systems="jacktrip zita"; }
            echo "    $link: JackTrip -q $q -r $r${z:+, zita-njbridge --buff $z} ($(date +%H:%M:%S))"
            echo "jacktrip=$q:$r${z:+ zita=$z}" > "$t/$link-s$i.settings"
            scenario "$t" "$link-s$i" "$tune" 0 "$link" "$systems" JACKTRIP_QUEUE="$q" JACKTRIP_REDUNDANCY="$r" ZITA_BUFF="${z:-10}"
            i=$((i + 1))
        done
    done

    # A peer that never played the ramp on the link keeps its setting.
    if best=$(/usr/bin/python3 "$root/bench/peers/report.py" --pick "$t" "$link" jacktrip); then jacktrip_setting[$link]=$best; fi
    if best=$(/usr/bin/python3 "$root/bench/peers/report.py" --pick "$t" "$link" zita); then zita_buff[$link]=$best; fi
}

# The three side by side; then Tessivo alone with its buffer fixed so that its p99 lands on the
# best peer's: the adaptive run tells how its latency sits above its buffer.
run() {   # name seconds ppm link
    local name=$1 secs=$2 ppm=$3 link=$4
    echo "  $name: $secs s at $ppm ppm ($(date +%H:%M:%S))"
    local jt=${jacktrip_setting[$link]}
    local common=(TESSIVO_QUALITY="${tessivo_quality[$link]}" TESSIVO_REDUNDANCY="${tessivo_redundancy[$link]}" JACKTRIP_QUEUE="${jt%%:*}" JACKTRIP_REDUNDANCY="${jt##*:}"
                  ZITA_BUFF="${zita_buff[$link]}")
    scenario "$out" "$name" "$secs" "$ppm" "$link" "tessivo jacktrip zita" "${common[@]}"

    # The matched run: the smallest packets (the least latency), the buffer fixed where the p99
    # lands on the best peer's. A first try at a guess, then the buffer moved by what it missed,
    # up to twice: over a jittery link one run's p99 lands a millisecond or two from the last's.
    local peer buffer p99 try
    peer=$(/usr/bin/python3 "$root/bench/peers/report.py" --best-peer "$out" "$name") || return 0
    buffer=$(/usr/bin/python3 -c "print(round(max(1.0, $peer - $matched_guess_ms), 2))")
    for try in 1 2 3; do
        echo "  $name matched: buffer $buffer ms for a p99 of $peer ms ($(date +%H:%M:%S))"
        scenario "$out" "$name" "$secs" "$ppm" "$link" matched "${common[@]}" TESSIVO_QUALITY=low MATCHED_BUFFER_MS="$buffer"
        p99=$(field "$out/$name-matched.ramp" latency_ms_p99)
        [ -n "$p99" ] || break
        /usr/bin/python3 -c "import sys; sys.exit(0 if $peer - $matched_within_ms <= $p99 <= $peer else 1)" && break
        [ "$try" != 3 ] && buffer=$(/usr/bin/python3 -c "print(round(max(1.0, $buffer + $peer - $p99 - $matched_within_ms / 2), 2))")
    done
    echo "$name $buffer" >> "$out/matched.txt"
}

# Each scenario runs two to four times (side by side, then matched up to three times); the sweep runs
# 7 settings on the clean link and 21 on each lossy one.
scenarios=$(( $(wc -w <<< "${BENCH_LINKS:-clean wifi badwifi}") * $(wc -w <<< "${BENCH_PPMS:-0 200 -200}") ))
sweeps=0
for link in ${BENCH_LINKS:-clean wifi badwifi}; do
    if [ "$link" = clean ]; then sweeps=$((sweeps + 7)); else sweeps=$((sweeps + 21)); fi
done
echo "Playback benchmark: $(( 5 * scenarios * (seconds + 30) / 120 + (tune > 0 ? sweeps * (tune + 30) / 60 : 0) + (long > 0 ? 2 * (long + 30) / 60 : 0) )) minutes or so"

if [ "$tune" -gt 0 ]; then
    echo "Tuning the peers:"
    for link in ${BENCH_LINKS:-clean wifi badwifi}; do tune_peers "$link"; done
fi

for link in clean wifi badwifi; do
    echo "$link jacktrip=${jacktrip_setting[$link]} zita=${zita_buff[$link]}" >> "$out/settings.txt"
done
echo "Peers' settings (JackTrip -q QUEUE:-r REDUNDANCY, zita-n2j --buff ms), kept in $out/settings.txt:"
sed 's/^/    /' "$out/settings.txt"

for link in ${BENCH_LINKS:-clean wifi badwifi}; do
    for ppm in ${BENCH_PPMS:-0 200 -200}; do
        run "$link${ppm/#-/m}" "$seconds" "$ppm" "$link"
    done
done

if [ "$long" -gt 0 ]; then
    for ppm in 200 -200; do
        echo "  wifi${ppm/#-/m}-long: $long s at $ppm ppm, Tessivo alone ($(date +%H:%M:%S))"
        scenario "$out" "wifi${ppm/#-/m}-long" "$long" "$ppm" wifi tessivo TESSIVO_QUALITY="${tessivo_quality[wifi]}" \
            TESSIVO_REDUNDANCY="${tessivo_redundancy[wifi]}" TESSIVO_CLOCK=device
    done
fi

/usr/bin/python3 "$root/bench/peers/report.py" "$out"
