#!/bin/sh
# Builds the Windows cross toolchain that the Windows tests use: the MinGW-w64 compiler and
# Wine from Debian, and Qt Core + Qt Test and QCoro's core for x86_64-w64-mingw32, built from
# Debian's own source packages of exactly the Qt and QCoro versions installed for Linux.
#
# The result is cached outside the repository, keyed by the versions, so only the first run on a
# machine builds it (Qt Core takes roughly 15-30 minutes on 2 cores). Prints the toolchain's
# prefix as its last line:
#
#   prefix=$(tools/windows/toolchain.sh | tail -n 1)
#
# ORVANE_WINDOWS_CACHE overrides the cache folder (default: ~/.cache/orvane-windows).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

say() { echo "[windows toolchain] $*" >&2; }
fail() {
    echo "[windows toolchain] FAILED: $*" >&2
    exit 1
}

packages="g++-mingw-w64-x86-64-posix wine64 dpkg-dev xz-utils cmake ninja-build qt6-base-dev \
qt6-base-dev-tools qcoro-qt6-dev"
missing=""
for package in $packages; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done
if [ -n "$missing" ]; then
    say "installing:$missing"
    [ "$(id -u)" -eq 0 ] || fail "run as root (or with sudo) to install the packages above"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq || fail "apt-get update"
    # shellcheck disable=SC2086
    apt-get install -y -qq $missing >&2 || fail "apt-get install$missing"
fi

qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
qcoro_version=$(dpkg-query -W -f='${Version}' qcoro-qt6-dev)
mingw_version=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)
key=$(printf 'qt-%s_qcoro-%s_mingw-%s' "$qt_version" "$qcoro_version" "$mingw_version" | tr ':+~' '___')
cache=${ORVANE_WINDOWS_CACHE:-${HOME:-/root}/.cache/orvane-windows}
prefix="$cache/$key"

if [ -f "$prefix/.complete" ]; then
    say "using the cached toolchain in $prefix"
    echo "$prefix"
    exit 0
fi

work="$cache/work-$key"
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix"
say "building into $prefix (work folder $work)"

# A private deb-src list that points at the machine's own Debian archive. The machine's source
# lists are only read, never edited.
apt_dir="$work/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/sources"
found=""
for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    # deb822 stanzas: keep those of the Debian archive, as deb-src.
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /URIs:[^\n]*debian/ && !/Enabled: *no/ { gsub(/Types: *deb( deb-src)?/, "Types: deb-src"); print }' \
        "$file" >"$apt_dir/sources/$(basename "$file")"
    [ -s "$apt_dir/sources/$(basename "$file")" ] && found=yes
done
for file in /etc/apt/sources.list.d/*.list /etc/apt/sources.list; do
    [ -f "$file" ] || continue
    grep -E '^deb[[:space:]].*debian' "$file" | sed 's/^deb[[:space:]]/deb-src /' \
        >"$apt_dir/sources/$(basename "$file").list" || true
    [ -s "$apt_dir/sources/$(basename "$file").list" ] && found=yes
done
[ -n "$found" ] || fail "no Debian archive found in /etc/apt/sources.list.d or /etc/apt/sources.list"
apt_options="-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts=$apt_dir/sources \
-o Dir::State::Lists=$apt_dir/lists"
say "reading the source package lists"
# shellcheck disable=SC2086
apt-get $apt_options update -qq >&2 || fail "apt-get update of the private deb-src list"

cd "$work"
say "fetching qt6-base $qt_version"
# shellcheck disable=SC2086
apt-get $apt_options source -qq "qt6-base=$qt_version" >&2 || fail "apt-get source qt6-base=$qt_version"
qt_src=$(find "$work" -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
[ -d "$qt_src" ] || fail "the qt6-base source folder is missing after apt-get source"

toolchain="$prefix/mingw-toolchain.cmake"
cp "$here/mingw-toolchain.cmake" "$toolchain"

say "configuring Qt Core and Qt Test for x86_64-w64-mingw32"
cmake -S "$qt_src" -B "$work/qt-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DBUILD_SHARED_LIBS=ON \
    -DFEATURE_gui=OFF -DFEATURE_widgets=OFF -DFEATURE_network=OFF -DFEATURE_sql=OFF \
    -DFEATURE_dbus=OFF -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_opengl=OFF -DFEATURE_testlib=ON -DFEATURE_icu=OFF -DFEATURE_system_pcre2=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_doubleconversion=OFF \
    >"$work/qt-configure.log" 2>&1 || { tail -n 40 "$work/qt-configure.log" >&2; fail "Qt configure (log: $work/qt-configure.log)"; }

say "building Qt Core and Qt Test (the long step; progress every 50 build steps)"
cmake --build "$work/qt-build" --parallel "$jobs" 2>&1 | tee "$work/qt-build.log" |
    awk '/^\[[0-9]+\/[0-9]+\]/ { split(substr($1, 2), n, "/"); if (n[1] % 50 == 0) { print "[windows toolchain] Qt " $1 > "/dev/stderr"; fflush() } }'
grep -q "FAILED:" "$work/qt-build.log" && { grep -A 20 "FAILED:" "$work/qt-build.log" | head -n 40 >&2; fail "Qt build (log: $work/qt-build.log)"; }
cmake --install "$work/qt-build" >"$work/qt-install.log" 2>&1 || fail "Qt install (log: $work/qt-install.log)"
[ -x "$prefix/bin/qt-cmake" ] || fail "Qt install left no bin/qt-cmake in $prefix"

# QCoro: the platform layer and the services use only its header-only part (QCoro::Task and
# awaiting signals), so the Windows build takes the headers of the installed qcoro-qt6-dev, the
# very version the Linux build uses, and builds none of QCoro's library. (Debian's archive as
# this machine reaches it serves qcoro's .dsc but not its source tarballs.)
say "taking QCoro $qcoro_version's headers"
mkdir -p "$prefix/include"
cp -r /usr/include/qcoro6 "$prefix/include/qcoro6" || fail "copying QCoro's headers"
[ -f "$prefix/include/qcoro6/qcoro/qcorotask.h" ] || fail "QCoro's headers are incomplete"

# The MinGW runtime next to Qt's own DLLs, so the test programs find it under Wine.
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    found_dll=$(x86_64-w64-mingw32-g++-posix -print-file-name="$dll")
    [ -f "$found_dll" ] || found_dll=$(find /usr/lib/gcc/x86_64-w64-mingw32 /usr/x86_64-w64-mingw32 -name "$dll" -path '*posix*' 2>/dev/null | head -n 1)
    [ -f "$found_dll" ] || found_dll=$(find /usr/lib/gcc/x86_64-w64-mingw32 /usr/x86_64-w64-mingw32 -name "$dll" 2>/dev/null | head -n 1)
    [ -f "$found_dll" ] || fail "MinGW runtime $dll not found"
    cp "$found_dll" "$prefix/bin/"
done

touch "$prefix/.complete"
rm -rf "$work"
say "done: $prefix"
echo "$prefix"
