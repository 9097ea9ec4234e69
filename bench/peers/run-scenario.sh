#!/usr/bin/env bash
# One scenario of the playback benchmark, inside a private network namespace (run it through
# unshare -n, as bench/peers/run.sh does): the same numbered ramp through the same impaired
# link to a JACK dummy server's "speaker", for Tessivo and, side by side, JackTrip and
# zita-njbridge, each between two JACK dummy servers. Every system's output is captured and
# analysed sample by sample.
#
#   run-scenario.sh BUILD OUT NAME SECONDS PPM "RELAY OPTIONS" [SYSTEMS]
#
# SYSTEMS: any of tessivo, matched (Tessivo with its buffer fixed at MATCHED_BUFFER_MS), jacktrip,
# zita. Settings: TESSIVO_QUALITY (low or normal: 128 or 256 frames a packet), TESSIVO_REDUNDANCY
# (the redundant layout's copies of earlier packets in each one, 0 for none), TESSIVO_CLOCK
# (own: the host on a server of its own, as the peers' senders are; device: on the player's
# server, run exactly ppm off the device's clock), JACKTRIP_QUEUE
# (-q: packets, or auto), JACKTRIP_REDUNDANCY (-r: copies of each packet, 1), ZITA_BUFF (zita-n2j --buff, ms). Writes OUT/NAME-SYSTEM.{ramp,trace,...}.
set -uo pipefail

build=$1; out=$2; name=$3; seconds=$4; ppm=$5; link=$6; systems=${7:-"tessivo jacktrip zita"}
root=$(cd "$(dirname "$0")/../.." && pwd)
host=$build/bin/tessivo-host
bundle=$build/Tessivo_artefacts/Release/VST3/Tessivo.vst3
listen=$build/bin/tessivo-listen
probe=$build/bin/tessivo-probe
relay=$build/bin/tessivo-relay
export JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1

ip link set lo up
ip addr add 192.168.137.5/24 dev lo 2>/dev/null || true

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; }
trap cleanup EXIT

# The same period and pace on every server: 240 frames at 48 kHz is exactly 5 ms.
jack_server() {   # name [rate]
    # Servers that start at the same moment can stall each other: one at a time.
    exec 9> "$out/.jack-start.lock"
    flock 9
    jackd -n "$1" -R -P 70 -d dummy -r "${2:-48000}" -p 240 > "$out/$name-$1.jackd.log" 2>&1 9>&- &
    pids+=($!)

    for _ in $(seq 300); do
        JACK_DEFAULT_SERVER=$1 timeout 5 jack_lsp > /dev/null 2>&1 && { flock -u 9; exec 9>&-; return 0; }
        sleep 0.1
    done

    flock -u 9
    exec 9>&-
    echo "JACK server $1 did not start" >&2
    return 1
}

wait_port() {   # server port
    for _ in $(seq 100); do
        JACK_DEFAULT_SERVER=$1 jack_lsp 2>/dev/null | grep -qx "$2" && return 0
        sleep 0.1
    done
    echo "no port $2 on $1" >&2
    return 1
}

# Clock offsets: Tessivo's host runs ppm off its source server's cycles. A JACK dummy server
# cannot be told to run off its clock, so the peers' source server declares a sample rate that
# far off instead (48000 * (1 + ppm)); the capture is analysed against the nominal 48000.
source_rate=$(python3 -c "print(round(48000 * (1 + $ppm / 1e6)))")
capture_seconds=$((seconds + 6))

run_tessivo() {   # [label buffer-ms]
    local label=${1:-tessivo} buffer=${2:-0}
    local a=ts${label:0:1}A$$ b=ts${label:0:1}B$$
    # Like the peers', the sender's clock is a server of its own, with stalls of its own; or,
    # with TESSIVO_CLOCK=device, the cycles of the device's own server, so that the offset is
    # exactly the one asked for and a stall stops sender and device alike.
    if [ "${TESSIVO_CLOCK:-own}" = device ]; then
        a=$b
        jack_server $b || return 1
    else
        jack_server $a && jack_server $b || return 1
    fi
    "$host" run "$bundle" --realtime --clock-from-jack=$a --signal=ramp --block=240 --drift-ppm="$ppm" --seconds=$((seconds + 20)) \
        --block-log="$out/$name-$label.blocks" --scan-qr > "$out/$name-$label.host.log" 2>&1 &
    local h=$!; pids+=($h)
    for _ in $(seq 150); do grep -q "pairing link:" "$out/$name-$label.host.log" && break; sleep 0.1; done
    # Like a DAW with real-time rights: the host's threads (the plug-in's network thread too)
    # run real-time as the peers' senders do; round-robin, so that none can starve another, and
    # the audio thread keeps its own higher priority.
    for t in /proc/$h/task/*; do
        chrt -p "${t##*/}" | grep -q SCHED_OTHER && chrt -r -p 50 "${t##*/}" 2>/dev/null
    done
    local link_text session token
    link_text=$(grep "pairing link:" "$out/$name-$label.host.log" | sed 's/.*pairing link: *//')
    session=$(echo "$link_text" | sed 's/.*session=\([0-9]*\).*/\1/')
    token=$(echo "$link_text" | sed 's/.*token=\([0-9a-f]*\).*/\1/')
    chrt -f 60 "$relay" --listen=41000 --to=192.168.137.5:49320 $link > "$out/$name-$label.relay.log" 2>&1 &
    pids+=($!)
    "$probe" capture --server=$b --client=capture --connect=tessivo-listen:out_1 --seconds=$capture_seconds \
        --source-log="$out/$name-$label.blocks" --trace="$out/$name-$label.trace" ${KEEP_CAPTURE:+--out="$out/$name-$label.cap"} > "$out/$name-$label.ramp" 2>&1 &
    local c=$!
    JACK_DEFAULT_SERVER=$b chrt -f 60 "$listen" --host=127.0.0.1 --port=41000 --code="$token" --session="$session" \
        --protocol=2 --quality="${TESSIVO_QUALITY:-normal}" --redundancy="${TESSIVO_REDUNDANCY:-0}" --buffer-ms="$buffer" --seconds=$((seconds + 4)) --quiet \
        --stats-log="$out/$name-$label.stats" > "$out/$name-$label.playback" 2>&1
    wait $c
}

