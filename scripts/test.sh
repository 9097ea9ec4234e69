#!/usr/bin/env bash
# Builds everything and runs every test, from a fresh Debian 12 machine (as root: the
# end-to-end tests make private network namespaces).
#
#   scripts/test.sh
#
# Stages: the sources' formatting; the main command, run for a few seconds; the build and the
# whole suite; a ten-minute soak, which runs in the background while the rest builds; the
# concurrency tests under ThreadSanitizer; the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, with the fuzzers run for a bounded time, its heavy real-time tests
# once the soak is over; the Windows module cross-built and run under Wine; the Windows installer
# and the Debian package made and installed for real.
#
# Every run of a part of the suite (by label) fails when it finds no test, so that a test renamed
# or a list no longer included can't leave a stage passing with nothing run.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
started=$(date +%s)
step() { echo; echo "=== $* ($(( $(date +%s) - started )) s)"; }
fuzz_seconds=${TESSIVO_FUZZ_SECONDS:-60}

"$root/scripts/setup.sh" main test

step "Formatting"
"$root/scripts/format.sh" --check

# The main command from this clean state, for a few seconds, so it can't break unseen. In a
# private network namespace: the window's update check must not leave the machine.
step "Main command"
"$root/scripts/private-network.sh" "$root/scripts/main.sh" 5

step "Build"
"$root/scripts/build.sh" "$root/build" -DTESSIVO_BUILD_TESTS=ON
# The browser test's driver, exactly as tests/bridge/package-lock.json pins it.
(cd "$root/tests/bridge" && npm ci --no-audit --no-fund --loglevel=error)

step "Tests"
(cd "$root/build" && ctest --output-on-failure --no-tests=error -j 2 --timeout 600 -LE soak)

step "Soak: ten minutes of streaming, in the background"
(cd "$root/build" && ctest --output-on-failure --no-tests=error --timeout 1200 -L soak > "$root/build/soak.log" 2>&1) &
soak=$!
trap 'kill $soak 2>/dev/null || true' EXIT

# The builds below make way for the soak's real-time streaming.
build() { nice -n 15 "$root/scripts/build.sh" "$@"; }

step "Concurrency tests under ThreadSanitizer"
# tessivo_tsan_tests: every executable whose tests carry the label tsan (tests/*/Tests.cmake).
build "$root/build-tsan" -DTESSIVO_SANITIZE=thread -- tessivo_tsan_tests
(cd "$root/build-tsan" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --output-on-failure --no-tests=error --timeout 600 -L tsan)

step "Everything under AddressSanitizer and UndefinedBehaviorSanitizer but the heavy real-time tests, and the fuzzers"
CC=clang CXX=clang++ build "$root/build-asan" -DTESSIVO_SANITIZE=address -DTESSIVO_FUZZ=ON
asan() {
    (cd "$root/build-asan" && ASAN_OPTIONS="detect_leaks=1 abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1" \
        ctest --output-on-failure --no-tests=error --timeout 900 "$@")
}
asan -j 2 -LE "soak|heavy"

for fuzzer in tessivo_datagram_fuzzer:datagram tessivo_update_document_fuzzer:update tessivo_web_request_fuzzer:web; do
    name=${fuzzer%%:*}; corpus=${fuzzer##*:}
    work=$(mktemp -d)
    cp "$root/fuzz/corpus/$corpus"/* "$work/"
    echo "$name: fuzzing for $fuzz_seconds s"
    if ! "$root/build-asan/fuzz/$name" -max_total_time="$fuzz_seconds" -max_len=4096 -print_final_stats=1 \
            -artifact_prefix="$root/build-asan/" "$work" > "$root/build-asan/$name.log" 2>&1; then
        tail -n 60 "$root/build-asan/$name.log"
        exit 1
    fi
    grep -E "stat::number_of_executed_units|stat::new_units_added" "$root/build-asan/$name.log"
    rm -rf "$work"
done

# The soak streams in real time: the heavy real-time tests wait until it is over.
step "Soak result"
trap - EXIT
if ! wait $soak; then
    cat "$root/build/soak.log"
    exit 1
fi
grep -E "soak:|tests passed" "$root/build/soak.log"

step "The heavy real-time tests under AddressSanitizer and UndefinedBehaviorSanitizer"
asan -L heavy -LE soak

step "Windows: cross build, then the Windows module under Wine"
nice -n 15 "$root/scripts/build-windows.sh" "$root/build-win"
"$root/scripts/windows-test.sh" "$root/build-win" "$root/build"

step "Packages: the Windows installer and the Debian package, made and installed for real"
nice -n 15 "$root/scripts/package.sh" "$root/build" "$root/build-win"
"$root/scripts/package-test.sh" "$root/build" "$root/build-win"

step "All tests passed"
