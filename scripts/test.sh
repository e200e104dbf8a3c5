#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what is missing, checks the tree's habits (format, licence lines, the order of
# folders), builds with warnings as errors, and runs every test: the suite as built, the
# suite under AddressSanitizer + UndefinedBehaviorSanitizer (with LeakSanitizer), and the
# concurrency tests and the tarnix command under ThreadSanitizer. Ends with one line of what
# ran and passed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

echo "== format, licence lines and the order of folders" >&2
bash scripts/check-tree.sh
summary=("tree checks passed")

jobs=$(nproc)
run_suite() {  # build-dir cmake-args... -- ctest-args...
    local dir=$1; shift
    local cmake_args=() ctest_args=()
    while (($#)) && [[ $1 != -- ]]; do cmake_args+=("$1"); shift; done
    (($#)) && shift
    ctest_args=("$@")
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cmake_args[@]}" >/dev/null
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 900 "${ctest_args[@]}" |
        tee "$dir/ctest.log"
    # ctest's own count: "100% tests passed, 0 tests failed out of N"
    local count
    count=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$dir/ctest.log" | tail -n 1)
    summary+=("${count:-0} tests passed in $dir")
}

echo "== the release build of the quick start, warnings as errors" >&2
# GCC 12 checks overlapping copies only at -O3: the one build whose warnings the suites' builds
# would not show.
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DTARNIX_BUILD_TESTS=OFF >/dev/null
cmake --build build-release -j "$jobs" --target tarnix tarnixer
summary+=("the release build has no warning")

echo "== tests" >&2
run_suite build
echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer" >&2
# intercept_tls_get_addr=0: this compiler's LeakSanitizer can read a stale entry of the dynamic
# TLS of a library loaded with dlopen (seen as "DTLS 9 at 0x000000000fe0-0x0020000020e2") and
# crash in its own tracer at exit; whether it does depends on heap layout (a command run by
# the tests crashed under one checkout's paths and not under another's). Without the
# interception it does not scan such TLS: that can only add false reports (a block held from
# there alone would show as leaked), never hide a leak, and the suite has none.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite build-asan -DTARNIX_SANITIZE=address  # the exactness tests scale their spots down
echo "== concurrency tests under ThreadSanitizer" >&2
TSAN_OPTIONS=halt_on_error=1 run_suite build-tsan -DTARNIX_SANITIZE=thread -DTARNIX_BUILD_CLI=ON -- -L concurrency
bash scripts/tsan-tool.sh build-tsan
summary+=("the tarnix command under ThreadSanitizer raced nowhere")
line=$(printf '%s; ' "${summary[@]}")
echo "test.sh: all passed: ${line%; }"
