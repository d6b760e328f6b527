#!/bin/sh
# Builds the application and starts it against a fresh simulated Windows PC (Windows features
# off, no WSL). Press "Setup": the wizard enables the features and asks for a restart; restart
# the simulated Windows with the command printed below, close the wizard, press "Setup" again,
# and the whole set-up runs to the control panel.
# Without a display it walks that path itself in a window under Xvfb and saves screenshots.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/tools/deps.sh"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --parallel "$(nproc 2>/dev/null || echo 2)" \
    --target orvane-gridloom-setup orvane-gridloom-demo-walk winsim

state=${ORVANE_DEMO_STATE:-/tmp/orvane-demo}
rm -rf "$state"
build/tools/winsim init "$state" --preset "${ORVANE_DEMO_PRESET:-fresh}"
build/tools/winsim set "$state" /windowSleepScale 0.3 # visible windows take a little time
# Started from its install folder, as the Start menu starts the installed program.
eval "$(build/tools/winsim env "$state" --working-folder 'C:\Program Files\Orvane Gridloom Setup')"
echo "Simulated Windows PC: $state (log: $state/log.jsonl, windows: $state/console.log)"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    echo "When the wizard asks you to restart your PC, restart the simulated Windows with"
    echo "    $root/build/tools/winsim restart $state"
    echo "then close the wizard (back arrow) and press Setup again."
    exec "$root/build/src/orvane-gridloom-setup"
fi

shots="$root/build/demo-screenshots"
rm -rf "$shots"
echo "No display: walking through set-up in a window under Xvfb."
ORVANE_DEMO_SHOTS="$shots" ORVANE_WINSIM="$root/build/tools/winsim" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$root/build/tools/orvane-gridloom-demo-walk"
echo "Saved screenshots of each state to $shots"
