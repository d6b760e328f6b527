#!/bin/sh
# Builds the fuzz targets (tests/fuzz) with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, and runs each for a bounded time on a working copy
# of its seed corpus (build-fuzz/fuzz-corpus/<target>, which keeps what earlier runs found).
#
#   tools/fuzz.sh [--seconds N] [--runs N] [--grow] [TARGET...]
#
# --seconds N: time per target (default 30); --runs N: stop each target after N executions
# instead (the time limit then only guards). Prints each target's execution count and seconds.
# A finding stops the run with libFuzzer's report; its input is kept in build-fuzz/fuzz-findings/.
# --grow: afterwards each target's working corpus is merged into the repository's corpus
# (tests/fuzz/corpus/<target>) with libFuzzer's -merge=1, which keeps every input already there
# and adds, named by the SHA-1 of their content, only the inputs that reach code the others do
# not; commit them, and the normal build's replay tests (fuzz_replay_*) run them from then on.
# Without --grow (as tools/test.sh runs it) the repository stays as it is.
# Without clang's libFuzzer the script says so and ends successfully.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

seconds=30
runs=""
grow=""
while [ $# -gt 0 ]; do
    case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --grow) grow=yes; shift ;;
    *) break ;;
    esac
done

probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n' \
    >"$probe_dir/probe.cpp"
if ! command -v clang++ >/dev/null 2>&1 ||
    ! clang++ -fsanitize=fuzzer "$probe_dir/probe.cpp" -o "$probe_dir/probe" 2>/dev/null; then
    echo "fuzz: clang++ with libFuzzer is not available; fuzz targets skipped"
    exit 0
fi

launcher=""
if command -v ccache >/dev/null 2>&1; then
    launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
fi
if [ ! -f build-fuzz/CMakeCache.txt ]; then
    cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ $launcher \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_FUZZ=ON -DORVANE_WERROR=ON >/dev/null
fi
cmake --build build-fuzz --target fuzzers --parallel "$(nproc 2>/dev/null || echo 2)"

if [ $# -eq 0 ]; then
    set -- $(cd tests/fuzz/corpus && ls)
fi

findings="$root/build-fuzz/fuzz-findings"
mkdir -p "$findings"
status=0
for target in "$@"; do
    corpus="$root/build-fuzz/fuzz-corpus/$target"
    mkdir -p "$corpus"
    cp -n "tests/fuzz/corpus/$target"/* "$corpus"/ 2>/dev/null || true
    limit="-max_total_time=$seconds"
    if [ -n "$runs" ]; then
        limit="-runs=$runs"
    fi
    log="$root/build-fuzz/fuzz-$target.log"
    if (cd "$findings" && ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
        UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
        "$root/build-fuzz/tests/fuzz/$target" $limit -timeout=20 -rss_limit_mb=4096 \
        -artifact_prefix="$findings/$target-" "$corpus" >"$log" 2>&1); then
        count=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1 executions in \2 s/p' "$log")
        if [ -n "$grow" ]; then
            kept="$root/tests/fuzz/corpus/$target"
            mkdir -p "$kept"
            before=$(ls "$kept" | wc -l)
            merge_log="$root/build-fuzz/fuzz-$target-merge.log"
            if ! (cd "$findings" && ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
                UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
                "$root/build-fuzz/tests/fuzz/$target" -merge=1 -timeout=20 -rss_limit_mb=4096 \
                "$kept" "$corpus" >"$merge_log" 2>&1); then
                echo "fuzz: $target: merging into tests/fuzz/corpus failed (log: $merge_log)"
                status=1
                continue
            fi
            count="$count, $(($(ls "$kept" | wc -l) - before)) new inputs in tests/fuzz/corpus/$target"
        fi
        echo "fuzz: $target: $count"
    else
        echo "fuzz: $target: FINDING (log: $log, input in $findings)"
        grep -A3 -E "PROPERTY FAILED|ERROR: (AddressSanitizer|libFuzzer)|runtime error" "$log" | head -20
        status=1
    fi
done
exit $status
