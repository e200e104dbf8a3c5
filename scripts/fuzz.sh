#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the libFuzzer harnesses with clang and runs one of them for a given time.
#
#   bash scripts/fuzz.sh NAME SECONDS [libFuzzer options...]
#   bash scripts/fuzz.sh --build NAME...      (only builds the harnesses)
#
# NAME is a harness with a fuzz/NAME_fuzzer.cpp (mesh, load, obj, import, uv). The run starts
# from fuzz/corpus/NAME (read only) and keeps what it finds new in build-fuzz/corpus/NAME; a
# crashing input is written to build-fuzz/crashes/NAME/. Copy each one into fuzz/regressions/NAME/ so that the test
# suite replays it (tests/fuzz_regressions_test.cpp). Every module folder and the stand-in
# are built with coverage, AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
usage="usage: fuzz.sh NAME SECONDS [libFuzzer options...] | fuzz.sh --build NAME..."
known() {
    [[ -f fuzz/$1_fuzzer.cpp ]] && return
    echo "fuzz.sh: unknown fuzzer '$1' (no fuzz/$1_fuzzer.cpp)" >&2
    exit 2
}
dir=${TARNIX_FUZZ_BUILD_DIR:-build-fuzz}
build() {  # NAME...
    local targets=() name
    for name in "$@"; do known "$name"; targets+=("${name}_fuzzer"); done
    CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTARNIX_BUILD_FUZZERS=ON -DTARNIX_BUILD_TESTS=OFF -DTARNIX_BUILD_CLI=OFF \
        -DTARNIX_SANITIZE=address -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
    cmake --build "$dir" -j "${TARNIX_FUZZ_JOBS:-6}" --target "${targets[@]}"
}
if [[ ${1:-} == --build ]]; then
    shift
    (($#)) || { echo "$usage" >&2; exit 2; }
    build "$@"
    exit 0
fi
name=${1:?$usage}
seconds=${2:?$usage}
shift 2
build "$name"

# The import harness forks a child per input, which it may only do with one thread running:
# libFuzzer's memory watch is a second thread, so it is off there (the child has limits of
# its own).
flags=()
[[ $name == import ]] && flags=(-rss_limit_mb=0)
mkdir -p "$dir/corpus/$name" "$dir/crashes/$name"
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=1 \
    "$dir/fuzz/${name}_fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$dir/crashes/$name/" "${flags[@]}" "$@" "$dir/corpus/$name" "fuzz/corpus/$name"
