#!/bin/sh
# What a stranger gets out of the built plug-in, and what it leaves a real phone: the headless
# host runs it in real time while tessivo-flood throws wrong codes, then information requests,
# at it for ten seconds each, from one address and from many; then wrong codes again from many
# forged addresses while a phone that scanned the QR code resends its right Hello every 250 ms
# from 3 s into the flood on, and the time it took to pair is printed (none: not within the
# flood's remaining 22 s). Run inside a private network namespace under a private X server
# (bench.sh does, with scripts/private-network.sh --display): the host binds port 49320, reads
# the QR code off its window, and the stranger sends from 127.0.0.2 and up.
#
#   bench/flood.sh HOST BUNDLE FLOOD > lines
set -e
host=$1; bundle=$2; flood=$3

ip link set lo up
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$host" run "$bundle" --realtime --scan-qr --signal=noise > "$log" 2>&1 &
pid=$!

link=""
for _ in $(seq 600); do
    link=$(sed -n 's/^pairing link: \(tessivo:.*\)$/\1/p' "$log")
    [ -n "$link" ] && break
    kill -0 $pid 2> /dev/null || break
    sleep 0.1
done
[ -n "$link" ] || { echo "flood.sh: no pairing link from the host" >&2; cat "$log" >&2; kill $pid 2> /dev/null; exit 1; }

for kind in hello info; do
    for senders in 1 240; do
        "$flood" --kind=$kind --senders=$senders --seconds=10
    done
done

# senders, datagrams a second from each
for f in "5 2.5" "200 2" "1000 5" "100 50"; do
    set -- $f
    "$flood" --kind=hello --senders=$1 --rate=$(awk "BEGIN { print $1 * $2 }") --seconds=25 --phone-link="$link" --phone-after=3
done

kill $pid 2> /dev/null || true
wait $pid 2> /dev/null || true
