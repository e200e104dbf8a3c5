#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs every fuzz harness at once for a given time, each in libFuzzer's fork mode on its
# share of the cores, and prints per harness the executions, executions per second, the
# coverage (cov: edges, ft: features) and the findings.
#
#   bash scripts/fuzz-campaign.sh SECONDS [CORES [NAME[=JOBS]...]]
#
# The harnesses are those named, else every one with a fuzz/NAME_fuzzer.cpp. A harness
# named with =JOBS runs that many fork jobs; the others share what is left of CORES
# (default: every core) evenly, at least one job each. Slow harnesses can so be given more
# of the machine than fast ones. Each run starts from fuzz/corpus/NAME (read only)
# and grows build-fuzz/corpus/NAME; it stops at its first crash or leak
# (-ignore_crashes=0). Every finding is copied into fuzz/regressions/NAME/, which the test
# suite replays (tests/fuzz_regressions_test.cpp). Run logs: build-fuzz/campaign/NAME.log.
set -euo pipefail
cd "$(dirname "$0")/.."
usage="usage: fuzz-campaign.sh SECONDS [CORES [NAME[=JOBS]...]]"
seconds=${1:?$usage}
cores=${2:-$(nproc)}
shift $(($# < 2 ? $# : 2))
[[ $seconds =~ ^[0-9]+$ && $cores =~ ^[0-9]+$ ]] || { echo "$usage" >&2; exit 2; }
declare -A jobs_of=()
names=()
if (($#)); then
    for arg in "$@"; do
        name=${arg%%=*}
        [[ -f fuzz/${name}_fuzzer.cpp ]] || { echo "fuzz-campaign.sh: no fuzz/${name}_fuzzer.cpp" >&2; exit 2; }
        names+=("$name")
        if [[ $arg == *=* ]]; then
            [[ ${arg#*=} =~ ^[1-9][0-9]*$ ]] || { echo "$usage" >&2; exit 2; }
            jobs_of[$name]=${arg#*=}
        fi
    done
else
    mapfile -t names < <(for f in fuzz/*_fuzzer.cpp; do basename "$f" _fuzzer.cpp; done)
fi
((${#names[@]})) || { echo "fuzz-campaign.sh: no fuzz/*_fuzzer.cpp" >&2; exit 2; }
left=$cores
shared=0
for name in "${names[@]}"; do
    if [[ -n ${jobs_of[$name]:-} ]]; then left=$((left - jobs_of[$name])); else shared=$((shared + 1)); fi
done
for name in "${names[@]}"; do
    if [[ -z ${jobs_of[$name]:-} ]]; then
        jobs_of[$name]=$((shared > 0 && left / shared >= 1 ? left / shared : 1))
    fi
done

dir=${TARNIX_FUZZ_BUILD_DIR:-build-fuzz}
bash scripts/fuzz.sh --build "${names[@]}"
root=$PWD
mkdir -p "$dir/campaign"
pids=()
for name in "${names[@]}"; do
    mkdir -p "$dir/corpus/$name" "$dir/crashes/$name" "$dir/campaign/$name"
    # The import harness forks a child per input, which it may only do with one thread
    # running: libFuzzer's memory watch is a second thread, so it is off there.
    flags=()
    [[ $name == import ]] && flags=(-rss_limit_mb=0)
    # Fork mode writes its job logs into the working directory: one per harness.
    (cd "$dir/campaign/$name" &&
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=1 \
            "$root/$dir/fuzz/${name}_fuzzer" -fork="${jobs_of[$name]}" -ignore_crashes=0 "${flags[@]}" \
            -max_total_time="$seconds" -artifact_prefix="$root/$dir/crashes/$name/" \
            "$root/$dir/corpus/$name" "$root/fuzz/corpus/$name" \
            >"$root/$dir/campaign/$name.log" 2>&1) &
    pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

# The last status line of a fork run: #EXECS: cov: N ft: N corp: N exec/s N (the recent
# rate; the table shows the average) oom/timeout/crash: a/b/c time: Ns ...
printf '%-8s %5s %12s %7s %8s %7s %7s %s\n' harness jobs executions seconds exec/s cov ft findings
for name in "${names[@]}"; do
    line=$(grep -E '^#[0-9]+: cov:' "$dir/campaign/$name.log" | tail -1 || true)
    execs=$(sed -nE 's/^#([0-9]+):.*/\1/p' <<<"$line")
    field() { sed -nE "s|.* $1 ([^ ]+).*|\\1|p" <<<"$line"; }
    found=0
    for f in "$dir/crashes/$name"/*; do
        [[ -f $f ]] || continue
        mkdir -p "fuzz/regressions/$name"
        cp -n "$f" "fuzz/regressions/$name/"
        found=$((found + 1))
    done
    time=$(field time:)
    time=${time%s}
    printf '%-8s %5s %12s %7s %8s %7s %7s %s\n' "$name" "${jobs_of[$name]}" "${execs:-0}" "${time:-0}" \
        "$(((${execs:-0}) / (${time:-0} > 0 ? ${time:-0} : 1)))" "$(field cov:)" "$(field ft:)" \
        "$found (oom/timeout/crash $(field oom/timeout/crash:))"
done
if ((status != 0)); then
    echo "fuzz-campaign.sh: a harness stopped at a finding; see $dir/campaign/*.log" >&2
fi
exit "$status"
