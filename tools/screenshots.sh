#!/bin/sh
# Renews the screenshots in docs/screenshots: the UI tests save one per welcome state, per clock
# notice state, per wizard state, per control panel state and of the Diagnostics screen (needs a
# finished build in build/, from tools/test.sh); then the Windows program's welcome screen under
# Wine (windows-welcome.png) and every screen of its walk (windows-*.png), when the GUI toolchain
# is cached (tools/windows/gui.sh).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
for test in tst_welcome_screen_ui tst_clock_notice_ui tst_setup_screen_ui tst_gridloom_screen_ui \
    tst_diagnostics_ui; do
    ORVANE_SCREENSHOT_DIR="$root/docs/screenshots" QT_QPA_PLATFORM=xcb \
        xvfb-run -a -s "-screen 0 1280x1024x24" "$root/build/tests/$test"
done
ORVANE_WINDOWS_SCREENSHOT="$root/docs/screenshots/windows-welcome.png" \
    ORVANE_WINDOWS_SCREENSHOTS="$root/docs/screenshots" \
    "$root/tools/windows/gui.sh" --if-cached
