#!/usr/bin/env bash
# Installs the Debian packages Tessivo needs (scripts/packages.txt) when any is missing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
missing=()

while read -r package; do
    [ -z "$package" ] && continue
    case "$package" in \#*) continue ;; esac
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done < "$root/scripts/packages.txt"

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
