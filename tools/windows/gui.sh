#!/bin/sh
# The Windows program: builds the whole application for Windows with the GUI stage of the
# toolchain (tools/windows/toolchain.sh gui), deploys it with exactly the Qt libraries, plugins
# and QML modules it needs, proves the deployment under Wine, and builds and tests the installer.
#
#   tools/windows/gui.sh              everything; builds the GUI toolchain first if it is not
#                                     cached (about 70 minutes on 2 idle cores)
#   tools/windows/gui.sh --if-cached  the same when the GUI toolchain is cached; otherwise says in
#                                     one line that the GUI stage was skipped (the CI's choice)
#
# Steps, each with a heading:
#   1. build      build-windows-gui/: the application and the Windows side of the simulated host
#   2. deploy     build-windows-gui/deploy/Orvane Gridloom Setup/: the program, the Qt libraries
#                 its files import (read from the files themselves), the platform and image
#                 plugins, the QML modules that qmlimportscanner finds in its QML, the stripped
#                 MinGW runtime and the licence texts; then every DLL that a deployed file imports
#                 must lie beside the program or be Windows' own (deployed_imports.py)
#   3. smoke      under Wine in Xvfb (QT_QUICK_BACKEND=software: Wine's shader compiler cannot
#                 compile Qt Quick's shaders; real Windows keeps the default renderer), in a Wine
#                 prefix made afresh whose Windows folders hold no library of the deployment,
#                 against the Windows side of the simulated host as a fresh PC: the window
#                 appears, the welcome screen's probes reach the simulated wsl.exe, its "Setup"
#                 button shows (a screenshot is saved), and "Setup" reaches the simulated
#                 powershell.exe with the features step; each step waits for what it expects,
#                 within a bound
#   4. screens    the same prefix and host: the screens' walk (tools/windows/screens_walk.cpp)
#                 from a copy of the deployment, its simulated PCs' answers and expected commands
#                 in tools/windows/screens_answers.json, opens the welcome screen, the set-up
#                 wizard (its elevation prompt declined), the control panel, its price dialog,
#                 the backup through Windows' own folder picker, start at logon (the Startup
#                 folder), Support's e-mail through the shell (a simulated mail program
#                 registered for "mailto"), the Diagnostics screen with Copy and Save; then the
#                 welcome screen on each kind of PC (WSL without the node client, the node-client
#                 probe failing in wsl, installed, mirrored networking), the wizard on a fresh PC
#                 up to its restart notice and, after the restart, through its five steps to the
#                 control panel, the node's start (connected) and its update. It saves a picture
#                 of each, checks the commands of the set-up, the start and the update in the
#                 order they ran, and fails on any message of Qt's of a module, plugin or QML
#                 file not loaded (ORVANE_WINDOWS_LEAVE_OUT=QtQuick/Dialogs shows it failing)
#   5. installer  OrvaneGridloomSetup-<version>-x64.exe (NSIS, 64-bit stub); the program, the
#                 uninstaller and the installer signed (tools/windows/sign.sh: the certificate
#                 that ORVANE_SIGN_PFX and ORVANE_SIGN_PASSWORD name, else a throwaway
#                 self-signed one made here) and each signature checked; the test's installers
#   6. install    in a fresh Wine prefix: an earlier version (made with the installer as 0.1.0
#                 shipped it, with files this version no longer ships) installed into a folder
#                 of the user's choice, then, while its program runs, this installer run
#                 silently (the program closed, exactly this version's files in that folder,
#                 this version registered, the user's files kept); a repair; an older version
#                 refused (exit code 3); a copy that does not close (exit code 2, nothing
#                 changed); the smoke test from the install folder; and a silent uninstall while
#                 the program runs that leaves nothing behind but the user's logs
#   7. tests      the screens' tests and the UI tests built for Windows, run under Wine side by
#                 side against the Linux build of the simulated host through the bridge, each in a
#                 Wine prefix and on a display of its own (tools/windows/screen_tests.sh); the
#                 Linux build is ORVANE_LINUX_BUILD's (tools/test.sh names its own), else one made
#                 here in build-windows-host/
#
# ORVANE_WINDOWS_SCREENSHOT names where the welcome screen's screenshot goes (default:
# build-windows-gui/windows-welcome.png; tools/screenshots.sh names docs/screenshots/ for it).
set -eu

root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)

say() { echo "[windows gui] $*"; }
fail() {
    echo "[windows gui] FAILED: $*" >&2
    exit 1
}

# The toolchain script's last line names the toolchain; its status says whether there is one (no
# pipe, so that the status is the script's own).
if [ "${1:-}" = "--if-cached" ]; then
    if ! prefix=$("$root/tools/windows/toolchain.sh" gui --cached 2>/dev/null); then
        echo "== Windows program: SKIPPED (the GUI toolchain is not cached; build it once with: tools/windows/toolchain.sh gui) =="
        exit 0
    fi
else
    prefix=$("$root/tools/windows/toolchain.sh" gui) || fail "the GUI toolchain"
fi
prefix=$(printf '%s\n' "$prefix" | tail -n 1)
[ -x "$prefix/bin/qt-cmake" ] || fail "the GUI toolchain is not usable: $prefix"

