#!/bin/sh
# The screens' tests and the UI tests of the Windows build, under Wine (step "tests" of gui.sh):
# builds them with the GUI toolchain, makes the template Wine prefix (the bridge's Windows half
# installed where Windows keeps wsl.exe, powershell.exe, icacls.exe and attrib.exe; Qt's DLLs in
# the system folder; Qt's plugins and QML modules named in the user's environment), starts the
# bridge's Linux half (winsim-bridge) and runs CTest: each test in a copy of the template prefix,
# side by side (tests/windows/run_under_wine.sh).
#
#   screen_tests.sh BUILD QT_PREFIX LINUX_BUILD
#
# LINUX_BUILD is a configured Linux build folder of this repository; its tools/winsim and
# tools/winsim-bridge are brought up to date here.
set -eu

build=$(cd "$1" && pwd)
prefix=$2
linux_build=$(cd "$3" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)

say() { echo "[windows tests] $*"; }
fail() {
    echo "[windows tests] FAILED: $*" >&2
    exit 1
}

tests="tst_welcome_screen tst_setup_screen tst_gridloom_screen tst_clock_notice \
tst_welcome_screen_ui tst_setup_screen_ui tst_gridloom_screen_ui tst_clock_notice_ui \
tst_diagnostics_ui tst_one_at_a_time_ui tst_second_copy_ui"

say "building the tests"
# shellcheck disable=SC2086
cmake --build "$build" --parallel "$jobs" --target winsim_bridge $tests || fail "the Windows build of the tests"
say "building the Linux side of the simulated host in $linux_build"
cmake --build "$linux_build" --parallel "$jobs" --target winsim winsim-bridge ||
    fail "the Linux side of the simulated host"

# The template prefix, made with a HOME of its own; its users' folders hold no link to it.
template="$build/wine-template"
rm -rf "$template" "$build/wine-template-home" "$build/wine-tests"
mkdir -p "$build/wine-template-home"
export WINEPREFIX="$template" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;icacls.exe,attrib.exe=n"
export LANG=C.UTF-8 LC_ALL=
say "making the template prefix"
HOME="$build/wine-template-home" "$wine" wineboot --init >/dev/null 2>&1 || true
system32="$template/drive_c/windows/system32"
[ -d "$system32" ] || fail "Wine did not make $system32"
find "$template/drive_c/users" -type l | while read -r link; do
    rm -f "$link"
    mkdir -p "$link"
done
mkdir -p "$system32/WindowsPowerShell/v1.0"
for tool in wsl icacls attrib orvane-sim-bridge; do
    cp "$build/orvane-sim-bridge.exe" "$system32/$tool.exe"
done
cp "$build/orvane-sim-bridge.exe" "$system32/WindowsPowerShell/v1.0/powershell.exe"
cp "$prefix"/bin/*.dll "$system32/"
# Qt's plugins and QML modules, and Qt's settings for Wine: the software renderer (Wine's shader
# compiler cannot compile Qt Quick's shaders) and Qt's messages on standard error.
windows_path() { printf 'Z:%s' "$1" | tr '/' '\\'; }
for setting in "QT_QUICK_BACKEND=software" "QT_FORCE_STDERR_LOGGING=1" \
    "QT_PLUGIN_PATH=$(windows_path "$prefix/plugins")" "QML_IMPORT_PATH=$(windows_path "$prefix/qml")" \
    "QML2_IMPORT_PATH=$(windows_path "$prefix/qml")"; do
    HOME="$build/wine-template-home" "$wine" reg add 'HKCU\Environment' /v "${setting%%=*}" \
        /d "${setting#*=}" /f >/dev/null 2>&1 || fail "setting ${setting%%=*} in the template prefix"
done
HOME="$build/wine-template-home" wineserver -w
[ -z "$(find "$template/drive_c/users" -type l | head -n 1)" ] ||
    fail "the template's users' folders still hold a link"

# The bridge's Linux half, for every test of this run.
port_file="$build/bridge.port"
rm -f "$port_file"
"$linux_build/tools/winsim-bridge" "$port_file" &
bridge=$!
trap 'kill "$bridge" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
    [ -s "$port_file" ] && break
    sleep 0.1
done
[ -s "$port_file" ] || fail "winsim-bridge did not start"
export ORVANE_BRIDGE_PORT="$(cat "$port_file")"
export ORVANE_LINUX_WINSIM="$linux_build/tools/winsim"
export ORVANE_WINE_TEMPLATE="$template"
unset WINEPREFIX

say "running $(echo $tests | wc -w) tests under Wine, side by side"
# shellcheck disable=SC2086
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" \
    -R "^($(echo $tests | tr ' ' '|'))\$" || fail "the screens' tests under Wine"
