#!/bin/sh
# Renews the screenshots in docs/screenshots: the UI tests save one per welcome state and one
# per clock notice state
# (needs a finished build in build/, from tools/test.sh or tools/demo.sh).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
ORVANE_SCREENSHOT_DIR="$root/docs/screenshots" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$root/build/tests/tst_ui"
ORVANE_SCREENSHOT_DIR="$root/docs/screenshots" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$root/build/tests/tst_clock_notice_ui"