run_matched() {
    run_tessivo matched "${MATCHED_BUFFER_MS:?the matched run needs MATCHED_BUFFER_MS}"
}

run_jacktrip() {
    local a=jtA$$ b=jtB$$
    jack_server $a $source_rate && jack_server $b || return 1
    "$probe" play --server=$a --seconds=$((seconds + 20)) --block-log="$out/$name-jacktrip.blocks" > /dev/null 2>&1 &
    pids+=($!)
    # JackTrip answers to its peer's address at a fixed port: the relay sends from that port.
    chrt -f 60 "$relay" --listen=42000 --to=127.0.0.1:4464 --from-port=42001 $link > "$out/$name-jacktrip.relay.log" 2>&1 &
    pids+=($!)
    JACK_DEFAULT_SERVER=$a jacktrip -s -n 2 -b ${JT_BITS:-24} -q "${JACKTRIP_QUEUE:-auto}" -r "${JACKTRIP_REDUNDANCY:-1}" -D -J jtsend -B 4464 -P 42001 --udprt > "$out/$name-jacktrip.server.log" 2>&1 &
    pids+=($!)
    JACK_DEFAULT_SERVER=$b jacktrip -c 127.0.0.1 -n 2 -b ${JT_BITS:-24} -q "${JACKTRIP_QUEUE:-auto}" -r "${JACKTRIP_REDUNDANCY:-1}" -D -J jtrecv -B 4465 -P 42000 --udprt ${JT_EXTRA:-} > "$out/$name-jacktrip.client.log" 2>&1 &
    pids+=($!)
    wait_port $a tessivo-ramp:out_1 && wait_port $a jtsend:send_1 && wait_port $b jtrecv:receive_1 || return 1
    JACK_DEFAULT_SERVER=$a jack_connect tessivo-ramp:out_1 jtsend:send_1
    JACK_DEFAULT_SERVER=$a jack_connect tessivo-ramp:out_2 jtsend:send_2
    "$probe" capture --server=$b --client=capture --connect=jtrecv:receive_1 --seconds=$capture_seconds \
        --source-log="$out/$name-jacktrip.blocks" --trace="$out/$name-jacktrip.trace" ${KEEP_CAPTURE:+--out="$out/$name-jacktrip.cap"} > "$out/$name-jacktrip.ramp" 2>&1
}

run_zita() {
    local a=zjA$$ b=zjB$$
    jack_server $a $source_rate && jack_server $b || return 1
    "$probe" play --server=$a --seconds=$((seconds + 20)) --block-log="$out/$name-zita.blocks" > /dev/null 2>&1 &
    pids+=($!)
    chrt -f 60 "$relay" --listen=43000 --to=127.0.0.1:43001 $link > "$out/$name-zita.relay.log" 2>&1 &
    pids+=($!)
    JACK_DEFAULT_SERVER=$a zita-j2n --float --mtu 9000 --chan 2 127.0.0.1 43000 > "$out/$name-zita.j2n.log" 2>&1 &
    pids+=($!)
    JACK_DEFAULT_SERVER=$b zita-n2j --chan 1,2 --buff "${ZITA_BUFF:-10}" 127.0.0.1 43001 > "$out/$name-zita.n2j.log" 2>&1 &
    pids+=($!)
    wait_port $a tessivo-ramp:out_1 && wait_port $a zita-j2n:in_1 && wait_port $b zita-n2j:out_1 || return 1
    JACK_DEFAULT_SERVER=$a jack_connect tessivo-ramp:out_1 zita-j2n:in_1
    JACK_DEFAULT_SERVER=$a jack_connect tessivo-ramp:out_2 zita-j2n:in_2
    "$probe" capture --server=$b --client=capture --connect=zita-n2j:out_1 --seconds=$capture_seconds \
        --source-log="$out/$name-zita.blocks" --trace="$out/$name-zita.trace" ${KEEP_CAPTURE:+--out="$out/$name-zita.cap"} > "$out/$name-zita.ramp" 2>&1
}

# Whether the system's output was the ramp for at least half the run.
played() {   # system
    local played_seconds
    played_seconds=$(sed -n 's/^ramp: seconds=\([0-9]*\).*/\1/p' "$out/$name-$1.ramp" 2>/dev/null | tail -n 1)
    [ -n "$played_seconds" ] && [ "$played_seconds" -ge $((seconds / 2)) ]
}

# A system whose set-up failed (JACK now and then refuses a client while six servers start and
# stop side by side) gets one more try, which still runs beside most of the others' time.
run_system() {   # system
    ( trap cleanup EXIT; "run_$1" )
    if ! played "$1"; then
        echo "$1 played nothing: once more" >&2
        ( trap cleanup EXIT; "run_$1" )
    fi
}

# The three run side by side, in the same time, through relays with the same settings and seed.
run_pids=()
for s in $systems; do
    run_system "$s" &
    run_pids+=($!)
done

for p in "${run_pids[@]}"; do wait "$p"; done
