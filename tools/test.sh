#!/bin/sh
# Builds the application and runs the whole test suite: a normal build (warnings are errors), a
# build with AddressSanitizer and UndefinedBehaviorSanitizer, in which any report fails the run,
# the fuzz targets for a few seconds each (under a minute in all; clang's libFuzzer),
# the Windows build of the layers below the screens, tested under Wine (tools/windows/test.sh;
# its cross toolchain is built once per machine and cached), and the Windows program with its
# installer, tested under Wine (tools/windows/gui.sh --if-cached: run when the GUI toolchain is
# cached, otherwise one line says it was skipped). Each test stage ends in CTest's summary or
# in "passed"; every stage's heading says how long the run has taken so far.
# Before building, it checks that every C++ file is clang-formatted. (qmllint is not run: with
# Debian's Qt 6.4 the QtQuick module ships no type descriptions, so it cannot resolve even a
# Rectangle and reports well over a thousand false warnings.)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/tools/deps.sh"

jobs=$(nproc 2>/dev/null || echo 2)
started=$(date +%s)
elapsed() { echo "($(($(date +%s) - started)) s so far)"; }
# Compiler cache: a run after an earlier one on the same machine rebuilds only what changed.
launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
command -v ccache >/dev/null 2>&1 || launcher=""

# CTest runs one test per core; a test that only waits out real seconds runs beside them (see
# orvane_add_test in tests/CMakeLists.txt).
resources="$root/build/ctest-resources.json"
mkdir -p "$root/build"
printf '{"version": {"major": 1, "minor": 0}, "local": [{"cpu": [{"id": "cores", "slots": %s}]}]}\n' \
    "$jobs" >"$resources"
run_tests() {
    ctest --test-dir "$1" --output-on-failure --parallel "$((jobs + 1))" --resource-spec-file "$resources"
}

echo "== Formatting (clang-format) == $(elapsed)"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
echo "Every C++ file is formatted."

echo "== Build and test == $(elapsed)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_WERROR=ON $launcher
cmake --build build --parallel "$jobs"
run_tests build

echo "== Build and test with AddressSanitizer and UndefinedBehaviorSanitizer == $(elapsed)"
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=ON -DORVANE_WERROR=ON \
    $launcher
cmake --build build-sanitize --parallel "$jobs"
(
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
    run_tests build-sanitize
)

echo "== Fuzz targets, briefly (tools/fuzz.sh runs them longer) == $(elapsed)"
"$root/tools/fuzz.sh" --seconds 5

echo "== Windows build, tested under Wine == $(elapsed)"
# (its replays on the Linux side use this run's build of the simulated host)
ORVANE_LINUX_WINSIM="$root/build/tools/winsim" "$root/tools/windows/test.sh"

echo "== The Windows program and its installer, tested under Wine == $(elapsed)"
ORVANE_LINUX_BUILD="$root/build" "$root/tools/windows/gui.sh" --if-cached
echo "== All stages passed == $(elapsed)"
