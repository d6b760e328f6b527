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
#   4. installer  OrvaneGridloomSetup-<version>-x64.exe (NSIS, 64-bit stub)
#   5. install    a silent install into a fresh Wine prefix, the smoke test from the install
#                 folder, and a silent uninstall that leaves nothing behind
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

packages="nsis xvfb x11-apps x11-utils xdotool imagemagick python3 wine64 binutils-mingw-w64-x86-64"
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
    $launcher -DORVANE_QCORO_INCLUDE_DIR="$prefix/include/qcoro6" >"$build/configure.log" 2>&1 ||
    { tail -n 40 "$build/configure.log" >&2; fail "configure (log: $build/configure.log)"; }
cmake --build "$build" --parallel "$jobs" --target orvane-gridloom-setup winsim_win ||
    fail "the Windows build of the application"

# ---------------------------------------------------------------------------------------------
echo "== Windows program: deploy =="
deploy="$build/deploy/Orvane Gridloom Setup"
rm -rf "$build/deploy"
mkdir -p "$deploy"
cp "$build/orvane-gridloom-setup.exe" "$deploy/"
cp "$root/packaging/windows/orvane-gridloom-setup.ico" "$build/deploy/"

# The QML modules that the application's QML imports, as qmlimportscanner finds them in Qt's
# QML folder, and the modules those import in turn (the scanner follows them). A module's folder
# is copied without the folders of other modules inside it, which are copied only when imported.
"$(qtpaths6 --query QT_HOST_LIBEXECS 2>/dev/null || echo /usr/lib/qt6/libexec)/qmlimportscanner" \
    -rootPath "$root/src" -importPath "$prefix/qml" >"$build/qml-imports.json" ||
    fail "qmlimportscanner"
python3 - "$build/qml-imports.json" "$prefix/qml" "$deploy/qml" >"$build/qml-modules.txt" <<'EOF' ||
import json, os, shutil, sys
imports, qml_root, target = sys.argv[1], os.path.realpath(sys.argv[2]), sys.argv[3]
modules = set()
for entry in json.load(open(imports)):
    path = entry.get("path")
    if entry.get("type") == "module" and path and os.path.realpath(path).startswith(qml_root + os.sep):
        modules.add(os.path.relpath(os.path.realpath(path), qml_root))
for module in sorted(modules):
    source = os.path.join(qml_root, module)
    for folder, subfolders, files in os.walk(source):
        # another module's folder is copied only when that module is imported
        subfolders[:] = [s for s in subfolders
                         if not os.path.exists(os.path.join(folder, s, "qmldir"))]
        destination = os.path.join(target, os.path.relpath(folder, qml_root))
        os.makedirs(destination, exist_ok=True)
        for name in files:
            if name.endswith((".debug", ".a", ".prl")) or name.endswith("d.dll") and \
                    os.path.exists(os.path.join(folder, name[:-5] + ".dll")):
                continue
            shutil.copy2(os.path.join(folder, name), destination)
    print(module.replace(os.sep, "."))
EOF
    fail "copying the QML modules"
say "QML modules: $(tr '\n' ' ' <"$build/qml-modules.txt")"
grep -qx "QtQuick.Controls.Material" "$build/qml-modules.txt" || fail "qmlimportscanner found no QtQuick.Controls.Material"
grep -qx "QtQuick.Dialogs" "$build/qml-modules.txt" || fail "qmlimportscanner found no QtQuick.Dialogs"

# Qt's plugins: the Windows platform plugin, and the image format of the icons (SVG).
mkdir -p "$deploy/plugins/platforms" "$deploy/plugins/imageformats"
cp "$prefix/plugins/platforms/qwindows.dll" "$deploy/plugins/platforms/"
cp "$prefix/plugins/imageformats/qsvg.dll" "$deploy/plugins/imageformats/"
cat >"$deploy/qt.conf" <<'EOF'
[Paths]
Prefix = .
Plugins = plugins
QmlImports = qml
EOF

# The libraries: every DLL that the program, the plugins or the QML modules name, found among
# Qt's and the MinGW runtime's (the rest are Windows' own), until nothing new is named.
dlls=$(python3 - "$deploy" "$prefix/bin" "$objdump" <<'EOF'
import os, shutil, subprocess, sys
deploy, bin_folder, objdump = sys.argv[1:]
pending = [os.path.join(folder, name) for folder, _, names in os.walk(deploy)
           for name in names if name.endswith((".exe", ".dll"))]
copied = []
while pending:
    output = subprocess.run([objdump, "-p", pending.pop()], check=True, capture_output=True,
                            text=True).stdout
    for line in output.splitlines():
        if "DLL Name:" not in line:
            continue
        name = line.split("DLL Name:")[1].strip()
        if name not in copied and os.path.isfile(os.path.join(bin_folder, name)):
            copied.append(name)
            shutil.copy2(os.path.join(bin_folder, name), deploy)
            pending.append(os.path.join(deploy, name))
print(" ".join(sorted(copied)))
EOF
) || fail "finding the libraries"
dlls=" $dlls "
say "libraries:$dlls"
case "$dlls" in *" Qt6Quick.dll "*) ;; *) fail "the deployment found no Qt6Quick.dll" ;; esac
find "$deploy" -name '*.dll' -exec "$strip" --strip-unneeded {} +
"$strip" --strip-unneeded "$deploy/orvane-gridloom-setup.exe"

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

