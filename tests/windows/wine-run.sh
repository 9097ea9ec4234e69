#!/bin/sh
# Runs a command with Wine ready for it, inside a private network namespace (loopback up, plus a
# private-network test address on it) under a private X server, so nothing leaves the machine.
#
#   tests/windows/wine-run.sh WINEPREFIX command...
#
# Wine's server creates the sockets of every Windows program, so it must start inside the
# namespace: a server left over for this prefix is stopped first, and this run's is stopped at
# the end. The prefix is made on first use. Needs root (CI runs as root).
set -e
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

case "${TESSIVO_WINE_STAGE:-}" in
"")
    [ -x "$wine" ] || { echo "wine-run: $wine missing (Debian package wine64)" >&2; exit 1; }
    WINEPREFIX=$(mkdir -p "$1" && cd "$1" && pwd); shift
    export WINEPREFIX WINEARCH=win64 WINEDEBUG=-all
    # No Mono or Gecko installers: nothing here uses .NET or the HTML engine.
    export WINEDLLOVERRIDES="mscoree=;mshtml="
    "$wineserver" -k 2>/dev/null || true
    TESSIVO_WINE_STAGE=display exec "$(dirname "$0")/../../scripts/private-network.sh" --display "$0" "$@"
    ;;
display)
    unset TESSIVO_WINE_STAGE
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        "$wine" wineboot --init > "$WINEPREFIX.wineboot.log" 2>&1 || true
        "$wineserver" -w
    fi
    # Without a window manager, Wine waits seconds for one whenever a managed window closes.
    if ! grep -q '"Managed"="N"' "$WINEPREFIX/user.reg" 2>/dev/null; then
        "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f > /dev/null 2>&1 || true
        "$wineserver" -w
    fi
    status=0
    "$@" || status=$?
    "$wineserver" -k 2>/dev/null || true
    exit $status
    ;;
esac
