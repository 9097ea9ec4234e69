#!/bin/sh
# What a stranger gets out of the built plug-in: the headless host runs it in real time while
# tessivo-flood throws wrong codes, then information requests, at it for ten seconds each, from
# one address and from many. Run inside a private network namespace (bench.sh does): the host
# binds port 49320 and the stranger sends from 127.0.0.2 and up.
#
#   bench/flood.sh HOST BUNDLE FLOOD > lines
set -e
host=$1; bundle=$2; flood=$3

ip link set lo up
"$host" run "$bundle" --realtime --seconds=50 --signal=noise > /dev/null 2>&1 &
pid=$!
sleep 2

for kind in hello info; do
    for senders in 1 240; do
        "$flood" --kind=$kind --senders=$senders --seconds=10
    done
done

kill $pid 2> /dev/null || true
wait $pid 2> /dev/null || true