smoke() {
    wineprefix=$1
    folder=$2
    name=$3
    state="$build/smoke-$name"
    prefixes="$prefixes $wineprefix"
    rm -rf "$state"
    fresh_pc_state "$state"
    # The program starts its prefix's wineserver afresh.
    WINEPREFIX="$wineprefix" wineserver -w 2>/dev/null || true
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
    say "smoke test ($name): the window appeared"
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
echo "== Windows program: installer =="
installer="$build/OrvaneGridloomSetup-$version-x64.exe"
# The uninstaller removes exactly the files that the installer puts in place, then the folders
# if they are empty.
# shellcheck disable=SC2016,SC1003
(
    cd "$deploy"
    find . -type f | sed 's|^\./||' | sort | while read -r file; do
        printf '  Delete "$INSTDIR\\%s"\n' "$(echo "$file" | tr '/' '\\')"
    done
    find . -mindepth 1 -type d | sed 's|^\./||' | sort -r | while read -r folder; do
        printf '  RMDir "$INSTDIR\\%s"\n' "$(echo "$folder" | tr '/' '\\')"
    done
) >"$build/deploy/uninstall-files.nsh"
started=$(date +%s)
makensis -V2 -DVERSION="$version" -DSOURCE="$deploy" -DOUTFILE="$installer" \
    -DSIZE_KB="$(du -sk "$deploy" | cut -f 1)" \
    "$root/packaging/windows/installer.nsi" || fail "makensis"
say "installer: $installer ($(du -h "$installer" | cut -f 1), $(stat -c %s "$installer") bytes, made in $(($(date +%s) - started)) s)"

# ---------------------------------------------------------------------------------------------
echo "== Windows program: install, start, uninstall under Wine =="
install_prefix="$build/wineprefix-install"
rm -rf "$install_prefix"
make_prefix "$install_prefix"
WINEPREFIX="$install_prefix" "$wine" "$installer" /S || fail "the silent install"
WINEPREFIX="$install_prefix" wineserver -w
installed="$install_prefix/drive_c/Program Files/Orvane Gridloom Setup"
(cd "$deploy" && find . -type f | sort) >"$build/deployed-files.txt"
(cd "$installed" && find . -type f ! -name Uninstall.exe | sort) >"$build/installed-files.txt"
diff "$build/deployed-files.txt" "$build/installed-files.txt" >&2 || fail "the installed files differ from the deployed ones"
[ -f "$installed/Uninstall.exe" ] || fail "no uninstaller"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvaneGridloomSetup'
WINEPREFIX="$install_prefix" "$wine" reg query "$key" /v UninstallString 2>/dev/null | tr -d '\r' | grep -q 'Uninstall.exe' ||
    fail "no uninstaller registered under $key"
shortcut="$install_prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Orvane Gridloom Setup.lnk"
[ -f "$shortcut" ] || fail "no Start-menu shortcut"
working=$(python3 "$root/tools/windows/shortcut_folder.py" "$shortcut") || fail "reading the shortcut"
[ "$working" = 'C:\Program Files\Orvane Gridloom Setup' ] || fail "the shortcut starts in '$working'"
say "installed $(wc -l <"$build/installed-files.txt") files, the uninstaller registered, the shortcut starts in $working"
smoke "$install_prefix" "$installed" installed

WINEPREFIX="$install_prefix" "$wine" "C:\\Program Files\\Orvane Gridloom Setup\\Uninstall.exe" /S ||
    fail "the silent uninstall"
# The uninstaller runs on from a copy in the temporary folder.
for _ in $(seq 1 60); do
    [ -e "$installed" ] || break
    sleep 1
done
WINEPREFIX="$install_prefix" wineserver -w 2>/dev/null || true
[ ! -e "$installed" ] || { find "$installed" >&2; fail "the uninstall left files behind"; }
[ ! -e "$shortcut" ] || fail "the uninstall left the shortcut"
if WINEPREFIX="$install_prefix" "$wine" reg query "$key" >/dev/null 2>&1; then
    fail "the uninstall left the registry entry"
fi
say "uninstalled: no files, no shortcut, no registry entry left"
echo "== Windows program: passed =="
