#!/bin/sh
# Installs what building, testing and running the demo need (Debian bookworm, as root).
set -eu

packages="cmake g++ ninja-build clang-format qt6-base-dev qt6-declarative-dev \
qml6-module-qtquick-controls qml6-module-qtquick-dialogs qml6-module-qtquick-layouts \
qml6-module-qtquick-templates qml6-module-qtqml-workerscript qml6-module-qtquick-window \
qml6-module-qttest qml6-module-qtcore qml6-module-qt-labs-folderlistmodel qt6-qpa-plugins libqt6svg6 qcoro-qt6-dev \
xvfb xauth libgl1-mesa-dri util-linux clang libclang-rt-14-dev ccache"

missing=""
for package in $packages; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done

if [ -n "$missing" ]; then
    echo "Installing:$missing"
    if [ "$(id -u)" -ne 0 ]; then
        echo "Run as root (or with sudo) to install the packages above." >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # shellcheck disable=SC2086
    apt-get install -y -qq $missing
fi
