#!/usr/bin/env bash
# Installs the Debian packages that are missing from the named lists (scripts/packages-LIST.txt):
#
#   scripts/setup.sh main         what the main job needs
#   scripts/setup.sh main test    and what the tests need on top
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -gt 0 ] || set -- main
missing=()

for list in "$@"; do
    while read -r package; do
        [ -z "$package" ] && continue
        case "$package" in \#*) continue ;; esac
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done < "$root/scripts/packages-$list.txt"
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
