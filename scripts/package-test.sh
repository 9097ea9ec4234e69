#!/usr/bin/env bash
# Installs the packages for real and checks what users get (as root):
#   - the Windows installer, silently under Wine in a private prefix made fresh for the run, in a
#     private network namespace (tests/windows/wine-run.sh): the bundle in the common VST3 folder
#     loads in the Windows host, the list of programs shows it, the silent uninstaller removes it
#     all, and a second run upgrades in place; then, installed so, the Windows plug-in serves its
#     mix to Chromium on the Linux side in browser mode, every sample traced;
#   - the Debian package on this machine with dpkg: the bundle in /usr/lib/vst3 loads in the
#     Linux host, dpkg -r leaves nothing behind, and it upgrades an older package. One run at a
#     time on this machine (a lock), and the package is removed again however the run ends.
#
#   scripts/package-test.sh [LINUX_BUILD [WINDOWS_BUILD [gtest options...]]]   (build, build-win)
#
# The build folders are scripts/package.sh's; the packages are remade there if out of date, with
# the same bundles under a lower version beside them to upgrade from.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
linux=$(cd "${1:-$root/build}" && pwd)
win=$(cd "${2:-$root/build-win}" && pwd)
shift $(( $# < 2 ? $# : 2 ))

started=$(date +%s)
ninja -C "$linux" Tessivo_Deb Tessivo_Deb_Older tessivo_package_tests tessivo-host tessivo-probe > "$linux/package-test.log" \
    || { cat "$linux/package-test.log"; exit 1; }
ninja -C "$win" Tessivo_Installer Tessivo_Installer_Older tessivo-host > "$win/package-test.log" \
    || { cat "$win/package-test.log"; exit 1; }

set -a
. "$linux/packages.env"
. "$win/packages.env"
TESSIVO_WINDOWS_HOST="$win/bin/tessivo-host.exe"
TESSIVO_WINDOWS_BUNDLE="$win/Tessivo_artefacts/Release/VST3/Tessivo.vst3"
set +a
tests="$linux/tests/tessivo_package_tests"
echo "Packages made in $(( $(date +%s) - started )) s: $(basename "$TESSIVO_INSTALLER") $(basename "$TESSIVO_DEB")"

echo "Windows installer under Wine"
prefix="$win/wine-prefix-packages"
rm -rf "$prefix"
"$root/tests/windows/wine-run.sh" "$prefix" "$tests" --gtest_filter='WindowsInstaller.*' "$@"

echo "Phone browsers served by the installed Windows plug-in, under Wine"
[ -d "$root/tests/bridge/node_modules" ] || (cd "$root/tests/bridge" && npm ci --no-audit --no-fund --loglevel=error)
TESSIVO_HOST_PATH="$linux/bin/tessivo-host" TESSIVO_PROBE_PATH="$linux/bin/tessivo-probe" TESSIVO_OUT="$root/out" \
    "$root/tests/windows/wine-run.sh" "$prefix" node --test "$root/tests/bridge/windows.test.mjs"

echo "Debian package with dpkg on this machine"
exec 9> /run/lock/tessivo-package-test.lock
flock 9

# dpkg refuses to run while apt or another dpkg holds its own lock: wait for it.
remove_package() {
    dpkg-query -W -f='${Status}' tessivo 2>/dev/null | grep -q "ok installed" || return 0
    for _ in $(seq 1 150); do
        dpkg -r tessivo > /dev/null 2>&1 && return 0
        sleep 2
    done
    echo "package-test: could not remove the package tessivo" >&2
    return 1
}

if dpkg-query -W -f='${Status}' tessivo 2>/dev/null | grep -q "ok installed"; then
    echo "package-test: removing the tessivo package left installed on this machine"
    remove_package
fi
trap remove_package EXIT
trap 'exit 1' INT TERM HUP
"$root/scripts/private-network.sh" --display "$tests" --gtest_filter='DebianPackage.*' "$@"

echo "Package tests: $(( $(date +%s) - started )) s"
