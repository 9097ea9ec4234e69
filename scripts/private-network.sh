#!/bin/sh
# Runs a command in a private network namespace of its own: loopback up, with a private-network
# test address on it (192.168.137.5/24) so that the plug-in has a real local address to
# advertise. Nothing the command sends can leave this machine. Needs root.
#
#   scripts/private-network.sh [--display] COMMAND [ARGS...]
#
# --display: under a private X server too, for a window (the plug-in's, a browser's).
set -e
display=""
[ "${1:-}" = "--display" ] && { display=1; shift; }

exec unshare -n sh -c '
    ip link set lo up
    ip addr add 192.168.137.5/24 dev lo
    display=$1; shift
    [ -n "$display" ] && exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$@"
    exec "$@"
' private-network "$display" "$@"
