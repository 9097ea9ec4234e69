#!/bin/sh
# Runs a command in a private network namespace (loopback up, plus a private-network test
# address on it, so the plug-in has something real to advertise) under a private X server.
# Nothing the command sends can leave this machine. Needs root (CI runs as root).
set -e
exec unshare -n sh -c '
    ip link set lo up
    ip addr add 192.168.137.5/24 dev lo
    exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$@"
' isolated-run "$@"
