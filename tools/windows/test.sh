#!/bin/sh
# Builds the layers below the screens for Windows (MinGW-w64 cross build with the toolchain of
# tools/windows/toolchain.sh) and runs their tests under Wine against the Windows side of the
# simulated host, installed in a private Wine prefix where the application looks for the real
# tools. What the Windows side received is then replayed on the Linux side: the wsl tails in real
# bash, the features launches in the Linux side's simulated PowerShell: the Linux build of winsim
# named by ORVANE_LINUX_WINSIM (tools/test.sh names its own build's), else one built here in
# build-windows-host/. Ends in CTest's summary. Run by tools/test.sh; runs alone as well:
#
#   tools/windows/test.sh
set -eu

root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)

prefix=$("$root/tools/windows/toolchain.sh" | tail -n 1)
[ -x "$prefix/bin/qt-cmake" ] || { echo "The Windows toolchain is not usable: $prefix" >&2; exit 1; }

build="$root/build-windows"
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)

launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
command -v ccache >/dev/null 2>&1 || launcher=""

linux_winsim=${ORVANE_LINUX_WINSIM:-}
if [ -z "$linux_winsim" ]; then
    echo "== The Linux side of the simulated host, for the replays =="
    host_build="$root/build-windows-host"
    mkdir -p "$host_build"
    cmake -S . -B "$host_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DORVANE_WERROR=ON $launcher >"$host_build/configure.log" 2>&1 ||
        { cat "$host_build/configure.log" >&2; exit 1; }
    cmake --build "$host_build" --parallel "$jobs" --target winsim
    linux_winsim="$host_build/tools/winsim"
fi
[ -x "$linux_winsim" ] || { echo "No Linux build of winsim at $linux_winsim" >&2; exit 1; }

echo "== Windows build (MinGW-w64, Qt $(basename "$prefix")) =="
mkdir -p "$build"
configure_log="$build/configure.log"
"$prefix/bin/qt-cmake" -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORVANE_CORE_ONLY=ON -DORVANE_WERROR=ON $launcher \
    -DORVANE_QCORO_INCLUDE_DIR="$prefix/include/qcoro6" \
    -DORVANE_LINUX_WINSIM="$linux_winsim" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" >"$configure_log" 2>&1 ||
    { cat "$configure_log" >&2; exit 1; }
cmake --build "$build" --parallel "$jobs"

# A private Wine prefix with the simulated tools where Windows keeps the real ones.
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
# The simulated icacls and attrib, not the ones built into Wine.
export WINEDLLOVERRIDES="mscoree,mshtml=;icacls.exe,attrib.exe=n"
# Wine takes its ANSI code page from the locale: 1252, as on western Windows.
export LANG=C.UTF-8 LC_ALL=
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Creating the Wine prefix $WINEPREFIX"
    "$wine" wineboot --init >/dev/null 2>&1 || true
fi
system32="$WINEPREFIX/drive_c/windows/system32"
[ -d "$system32" ] || { echo "Wine did not create $system32" >&2; exit 1; }
mkdir -p "$system32/WindowsPowerShell/v1.0"
for tool in wsl icacls attrib; do
    cp "$build/winsim.exe" "$system32/$tool.exe"
done
cp "$build/winsim.exe" "$system32/WindowsPowerShell/v1.0/powershell.exe"
# Qt's and the MinGW runtime's DLLs, for the simulated tools and the tests.
cp "$prefix"/bin/*.dll "$system32/"

echo "== Windows tests under Wine =="
ctest --test-dir "$build" --output-on-failure