packages="nsis osslsigncode openssl xvfb x11-apps x11-utils xdotool imagemagick python3 wine64 binutils-mingw-w64-x86-64"
missing=""
for package in $packages; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing="$missing $package"
done
if [ -n "$missing" ]; then
    say "installing:$missing"
    [ "$(id -u)" -eq 0 ] || fail "run as root (or with sudo) to install the packages above"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >/dev/null || fail "apt-get update"
    # shellcheck disable=SC2086
    apt-get install -y -qq $missing >/dev/null || fail "apt-get install$missing"
fi

build="$root/build-windows-gui"
version=$(sed -n 's/^project(OrvaneGridloomSetup VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || fail "no version in CMakeLists.txt"
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
objdump=x86_64-w64-mingw32-objdump
strip=x86_64-w64-mingw32-strip

# ---------------------------------------------------------------------------------------------
echo "== Windows program: build (MinGW-w64, $(basename "$prefix")) =="
mkdir -p "$build"
launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
command -v ccache >/dev/null 2>&1 || launcher=""
"$prefix/bin/qt-cmake" -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_WERROR=ON \
    $launcher -DORVANE_QCORO_INCLUDE_DIR="$prefix/include/qcoro6" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$root/tests/windows/run_under_wine.sh" >"$build/configure.log" 2>&1 ||
    { tail -n 40 "$build/configure.log" >&2; fail "configure (log: $build/configure.log)"; }
cmake --build "$build" --parallel "$jobs" --target orvane-gridloom-setup orvane-gridloom \
    winsim_win orvane-gridloom-screens-walk ||
    fail "the Windows build of the application"

# ---------------------------------------------------------------------------------------------
echo "== Windows program: deploy =="
deploy="$build/deploy/Orvane Gridloom Setup"
rm -rf "$build/deploy"
mkdir -p "$deploy"
cp "$build/orvane-gridloom-setup.exe" "$deploy/"
# The command line for scripts, beside the program (Qt Core only: its libraries are deployed).
cp "$build/orvane-gridloom.exe" "$deploy/"
cp "$root/packaging/windows/orvane-gridloom-setup.ico" "$build/deploy/"

# Qt beside the program (tools/windows/deploy_qt.py, which the benchmarks' Windows row shares): the
# QML modules that qmlimportscanner finds in the application's QML and those they import (a
# module's folder without the folders of other modules inside it, which are copied only when
# imported); the Windows platform plugin and the image format of the icons (SVG); qt.conf; every
# DLL that the program, the plugins or the QML modules name, found among Qt's and the MinGW
# runtime's (the rest are Windows' own), until nothing new is named; all of it stripped.
python3 "$root/tools/windows/deploy_qt.py" "$deploy" "$prefix" "$root/src" QtQuick.Dialogs \
    >"$build/deploy.log" 2>&1 || { cat "$build/deploy.log" >&2; fail "deploying Qt beside the program"; }
while IFS= read -r line; do say "$line"; done <"$build/deploy.log"

# ---------------------------------------------------------------------------------------------
# Signing: with the certificate that ORVANE_SIGN_PFX and ORVANE_SIGN_PASSWORD name (a release),
# else with a throwaway self-signed one made now, which proves the signatures intact (its chain
# is trusted by nobody). The program now, the uninstaller and the installer as makensis writes
# them; each signature is checked (verify_signature) where it lands.
if [ -n "${ORVANE_SIGN_PFX:-}" ]; then
    say "signing with $ORVANE_SIGN_PFX"
    set --
else
    certificate="$build/throwaway-certificate"
    rm -rf "$certificate"
    mkdir -p "$certificate"
    ORVANE_SIGN_PASSWORD=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
    export ORVANE_SIGN_PASSWORD
    openssl req -x509 -newkey rsa:3072 -nodes -sha256 -days 2 \
        -subj "/CN=Orvane Gridloom Setup throwaway test signature" \
        -addext "extendedKeyUsage=codeSigning" \
        -keyout "$certificate/key.pem" -out "$certificate/certificate.pem" >"$certificate/log" 2>&1 &&
        openssl pkcs12 -export -inkey "$certificate/key.pem" -in "$certificate/certificate.pem" \
            -out "$certificate/certificate.pfx" -passout env:ORVANE_SIGN_PASSWORD >>"$certificate/log" 2>&1 ||
        { cat "$certificate/log" >&2; fail "making the throwaway certificate"; }
    rm -f "$certificate/key.pem"
    export ORVANE_SIGN_PFX="$certificate/certificate.pfx"
    say "signing with a throwaway self-signed certificate ($ORVANE_SIGN_PFX)"
    # Its own certificate is the only trusted root of the check.
    set -- -CAfile "$certificate/certificate.pem"
fi
verify_options="$*"
# verify_signature FILE: the file's Authenticode signature is intact and made by the certificate.
verify_signature() {
    # shellcheck disable=SC2086
    osslsigncode verify $verify_options -in "$1" >"$build/verify.log" 2>&1 ||
        { cat "$build/verify.log" >&2; fail "the signature of $1"; }
    grep -q '^Signature verification: ok' "$build/verify.log" || fail "the signature of $1 is not intact"
}
"$root/tools/windows/sign.sh" "$deploy/orvane-gridloom-setup.exe" || fail "signing the program"
verify_signature "$deploy/orvane-gridloom-setup.exe"
"$root/tools/windows/sign.sh" "$deploy/orvane-gridloom.exe" || fail "signing the command line"
verify_signature "$deploy/orvane-gridloom.exe"
# The check fails for a file changed after signing.
cp "$deploy/orvane-gridloom-setup.exe" "$build/tampered.exe"
printf 'X' | dd of="$build/tampered.exe" bs=1 seek=4096 conv=notrunc 2>/dev/null
# shellcheck disable=SC2086
if osslsigncode verify $verify_options -in "$build/tampered.exe" >/dev/null 2>&1; then
    fail "osslsigncode verify passed a program changed after signing"
fi
rm -f "$build/tampered.exe"
say "the program is signed; a copy changed after signing fails the check"

mkdir -p "$deploy/licenses"
cp "$root/packaging/windows/licenses/THIRD-PARTY-NOTICES.txt" "$deploy/licenses/"
cp /usr/share/common-licenses/LGPL-3 "$deploy/licenses/LGPL-3.txt"
cp /usr/share/common-licenses/GPL-3 "$deploy/licenses/GPL-3.txt"
cp "$root/src/components/icons/LICENSE-material-symbols" "$deploy/licenses/Apache-2.0-material-symbols.txt"
cp /usr/share/doc/qcoro-qt6-dev/copyright "$deploy/licenses/QCoro-MIT.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$deploy/licenses/GCC-runtime-copyright.txt"
cp /usr/share/doc/mingw-w64-common/copyright "$deploy/licenses/mingw-w64-copyright.txt"
say "deployed: $(du -sh "$deploy" | cut -f 1) in $(find "$deploy" -type f | wc -l) files"
# Windows looks for the program's DLLs, and for those of its plugins and QML modules, beside the
# program and in its system folders: nothing else may stand in for a DLL left out.
imports=$(python3 "$root/tools/windows/deployed_imports.py" "$deploy" "$objdump") ||
    fail "a DLL that the deployed files import is not deployed (named above)"
say "imports: $imports"

# ---------------------------------------------------------------------------------------------
# The smoke test: smoke PREFIX PROGRAM_FOLDER NAME

# A Linux path as Wine's programs see it: drive Z with backslashes.
windows_path() {
    # shellcheck disable=SC1003
    printf '%s' "$1" | tr '/' '\\'
}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;icacls.exe,attrib.exe=n"
export LANG=C.UTF-8 LC_ALL=
display=""
xvfb=""
prefixes=""
# wait_until SECONDS COMMAND...: runs the command once a second until it succeeds; fails when it
# has not within SECONDS.
wait_until() {
    limit=$1
    shift
    waited=0
    until "$@"; do
        [ "$waited" -lt "$limit" ] || return 1
        sleep 1
        waited=$((waited + 1))
    done
}
# settle PREFIX: waits up to 30 seconds for the prefix's Wine processes to end; ends those left.
# (A program closed while a console child of it ran has once left the child's headless
# conhost.exe running under Wine, which kept `wineserver -w` waiting for ever.)
settle() {
    if ! WINEPREFIX=$1 timeout 30 wineserver -w 2>/dev/null; then
        say "Wine processes of $1 still ran after 30 s: ended"
        for pid in $(pgrep -f '[.]exe' || true); do
            tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$1" &&
                ps -o pid=,args= -p "$pid" | sed 's/^/    /'
        done
        WINEPREFIX=$1 wineserver -k 2>/dev/null || true
    fi
}
# Xvfb answers on its display, or has ended (the display was taken after all).
xvfb_settled() {
    xdpyinfo -display ":$number" >/dev/null 2>&1 || ! kill -0 "$xvfb" 2>/dev/null
}
# At the end, pass or fail: no Wine process of the test and no Xvfb is left running.
stop_all() {
    for used in $prefixes; do
        WINEPREFIX=$used wineserver -k 2>/dev/null || true
    done
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
}
trap stop_all EXIT
# Every Wine program of the test runs on the Xvfb display, so DISPLAY is exported once for all.
# A prefix's desktop process takes the display of the Wine program that started it, and later
# programs of that prefix share it while its wineserver lives: one program started without a
# display (even a `reg query`) would keep every later window of that prefix off the screen.
start_xvfb() {
    for number in $(seq 91 120); do
        [ -e "/tmp/.X$number-lock" ] && continue
        Xvfb ":$number" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
        xvfb=$!
        wait_until 10 xvfb_settled || fail "Xvfb :$number neither answers nor ends within 10 seconds"
        if kill -0 "$xvfb" 2>/dev/null; then
            display=":$number"
            export DISPLAY="$display"
            return 0
        fi
    done
    fail "Xvfb did not start"
}
start_xvfb

# install_tool FOLDER NAME: the simulated tool FOLDER/NAME.exe, with the libraries it needs (Qt
# Core and the MinGW runtime) as its private assembly: the folder winsim.runtime beside it, which
# its manifest NAME.exe.manifest names. Windows, and Wine likewise, looks for a program's DLLs in
# its private assemblies first, and no other program sees them there. (The tools' DLLs in the
# system folder, or a folder of them on PATH, which the program inherits, would stand in for one
# that the deployment left out.)
tool_libraries="Qt6Core.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll"
install_tool() {
    mkdir -p "$1/winsim.runtime"
    cp "$build/winsim.exe" "$1/$2.exe"
    identity='<assemblyIdentity type="win32" name="winsim.runtime" version="1.0.0.0" processorArchitecture="amd64"/>'
    {
        echo '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        echo '<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">'
        echo "  $identity"
        for dll in $tool_libraries; do
            cp "$prefix/bin/$dll" "$1/winsim.runtime/"
            echo "  <file name=\"$dll\"/>"
        done
        echo '</assembly>'
    } >"$1/winsim.runtime/winsim.runtime.manifest"
    {
        echo '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        echo '<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">'
        echo "  <assemblyIdentity type=\"win32\" name=\"$2\" version=\"1.0.0.0\" processorArchitecture=\"amd64\"/>"
        echo "  <dependency><dependentAssembly>$identity</dependentAssembly></dependency>"
        echo '</assembly>'
    } >"$1/$2.exe.manifest"
}

make_prefix() {
    prefixes="$prefixes $1"
    WINEPREFIX=$1 "$wine" wineboot --init >/dev/null 2>&1 || true
    system32="$1/drive_c/windows/system32"
    [ -d "$system32" ] || fail "Wine did not create $system32"
    # The simulated tools where Windows keeps the real ones.
    for tool in wsl icacls attrib; do
        install_tool "$system32" "$tool"
    done
    install_tool "$system32/WindowsPowerShell/v1.0" powershell
    # No library of the deployment lies in the prefix's Windows folders (but for the tools' own).
    for dll in "$deploy"/*.dll; do
        found=$(find "$1/drive_c/windows" -name winsim.runtime -prune -o \
            -iname "$(basename "$dll")" -print | head -n 1)
        [ -z "$found" ] || fail "the Wine prefix holds $found, where the program would find it"
    done
    # Qt Quick's software renderer, as a user environment variable of the simulated PC: Wine
    # hands no QT_* variable of Linux to Windows programs.
    WINEPREFIX=$1 "$wine" reg add 'HKCU\Environment' /v QT_QUICK_BACKEND /d software /f >/dev/null 2>&1 ||
        fail "setting QT_QUICK_BACKEND in $1"
    WINEPREFIX=$1 wineserver -w
}

# A fresh PC: the inbox wsl.exe without the Store WSL prints its install help (UTF-16LE, exit 1);
# PowerShell answers nothing to the features' install-state query, so the set-up runs the
# features script in an elevated window.
fresh_pc_state() {
    mkdir -p "$1"
    : >"$1/log.jsonl"
    cat >"$1/state.json" <<'EOF'
{
  "answers": [
    {"tool": "wsl", "stdout": "Windows Subsystem for Linux is not installed. You can install by running 'wsl.exe --install'.\r\n",
     "stdoutEncoding": "utf16le", "exitCode": 1}
  ]
}
EOF
}

# The program's window, once it shows; the run fails if the program has ended before.
window_shown() {
    window=$(xdotool search --name '^Orvane Gridloom Setup$' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && return 0
    kill -0 "$program" 2>/dev/null ||
        { cat "$state/program.log" >&2; fail "the program ended before its window appeared"; }
    return 1
}

# The window's picture (welcome.png) shows the "Setup" button (found by its colour, see
# setup_button.py) where the picture a second before showed it: the layout has settled. position
# is then the button's centre.
setup_button_shown() {
    xwd -silent -id "$window" | convert xwd:- "$state/welcome.png" || return 1
    previous=$position
    position=$(python3 "$root/tools/windows/setup_button.py" "$state/welcome.png" 2>/dev/null) ||
        position=""
    [ -n "$position" ] && [ "$position" = "$previous" ]
}

# start_program PREFIX PROGRAM_FOLDER NAME: starts the program against a fresh PC and waits for its
# window (program: the process; window: its window; state: the simulated host's folder).
start_program() {
    wineprefix=$1
    folder=$2
    name=$3
    state="$build/smoke-$name"
    prefixes="$prefixes $wineprefix"
    rm -rf "$state"
    fresh_pc_state "$state"
    # The program starts its prefix's wineserver afresh.
    settle "$wineprefix"
    say "smoke test ($name): starting $folder/orvane-gridloom-setup.exe under Wine on $display"
    (cd "$folder" && WINEPREFIX="$wineprefix" \
        ORVANE_SIM_STATE="Z:$(windows_path "$state")" \
        "$wine" orvane-gridloom-setup.exe >"$state/program.log" 2>&1) &
    program=$!
    window=""
    if ! wait_until 120 window_shown; then
        cat "$state/program.log" >&2
        echo "the display's windows:" >&2
        xwininfo -root -tree >&2 || true
        echo "Wine's processes:" >&2
        ps -eo pid,args | grep -i '[w]ine\|\.exe' >&2 || true
        fail "no window within 120 seconds"
    fi
    say "$name: the window appeared"
}

smoke() {
    start_program "$@"
    wait_until 60 grep -q '"argumentText":"--status"' "$state/log.jsonl" ||
        { sed 's/^/    /' "$state/log.jsonl" >&2; fail "the welcome screen's probes did not reach the simulated wsl.exe within 60 seconds"; }
    say "smoke test ($name): the welcome screen's probes:"
    sed 's/^/    /' "$state/log.jsonl"
    # What the probes found shows: on a fresh PC the "Setup" button below the greeting.
    position=""
    wait_until 60 setup_button_shown ||
        fail "the welcome screen showed no steady \"Setup\" button within 60 seconds (the last picture: $state/welcome.png)"
    say "smoke test ($name): screenshot $state/welcome.png"
    # "Setup": focus the window and click the button.
    xdotool mousemove --window "$window" "${position% *}" "${position#* }" click 1
    wait_until 60 grep -q 'Start-Process' "$state/log.jsonl" ||
        { sed 's/^/    /' "$state/log.jsonl" >&2; fail "\"Setup\" did not reach the simulated powershell.exe's features step within 60 seconds"; }
    say "smoke test ($name): \"Setup\" reached the features step:"
    grep '"tool":"powershell"' "$state/log.jsonl" | sed 's/^/    /'
    kill "$program" 2>/dev/null || true
    WINEPREFIX="$wineprefix" wineserver -k 2>/dev/null || true
    wait "$program" 2>/dev/null || true
}

echo "== Windows program: smoke test under Wine =="
smoke_prefix="$build/wineprefix-smoke"
WINEPREFIX="$smoke_prefix" wineserver -k 2>/dev/null || true
rm -rf "$smoke_prefix"
make_prefix "$smoke_prefix"
smoke "$smoke_prefix" "$deploy" deployed
screenshot=${ORVANE_WINDOWS_SCREENSHOT:-$build/windows-welcome.png}
cp "$build/smoke-deployed/welcome.png" "$screenshot"

# ---------------------------------------------------------------------------------------------
# The screens: the walk (tools/windows/screens_walk.cpp, the application with a driver of its
# window) started from a copy of the deployment, so that it finds exactly the deployed Qt
# libraries, plugins and QML modules, opens every screen and dialog in turn and saves a picture
# of each. It fails on any message of Qt's that tells of a module, plugin or QML file not loaded.
# ORVANE_WINDOWS_LEAVE_OUT names a QML module's folder (e.g. QtQuick/Dialogs) to leave out of
# that copy, which shows the walk failing.
echo "== Windows program: every screen under Wine =="
started=$(date +%s)
screens="$build/screens"
rm -rf "$screens"
mkdir -p "$screens/shots"
cp -al "$deploy" "$screens/program"
cp "$build/orvane-gridloom-screens-walk.exe" "$screens/program/"
"$strip" --strip-unneeded "$screens/program/orvane-gridloom-screens-walk.exe"
if [ -n "${ORVANE_WINDOWS_LEAVE_OUT:-}" ]; then
    [ -d "$screens/program/qml/$ORVANE_WINDOWS_LEAVE_OUT" ] ||
        fail "no QML module folder $ORVANE_WINDOWS_LEAVE_OUT in the deployment"
    rm -rf "$screens/program/qml/$ORVANE_WINDOWS_LEAVE_OUT"
    say "left out of the walk's copy: qml/$ORVANE_WINDOWS_LEAVE_OUT"
fi
python3 "$root/tools/windows/deployed_imports.py" "$screens/program" "$objdump" >/dev/null ||
    fail "a DLL that the walk imports is not deployed (named above)"
# The user's mail program: the simulated host's, registered for "mailto" URLs in place of Wine's
# own handler, records how the shell started it.
install_tool "$smoke_prefix/drive_c/windows/system32" mailclient
# shellcheck disable=SC1003
WINEPREFIX="$smoke_prefix" "$wine" reg add 'HKLM\Software\Classes\mailto\shell\open\command' /ve \
    /d '"C:\windows\system32\mailclient.exe" "%1"' /f >/dev/null 2>&1 || fail "registering the mail program"
# The walk starts on a fresh PC whose user declines the elevation prompt of the set-up's
# features step (the elevated launch, the powershell call with "-Command " and its blank, ends
# as Start-Process ends then); it writes the other PCs' answers into state.json itself, each from
# the answers file, as it goes.
answers="$root/tools/windows/screens_answers.json"
state="$build/screens/state"
mkdir -p "$state"
: >"$state/log.jsonl"
python3 -c 'import json, sys
print(json.dumps({"answers": json.load(open(sys.argv[1]))["answers"]["declinedElevation"]}, indent=1))' \
    "$answers" >"$state/state.json" || fail "the declined elevation's answers in $answers"
settle "$smoke_prefix"
rc=0
(cd "$screens/program" && WINEPREFIX="$smoke_prefix" ORVANE_SIM_STATE="Z:$(windows_path "$state")" \
    timeout 600 "$wine" orvane-gridloom-screens-walk.exe "Z:$(windows_path "$screens/shots")" \
    "Z:$(windows_path "$answers")" >"$screens/walk.log" 2>&1) || rc=$?
WINEPREFIX="$smoke_prefix" wineserver -k 2>/dev/null || true
grep '^screens:\|^qt:' "$screens/walk.log" | tr -d '\r' | sed 's/^/    /'
[ "$rc" -eq 0 ] || fail "the screens under Wine (exit code $rc; the whole output: $screens/walk.log)"
if [ -n "${ORVANE_WINDOWS_SCREENSHOTS:-}" ]; then
    cp "$screens/shots/"*.png "$ORVANE_WINDOWS_SCREENSHOTS/"
fi
say "the screens opened, in the walk's order (their pictures in $screens/shots):"
grep -o 'saved .*\.png' "$screens/walk.log" | sed 's/.*[\\/]/    /'
say "every screen opened under Wine in $(($(date +%s) - started)) s"

# ---------------------------------------------------------------------------------------------
echo "== Windows program: installer =="
installer="$build/OrvaneGridloomSetup-$version-x64.exe"
# uninstall_list FOLDER [FLAG]: what the uninstaller removes: exactly the files that the installer
# puts in place, then the folders if they are empty (FLAG: /REBOOTOK, at the next restart when in
# use).
# shellcheck disable=SC2016,SC1003
uninstall_list() {
    flag=${2:+$2 }
    (
        cd "$1"
        find . -type f | sed 's|^\./||' | sort | while read -r file; do
            printf '  Delete %s"$INSTDIR\\%s"\n' "$flag" "$(echo "$file" | tr '/' '\\')"
        done
        find . -mindepth 1 -type d | sed 's|^\./||' | sort -r | while read -r folder; do
            printf '  RMDir %s"$INSTDIR\\%s"\n' "$flag" "$(echo "$folder" | tr '/' '\\')"
        done
    )
}
uninstall_list "$deploy" /REBOOTOK >"$build/deploy/uninstall-files.nsh"
started=$(date +%s)
makensis -V2 -DVERSION="$version" -DSOURCE="$deploy" -DOUTFILE="$installer" \
    -DSIZE_KB="$(du -sk "$deploy" | cut -f 1)" -DSIGN="$root/tools/windows/sign.sh" \
    "$root/packaging/windows/installer.nsi" || fail "makensis"
say "installer: $installer ($(du -h "$installer" | cut -f 1), $(stat -c %s "$installer") bytes, made in $(($(date +%s) - started)) s)"
verify_signature "$installer"
say "the installer is signed"

# The test's installers, uncompressed (quick to make), unsigned:
#  - earlier: an earlier version, made with the installer of version 0.1.0
#    (tools/windows/installer-0.1.0.nsi), that ships two files more than this version (one in a
#    folder of its own);
#  - older: this installer at the earlier version (it must not replace this version);
#  - impatient: this installer, waiting 3 seconds for a running copy to close;
#  - hold-instance.exe: a running copy that does not close (tools/windows/hold_instance.nsi).
earlier_version=0.0.1
[ "$(printf '%s\n%s\n' "$earlier_version" "$version" | sort -V | tail -n 1)" = "$version" ] &&
    [ "$earlier_version" != "$version" ] || fail "this version ($version) is not newer than $earlier_version"
tests="$build/installer-tests"
rm -rf "$tests"
earlier_deploy="$tests/earlier/deploy/Orvane Gridloom Setup"
mkdir -p "$tests/earlier/deploy"
cp -al "$deploy" "$earlier_deploy"
cp "$root/packaging/windows/orvane-gridloom-setup.ico" "$tests/earlier/deploy/"
echo "a file that later versions no longer ship" >"$earlier_deploy/retired.txt"
mkdir -p "$earlier_deploy/plugins/retired"
echo "a library that later versions no longer ship" >"$earlier_deploy/plugins/retired/qretired.dll"
uninstall_list "$earlier_deploy" >"$tests/earlier/deploy/uninstall-files.nsh"
sed 's/^SetCompressor .*/SetCompress off/' "$root/tools/windows/installer-0.1.0.nsi" >"$tests/earlier/installer.nsi"
started=$(date +%s)
makensis -V2 -DVERSION="$earlier_version" -DSOURCE="$earlier_deploy" -DOUTFILE="$tests/earlier.exe" \
    "$tests/earlier/installer.nsi" || fail "makensis (the earlier version)"
makensis -V2 -DUNCOMPRESSED -DVERSION="$earlier_version" -DSOURCE="$deploy" -DOUTFILE="$tests/older.exe" \
    "$root/packaging/windows/installer.nsi" || fail "makensis (the older installer)"
makensis -V2 -DUNCOMPRESSED -DCLOSE_WAIT_SECONDS=3 -DVERSION="$version" -DSOURCE="$deploy" \
    -DOUTFILE="$tests/impatient.exe" "$root/packaging/windows/installer.nsi" ||
    fail "makensis (the impatient installer)"
mkdir -p "$tests/hold"
makensis -V2 -DOUTFILE="$tests/hold/hold-instance.exe" "$root/tools/windows/hold_instance.nsi" ||
    fail "makensis (hold-instance.exe)"
say "the test's installers made in $(($(date +%s) - started)) s"

# ---------------------------------------------------------------------------------------------
echo "== Windows program: upgrade, repair, install and uninstall under Wine =="
install_prefix="$build/wineprefix-install"
rm -rf "$install_prefix"
make_prefix "$install_prefix"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvaneGridloomSetup'
# The earlier version was installed into a folder of the user's choice, which an upgrade keeps.
installed="$install_prefix/drive_c/Gridloom"
installed_windows='C:\Gridloom'
shortcut="$install_prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Orvane Gridloom Setup.lnk"
user_folder="$install_prefix/drive_c/users/$(id -un)"
[ -d "$user_folder/AppData" ] || fail "no user folder $user_folder in the Wine prefix"
logon_file="$user_folder/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Startup/gridloom.bat"
logs="$user_folder/AppData/Local/Orvane Gridloom Setup/logs"

# run_installer NAME PROGRAM ARGUMENT...: runs it, exit code in rc.
run_installer() {
    what=$1
    shift
    rc=0
    started=$(date +%s)
    WINEPREFIX="$install_prefix" "$wine" "$@" || rc=$?
    say "$what: exit code $rc in $(($(date +%s) - started)) s"
}
# expect_files FOLDER: the install folder holds exactly FOLDER's files and folders, and the
# uninstaller.
expect_files() {
    (cd "$1" && { find . -type f; find . -mindepth 1 -type d; } | sort) >"$tests/expected-files.txt"
    (cd "$installed" && { find . -type f ! -path ./Uninstall.exe; find . -mindepth 1 -type d; } | sort) \
        >"$tests/installed-files.txt"
    diff "$tests/expected-files.txt" "$tests/installed-files.txt" >&2 ||
        fail "$2: the installed files differ from those of $1 (< missing, > left over)"
    [ -f "$installed/Uninstall.exe" ] || fail "$2: no uninstaller"
}
# registered NAME: the value NAME of the entry in Apps & features.
registered() {
    WINEPREFIX="$install_prefix" "$wine" reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' |
        sed -n "s/^ *$1 *REG_[A-Z]* *//p"
}
# expect_registered VERSION WHAT: Apps & features shows VERSION and this folder's uninstaller.
expect_registered() {
    [ "$(registered DisplayVersion)" = "$1" ] ||
        fail "$2: Apps & features shows version '$(registered DisplayVersion)', not $1"
    [ "$(registered UninstallString)" = "\"$installed_windows\\Uninstall.exe\"" ] ||
        fail "$2: the registered uninstaller is '$(registered UninstallString)'"
}
# machine_path: the machine's PATH, where the installer's option puts the command line.
machine_path() {
    WINEPREFIX="$install_prefix" "$wine" reg query \
        'HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment' /v Path 2>/dev/null |
        tr -d '\r' | sed -n 's/^ *Path *REG_[A-Z_]* *//p'
}
# on_path_times: how often the install folder stands on the machine's PATH, as a whole entry.
on_path_times() { machine_path | tr ';' '\n' | grep -c -x -F "$installed_windows" || true; }
program_ended() { ! kill -0 "$program" 2>/dev/null; }
# expect_closed WHAT: the program that ran has ended, its window with it.
expect_closed() {
    wait_until 20 program_ended || fail "$1: the running program did not end"
    wait "$program" 2>/dev/null || true
    [ -z "$(xdotool search --name '^Orvane Gridloom Setup$' 2>/dev/null)" ] || fail "$1: its window stays"
}

run_installer "the earlier version ($earlier_version), silent, into $installed_windows" \
    "$tests/earlier.exe" /S "/D=$installed_windows"
[ "$rc" -eq 0 ] || fail "the earlier version's silent install"
settle "$install_prefix"
expect_files "$earlier_deploy" "the earlier version"
expect_registered "$earlier_version" "the earlier version"
# What the program makes for the user: the start-at-logon file and its logs.
mkdir -p "$(dirname "$logon_file")" "$logs"
printf 'wsl --shutdown\nwsl --exec dbus-launch true\nwsl -u root gridloom start' >"$logon_file"
echo "a log" >"$logs/commands.log"

# The upgrade, silent, while the earlier version runs: it closes the program, removes the files
# this version no longer ships and keeps the user's files.
start_program "$install_prefix" "$installed" running-earlier
path_before=$(machine_path)
run_installer "the upgrade ($version), silent, while $earlier_version runs, with /PATH" "$installer" /S /PATH
[ "$rc" -eq 0 ] || fail "the silent upgrade ended with $rc"
expect_closed "the silent upgrade"
settle "$install_prefix"
expect_files "$deploy" "the upgrade"
expect_registered "$version" "the upgrade"
[ -f "$logon_file" ] && [ -f "$logs/commands.log" ] || fail "the upgrade removed the user's start-at-logon file or logs"
[ -f "$shortcut" ] || fail "the upgrade left no Start-menu shortcut"
working=$(python3 "$root/tools/windows/shortcut_folder.py" "$shortcut") || fail "reading the shortcut"
[ "$working" = "$installed_windows" ] || fail "the shortcut starts in '$working'"
verify_signature "$installed/orvane-gridloom-setup.exe"
verify_signature "$installed/orvane-gridloom.exe"
verify_signature "$installed/Uninstall.exe"
# /PATH: the install folder is added to the machine's PATH once, the rest of it kept as it was.
[ "$(on_path_times)" -eq 1 ] || fail "the upgrade with /PATH: the machine's PATH is '$(machine_path)'"
[ "$(machine_path)" = "$path_before;$installed_windows" ] ||
    fail "the upgrade with /PATH changed the rest of PATH: '$(machine_path)' (before: '$path_before')"
# The command line installed beside the program runs from there with the deployed libraries.
cli_help=$(cd "$installed" && WINEPREFIX="$install_prefix" "$wine" orvane-gridloom.exe --help 2>/dev/null) ||
    fail "the installed command line: orvane-gridloom.exe --help failed"
printf '%s\n' "$cli_help" | grep -q 'status' ||
    fail "the installed command line: --help did not list its commands"
say "the installed command line answers: orvane-gridloom.exe --help"
say "upgraded: exactly this version's files in $installed_windows, version $version registered, the shortcut starts in $working, the program and the uninstaller signed"

# The same version again repairs: a file lost comes back; the user's files stay.
rm "$installed/qt.conf"
run_installer "the same version again, silent" "$installer" /S
[ "$rc" -eq 0 ] || fail "the repair ended with $rc"
settle "$install_prefix"
expect_files "$deploy" "the repair"
expect_registered "$version" "the repair"
[ -f "$logon_file" ] && [ -f "$logs/commands.log" ] || fail "the repair removed the user's start-at-logon file or logs"
[ "$(on_path_times)" -eq 1 ] || fail "the repair: the command line is not on PATH once: '$(machine_path)'"
say "repaired (the command line still on PATH, once)"

# An older version does not replace this one.
run_installer "the older version ($earlier_version), silent" "$tests/older.exe" /S
[ "$rc" -eq 3 ] || fail "the older version's silent install ended with $rc, not 3"
settle "$install_prefix"
expect_files "$deploy" "the older version's install"
expect_registered "$version" "the older version's install"

# A running copy that does not close: the silent install changes nothing and ends with 2.
rm -f "$tests/hold/holding" "$tests/hold/release"
WINEPREFIX="$install_prefix" "$wine" "$tests/hold/hold-instance.exe" &
holder=$!
wait_until 30 test -e "$tests/hold/holding" || fail "hold-instance.exe did not start"
run_installer "a silent install while a copy that does not close runs" "$tests/impatient.exe" /S
touch "$tests/hold/release"
wait "$holder" 2>/dev/null || true
[ "$rc" -eq 2 ] || fail "the silent install beside a copy that does not close ended with $rc, not 2"
settle "$install_prefix"
expect_files "$deploy" "the install beside a copy that does not close"
expect_registered "$version" "the install beside a copy that does not close"

smoke "$install_prefix" "$installed" installed

# The silent uninstall while the program runs: it closes the program, removes its files and the
# start-at-logon file, and keeps the logs.
start_program "$install_prefix" "$installed" running-installed
run_installer "the silent uninstall, while the program runs" "$installed_windows\\Uninstall.exe" /S
[ "$rc" -eq 0 ] || fail "the silent uninstall ended with $rc"
# The uninstaller runs on from a copy in the temporary folder.
wait_until 60 test ! -e "$installed" || { find "$installed" >&2; fail "the uninstall left files behind"; }
expect_closed "the silent uninstall"
settle "$install_prefix"
[ ! -e "$shortcut" ] || fail "the uninstall left the shortcut"
if WINEPREFIX="$install_prefix" "$wine" reg query "$key" >/dev/null 2>&1; then
    fail "the uninstall left the registry entry"
fi
[ ! -e "$logon_file" ] || fail "the silent uninstall left the start-at-logon file"
[ -f "$logs/commands.log" ] || fail "the silent uninstall removed the logs"
[ "$(machine_path)" = "$path_before" ] ||
    fail "the uninstall left PATH as '$(machine_path)', not as it was before: '$path_before'"
say "uninstalled: no files, no shortcut, no registry entry, no start-at-logon file left, PATH as before; the logs kept"
# ---------------------------------------------------------------------------------------------
echo "== Windows program: the screens' tests under Wine =="
started=$(date +%s)
linux_build=${ORVANE_LINUX_BUILD:-}
if [ -z "$linux_build" ]; then
    linux_build="$root/build-windows-host"
    cmake -S . -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_WERROR=ON \
        $launcher >"$build/host-configure.log" 2>&1 ||
        { tail -n 40 "$build/host-configure.log" >&2; fail "configure the Linux side (log: $build/host-configure.log)"; }
fi
"$root/tools/windows/screen_tests.sh" "$build" "$prefix" "$linux_build" || fail "the screens' tests under Wine"
say "the screens' tests passed under Wine in $(($(date +%s) - started)) s"

echo "== Windows program: passed =="
