#!/usr/bin/env bash
# Builds everything and runs every test, from a fresh Debian 12 machine (as root: the
# end-to-end tests make private network namespaces).
#
#   scripts/test.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
started=$(date +%s)
step() { echo; echo "=== $* ($(( $(date +%s) - started )) s)"; }

"$root/scripts/setup.sh"

step "Build"
"$root/scripts/build.sh" "$root/build"

step "Tests"
(cd "$root/build" && ctest --output-on-failure -j 2 --timeout 600)

step "Concurrency tests under ThreadSanitizer"
"$root/scripts/build.sh" "$root/build-tsan" -DTESSIVO_SANITIZE=thread -- tessivo_unit_tests tessivo_processor_tests
(cd "$root/build-tsan" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --output-on-failure --timeout 600 -R "AudioRing|NetworkThread|StreamingLayouts|DiagnosticLog|Processor\.")

step "Windows: cross build, then the Windows module under Wine"
"$root/scripts/build-windows.sh" "$root/build-win"
"$root/scripts/windows-test.sh" "$root/build-win" "$root/build"

step "All tests passed"
