#!/usr/bin/env bash
# The C++ sources in the framework's style, as .clang-format says (Debian's clang-format).
#
#   scripts/format.sh           formats every source file in place
#   scripts/format.sh --check   changes nothing; lists what is not formatted and fails
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# The sources as checked in; a tree without git (an unpacked archive) by their folders.
if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
    mapfile -t files < <(find bench bridge broadcast cli editor fuzz pairing phonelink plugin programs protocol \
        receiver streaming testkit tests tools update -name '*.cpp' -o -name '*.h' | sort)
fi

if [ "${1:-}" = --check ]; then
    if ! clang-format --dry-run --Werror "${files[@]}" 2> /tmp/tessivo-format.$$; then
        grep -E "^[^ ].*: (error|warning):" /tmp/tessivo-format.$$ | cut -d: -f1 | sort -u | sed 's/^/not formatted: /'
        rm -f /tmp/tessivo-format.$$
        echo "run scripts/format.sh to format them" >&2
        exit 1
    fi
    rm -f /tmp/tessivo-format.$$
    echo "formatting: ${#files[@]} files as .clang-format says"
else
    clang-format -i "${files[@]}"
fi
