#!/bin/sh
# The Windows row of the benchmarks (tools/bench.sh): the application's entry with the
# benchmark's hook (bench_app.exe) against a bare Qt Quick Controls Material window (bench_bare.exe),
# both built with the GUI stage of the MinGW toolchain in build-windows-bench/, deployed together
# with the Qt libraries, plugins and QML modules they need (tools/windows/deploy_qt.py, the
# deployment of tools/windows/gui.sh), and started alternating under Wine on an Xvfb display
# with Qt Quick's software renderer (as gui.sh's smoke test: Wine cannot compile Qt Quick's
# shaders). The launcher takes the clock just before it starts a program; the program prints the
# wall clock of its first frame; the difference is the first frame's time, as on Linux.
#
# No simulated wsl.exe is installed: the first frame comes before any probe answers, and the
# bare window runs none.
#
#   tools/bench/windows.sh      BENCH_RUNS (default 7) runs of each after one unmeasured run
#                               of each; prints "bench app MS" and "bench bare MS" lines
# Exits with status 2, saying so in one line, when the GUI toolchain is not cached.
set -eu

root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
runs=${BENCH_RUNS:-7}
say() { echo "[bench windows] $*"; }
fail() {
    echo "[bench windows] FAILED: $*" >&2
    exit 1
}

if ! prefix=$("$root/tools/windows/toolchain.sh" gui --cached 2>/dev/null); then
    echo "[bench windows] SKIPPED: the GUI toolchain is not cached (build it once with: tools/windows/toolchain.sh gui)"
    exit 2
fi
prefix=$(printf '%s\n' "$prefix" | tail -n 1)
[ -x "$prefix/bin/qt-cmake" ] || fail "the GUI toolchain is not usable: $prefix"
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine || echo wine64)
for tool in Xvfb xdpyinfo "$wine" wineserver x86_64-w64-mingw32-objdump; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (tools/windows/gui.sh installs it)"
done

build="$root/build-windows-bench"
mkdir -p "$build"
launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
command -v ccache >/dev/null 2>&1 || launcher=""
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 6 ] || jobs=6
say "build ($(basename "$prefix"))"
"$prefix/bin/qt-cmake" -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_WERROR=ON \
    -DORVANE_BENCH=ON $launcher -DORVANE_QCORO_INCLUDE_DIR="$prefix/include/qcoro6" \
    >"$build/configure.log" 2>&1 ||
    { tail -n 40 "$build/configure.log" >&2; fail "configure (log: $build/configure.log)"; }
cmake --build "$build" --parallel "$jobs" --target bench_app bench_bare >"$build/build.log" 2>&1 ||
    { tail -n 40 "$build/build.log" >&2; fail "the build (log: $build/build.log)"; }

say "deploy"
deploy="$build/bench-deploy"
rm -rf "$deploy"
mkdir -p "$deploy"
cp "$build/bench_app.exe" "$build/bench_bare.exe" "$deploy/"
python3 "$root/tools/windows/deploy_qt.py" "$deploy" "$prefix" "$root/src" >"$build/deploy.log" 2>&1 ||
    { cat "$build/deploy.log" >&2; fail "the deployment"; }

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;icacls.exe,attrib.exe=n"
export LANG=C.UTF-8 LC_ALL=
export WINEPREFIX="$build/wineprefix"
xvfb=""
finish() {
    wineserver -k 2>/dev/null || true
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
}
trap finish EXIT
for number in $(seq 121 150); do
    [ -e "/tmp/.X$number-lock" ] && continue
    Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    waited=0
    until xdpyinfo -display ":$number" >/dev/null 2>&1 || ! kill -0 "$xvfb" 2>/dev/null; do
        [ "$waited" -lt 20 ] || fail "Xvfb :$number neither answers nor ends within 10 seconds"
        sleep 0.5
        waited=$((waited + 1))
    done
    if kill -0 "$xvfb" 2>/dev/null; then
        export DISPLAY=":$number"
        break
    fi
    xvfb=""
done
[ -n "$xvfb" ] || fail "Xvfb did not start"

say "a fresh Wine prefix on $DISPLAY"
rm -rf "$WINEPREFIX"
"$wine" wineboot --init >/dev/null 2>&1 || true
[ -d "$WINEPREFIX/drive_c/windows/system32" ] || fail "Wine did not create $WINEPREFIX"
# Wine hands no QT_* variable of Linux to Windows programs: the renderer is the simulated PC's
# user environment.
"$wine" reg add 'HKCU\Environment' /v QT_QUICK_BACKEND /d software /f >/dev/null 2>&1 ||
    fail "setting QT_QUICK_BACKEND"
wineserver -w
# One wineserver for all the runs, as on a PC whose Windows is running.
wineserver -p

# first_frame PROGRAM: ms from the launch to the program's first frame (empty when it printed none)
first_frame() {
    t0=$(date +%s%N)
    frame=$(cd "$deploy" && timeout 120 "$wine" "bench_$1.exe" 2>/dev/null |
        tr -d '\r' | awk '$1 == "bench" && $2 == "first-frame-epoch-ms" { print $3 }')
    [ -n "$frame" ] || return 1
    awk -v f="$frame" -v t="$t0" 'BEGIN { printf "%.1f\n", f - t / 1e6 }'
}

say "one unmeasured run of each"
for program in app bare; do
    first_frame "$program" >/dev/null || fail "bench_$program.exe showed no first frame under Wine"
done
say "$runs runs of each, alternating"
i=0
while [ "$i" -lt "$runs" ]; do
    for program in app bare; do
        ms=$(first_frame "$program") || fail "bench_$program.exe showed no first frame under Wine"
        echo "bench $program $ms"
    done
    i=$((i + 1))
done
