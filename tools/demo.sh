#!/bin/sh
# Builds the application and starts it against a fresh simulated Windows PC (Windows features
# off, no WSL). Without a display it runs the window under Xvfb and saves a screenshot.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/tools/deps.sh"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --parallel "$(nproc 2>/dev/null || echo 2)" --target orvane-gridloom-setup orvane-gridloom-demo winsim

state=${ORVANE_DEMO_STATE:-/tmp/orvane-demo}
rm -rf "$state"
build/tools/winsim init "$state" --preset "${ORVANE_DEMO_PRESET:-fresh}"
build/tools/winsim set "$state" /windowSleepScale 0.3 # visible windows take a little time
eval "$(build/tools/winsim env "$state")"
echo "Simulated Windows PC: $state (log: $state/log.jsonl, windows: $state/console.log)"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec build/src/orvane-gridloom-setup
fi

shot="$root/build/demo-screenshot.png"
echo "No display: running the window under Xvfb for a few seconds."
ORVANE_SCREENSHOT="$shot" ORVANE_SCREENSHOT_DELAY_MS=4000 QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x1024x24" build/tools/orvane-gridloom-demo
echo "Saved a screenshot of the window to $shot"
