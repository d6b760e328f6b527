#!/bin/sh
# Runs one Windows test program under Wine (the cross-compiling emulator of the screens' tests,
# see tools/windows/screen_tests.sh): in a Wine prefix of its own, copied from the template that
# screen_tests.sh made (ORVANE_WINE_TEMPLATE), with a HOME of its own, on an Xvfb display of its
# own. The prefix is made of hard links to the template's files, but for the registry and the
# users' folders, which Wine and the tests write: those are copies. A test never reaches the Linux
# home: the template's users' folders hold no link (checked here, before the test starts).
#
#   run_under_wine.sh PROGRAM.exe [ARGUMENTS...]
set -eu

program=$1
shift
template=${ORVANE_WINE_TEMPLATE:?ORVANE_WINE_TEMPLATE names no template prefix}
name=$(basename "$program" .exe)
work="$(dirname "$template")/wine-tests/$name"
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)

rm -rf "$work"
mkdir -p "$work/home"
cp -al "$template" "$work/prefix"
for file in system.reg user.reg userdef.reg; do
    rm -f "$work/prefix/$file"
    cp "$template/$file" "$work/prefix/$file"
done
rm -rf "$work/prefix/drive_c/users"
cp -a "$template/drive_c/users" "$work/prefix/drive_c/users"
if [ -n "$(find "$work/prefix/drive_c/users" -type l | head -n 1)" ]; then
    echo "run_under_wine: $work/prefix/drive_c/users holds a link; not starting $name" >&2
    exit 1
fi

export HOME="$work/home" WINEPREFIX="$work/prefix" ORVANE_WINE_DRIVE_C="$work/prefix/drive_c"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;icacls.exe,attrib.exe=n"
export LANG=C.UTF-8 LC_ALL=
status=0
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$wine" "$program" "$@" || status=$?
wineserver -k 2>/dev/null || true
[ "$status" -ne 0 ] || rm -rf "$work"
exit "$status"
