#!/usr/bin/env bash
# Tessivo's main job, from a fresh Debian 12 machine: install what is missing, build
# Tessivo.vst3, install it into the user's VST3 folder, and run it in the headless host on a
# generated signal in real time while the reference phone pairs (from the QR code in the
# plug-in's window) and receives the stream.
#
#   scripts/main.sh [seconds]        (default 10)
#
# Writes into out/: the window as the host showed it, the received audio, and the logs.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
out="$root/out"
build="$root/build"

"$root/scripts/setup.sh" main
"$root/scripts/build.sh" "$build" -DTESSIVO_BUILD_TESTS=OFF -- Tessivo_VST3 tessivo-host tessivo-phone tessivo-snapshots

host="$build/bin/tessivo-host"
phone="$build/bin/tessivo-phone"
snapshots="$build/bin/tessivo-snapshots"

vst3="$HOME/.vst3"
mkdir -p "$vst3" "$out"
rm -rf "$vst3/Tessivo.vst3"
cp -r "$build/Tessivo_artefacts/Release/VST3/Tessivo.vst3" "$vst3/"
echo "Installed: $vst3/Tessivo.vst3"

# The host shows the plug-in's window on a display: a private one when there is none.
display=()
[ -z "${DISPLAY:-}" ] && display=(xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp")

# The host plays until its input ends: when the phone is done, or when this script ends however
# it ends, so that a slow start never cuts the phone's time short and nothing is left running.
rm -f "$out/host.log" "$out/onsets.log"
input=$(mktemp -u)
mkfifo "$input"
exec 3<> "$input"
"${display[@]}" "$host" run "$vst3/Tessivo.vst3" --realtime --until-input-ends --signal=bursts \
    --scan-qr --screenshot="$out/window.png" --onset-log="$out/onsets.log" < "$input" > "$out/host.log" 2> "$out/plugin.log" 3>&- &
host_pid=$!
rm -f "$input"

for _ in $(seq 1 600); do
    grep -q "^pairing link:" "$out/host.log" 2>/dev/null && break
    kill -0 $host_pid 2>/dev/null || break
    sleep 0.1
done

link=$(sed -n 's/^pairing link: //p' "$out/host.log")
cat "$out/host.log"
[ -n "$link" ] || { echo "The host did not show a pairing link"; exit 1; }

echo
echo "Phone: pairing from the QR code and receiving for $seconds s..."
"$phone" --link="$link" --protocol=2 --quality=normal --seconds="$seconds" \
    --wav="$out/received.wav" --onset-log="$out/onsets.log" --quiet

exec 3>&-
wait $host_pid
echo
tail -n 1 "$out/host.log"
echo "Plug-in log lines (address choice, stream diagnostics): $out/plugin.log"
grep -m 1 "Tessivo local IPv4 candidates" "$out/plugin.log" || true
grep -m 1 "Tessivo stream diag" "$out/plugin.log" || true

# The snapshot tool's own processor logs as the plug-in does: keep that apart.
"$snapshots" "$out/pictures" > "$out/snapshots.log" 2>&1 || { cat "$out/snapshots.log"; exit 1; }
echo "The window as the host showed it: $out/window.png; its states drawn headless: $out/pictures/"
