#!/bin/sh
# Builds the Windows cross toolchain: the MinGW-w64 compiler and Wine from Debian, and Qt for
# x86_64-w64-mingw32 at exactly the Qt and QCoro versions installed for Linux. Two stages, each
# cached outside the repository, keyed by the versions:
#
#   tools/windows/toolchain.sh          the core stage: Qt Core + Qt Test from Debian's qt6-base
#                                       source and QCoro's headers (roughly 15-30 minutes on
#                                       2 cores); the layers below the screens and their tests.
#   tools/windows/toolchain.sh gui      the GUI stage: Qt Gui with the Windows platform plugin,
#                                       Qt Qml, Quick, Quick Controls (Basic, Material), Layouts,
#                                       Dialogs and Qt Svg; the whole application (about 70
#                                       minutes on 2 idle cores, 2-3 hours on a busy machine).
#                                       Resumable: an interrupted run goes on where it stopped.
#   tools/windows/toolchain.sh gui --cached
#                                       prints the GUI stage's prefix if it is built, else fails
#                                       without building anything.
#
# Each prints its prefix as the last line:
#
#   prefix=$(tools/windows/toolchain.sh | tail -n 1)
#
# ORVANE_WINDOWS_CACHE overrides the cache folder (default: ~/.cache/orvane-windows).
# The GUI stage takes the qtdeclarative and qtsvg sources (the upstream versions of the installed
# Debian packages) from the workplace's shared/qt-src folder when it exists (checked against its
# SHA256SUMS), else from `apt-get source`, else from the folder named by ORVANE_QT_SOURCES (holding
# qtdeclarative-VERSION.tar.xz and qtsvg-VERSION.tar.xz), and says which it used.
set -eu

stage=core
only_cached=""
for argument in "$@"; do
    case "$argument" in
    gui) stage=gui ;;
    --cached) only_cached=yes ;;
    *)
        echo "usage: $0 [gui [--cached]]" >&2
        exit 2
        ;;
    esac
done

here=$(cd "$(dirname "$0")" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

say() { echo "[windows toolchain] $*" >&2; }
fail() {
    echo "[windows toolchain] FAILED: $*" >&2
    exit 1
}

packages="g++-mingw-w64-x86-64-posix wine64 dpkg-dev xz-utils cmake ninja-build qt6-base-dev \
qt6-base-dev-tools qcoro-qt6-dev"
if [ "$stage" = gui ]; then
    # Host tools of the GUI stage: the shader baker, the QML compilers and the import scanner.
    packages="$packages qt6-shader-baker qt6-shadertools-dev qt6-declarative-dev \
qt6-declarative-dev-tools"
fi
missing=""
for package in $packages; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done
if [ -n "$missing" ]; then
    [ -z "$only_cached" ] || fail "not built (missing:$missing)"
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
if [ "$stage" = gui ]; then
    declarative_version=$(dpkg-query -W -f='${Version}' qt6-declarative-dev)
    # "gui-test": the GUI stage builds Qt Test and Qt Quick Test too, for the screens' tests.
    key=$(printf 'gui-test_%s_declarative-%s' "$key" "$declarative_version" | tr ':+~' '___')
fi
cache=${ORVANE_WINDOWS_CACHE:-${HOME:-/root}/.cache/orvane-windows}
prefix="$cache/$key"

if [ -f "$prefix/.complete" ]; then
    say "using the cached $stage toolchain in $prefix"
    echo "$prefix"
    exit 0
fi
[ -z "$only_cached" ] || fail "the $stage stage is not built; build it with: tools/windows/toolchain.sh $stage"

work="$cache/work-$key"
toolchain="$prefix/mingw-toolchain.cmake"

# A private deb-src list that points at the machine's own Debian archive. The machine's source
# lists are only read, never edited.
apt_dir="$work/apt"
apt_options="-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts=$apt_dir/sources \
-o Dir::State::Lists=$apt_dir/lists"
read_source_lists() {
    [ -f "$apt_dir/.read" ] && return 0
    rm -rf "$apt_dir"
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
    say "reading the source package lists"
    # shellcheck disable=SC2086
    apt-get $apt_options update -qq >&2 || fail "apt-get update of the private deb-src list"
    touch "$apt_dir/.read"
}

# Fetches Debian's qt6-base source into $work/base (once) and sets qt_src.
fetch_qtbase() {
    if [ ! -f "$work/base/.fetched" ]; then
        read_source_lists
        rm -rf "$work/base"
        mkdir -p "$work/base"
        say "fetching qt6-base $qt_version"
        # shellcheck disable=SC2086
        (cd "$work/base" && apt-get $apt_options source -qq "qt6-base=$qt_version" >&2) ||
            fail "apt-get source qt6-base=$qt_version"
        touch "$work/base/.fetched"
    fi
    qt_src=$(find "$work/base" -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
    [ -d "$qt_src" ] || fail "the qt6-base source folder is missing after apt-get source"
}

# Builds one Qt repository: build_qt NAME SOURCE ARGS... configures (once), builds (ninja goes on
# where an interrupted build stopped) and installs into $prefix, with a progress line every 50
# build steps and the failing step's output on failure.
build_qt() {
    name=$1
    source=$2
    shift 2
    build="$work/build-$name"
    [ -f "$build/.installed" ] && { say "$name: already installed"; return 0; }
    if [ ! -f "$build/.configured" ]; then
        say "configuring $name"
        rm -rf "$build"
        mkdir -p "$build"
        "$@" -S "$source" -B "$build" -G Ninja >"$work/$name-configure.log" 2>&1 ||
            { tail -n 40 "$work/$name-configure.log" >&2; fail "$name configure (log: $work/$name-configure.log)"; }
        touch "$build/.configured"
    fi
    say "building $name (progress every 50 build steps)"
    status=0
    cmake --build "$build" --parallel "$jobs" >"$work/$name-build.log" 2>&1 &
    builder=$!
    last=""
    while kill -0 "$builder" 2>/dev/null; do
        sleep 20
        line=$(grep -o '^\[[0-9]*/[0-9]*\]' "$work/$name-build.log" | tail -n 1 || true)
        step=$(echo "$line" | sed 's/^\[\([0-9]*\)\/.*/\1/')
        if [ -n "$step" ] && [ "$((step / 50))" != "$last" ]; then
            last=$((step / 50))
            say "$name $line"
        fi
    done
    wait "$builder" || status=$?
    if [ "$status" -ne 0 ]; then
        grep -A 20 "FAILED:" "$work/$name-build.log" | head -n 40 >&2 || tail -n 40 "$work/$name-build.log" >&2
        fail "$name build (log: $work/$name-build.log)"
    fi
    cmake --install "$build" >"$work/$name-install.log" 2>&1 || fail "$name install (log: $work/$name-install.log)"
    touch "$build/.installed"
    say "$name: installed"
}

# The MinGW runtime next to Qt's own DLLs, so the programs find it under Wine.
copy_mingw_runtime() {
    for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
        found_dll=$(x86_64-w64-mingw32-g++-posix -print-file-name="$dll")
        [ -f "$found_dll" ] || found_dll=$(find /usr/lib/gcc/x86_64-w64-mingw32 /usr/x86_64-w64-mingw32 -name "$dll" -path '*posix*' 2>/dev/null | head -n 1)
        [ -f "$found_dll" ] || found_dll=$(find /usr/lib/gcc/x86_64-w64-mingw32 /usr/x86_64-w64-mingw32 -name "$dll" 2>/dev/null | head -n 1)
        [ -f "$found_dll" ] || fail "MinGW runtime $dll not found"
        cp "$found_dll" "$prefix/bin/"
    done
}

# QCoro: the application uses only its header-only part (QCoro::Task and awaiting signals), so
# the Windows build takes the headers of the installed qcoro-qt6-dev, the very version the Linux
# build uses, and builds none of QCoro's library.
copy_qcoro_headers() {
    say "taking QCoro $qcoro_version's headers"
    mkdir -p "$prefix/include"
    rm -rf "$prefix/include/qcoro6"
    cp -r /usr/include/qcoro6 "$prefix/include/qcoro6" || fail "copying QCoro's headers"
    [ -f "$prefix/include/qcoro6/qcoro/qcorotask.h" ] || fail "QCoro's headers are incomplete"
}

common_qtbase_options="-DCMAKE_TOOLCHAIN_FILE=$toolchain -DCMAKE_BUILD_TYPE=Release \
-DCMAKE_INSTALL_PREFIX=$prefix -DQT_HOST_PATH=/usr \
-DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
-DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DBUILD_SHARED_LIBS=ON \
-DFEATURE_widgets=OFF -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF \
-DFEATURE_concurrent=OFF -DFEATURE_printsupport=OFF -DFEATURE_icu=OFF \
-DFEATURE_system_pcre2=OFF -DFEATURE_system_zlib=OFF -DFEATURE_system_doubleconversion=OFF"

if [ "$stage" = core ]; then
    # The core stage is small: it starts afresh after an interruption.
    rm -rf "$work" "$prefix"
fi
mkdir -p "$work" "$prefix"
cp "$here/mingw-toolchain.cmake" "$toolchain"
say "building the $stage stage into $prefix (work folder $work)"

if [ "$stage" = core ]; then
    fetch_qtbase
    # shellcheck disable=SC2086
    build_qt qtbase-core "$qt_src" cmake $common_qtbase_options \
        -DFEATURE_gui=OFF -DFEATURE_xml=OFF -DFEATURE_opengl=OFF -DFEATURE_testlib=ON
    [ -x "$prefix/bin/qt-cmake" ] || fail "Qt install left no bin/qt-cmake in $prefix"
    copy_qcoro_headers
    copy_mingw_runtime
    touch "$prefix/.complete"
    rm -rf "$work"
    say "done: $prefix"
    echo "$prefix"
    exit 0
fi

# The GUI stage.
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
launcher=""
command -v ccache >/dev/null 2>&1 && launcher="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"

fetch_qtbase
# Qt Gui with the Windows platform plugin. OpenGL off through its input (the feature alone leaves
# dynamic GL on); tablet events off because Debian's source removes wintab; Direct2D stays, the
# DirectWrite font database needs it; accessibility stays, the application uses it.
# shellcheck disable=SC2086
build_qt qtbase "$qt_src" cmake $common_qtbase_options $launcher \
    -DFEATURE_gui=ON -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF \
    -DFEATURE_tabletevent=OFF -DFEATURE_testlib=ON -DFEATURE_accessibility=ON \
    -DFEATURE_direct2d=ON -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF
[ -x "$prefix/bin/qt-cmake" ] || fail "Qt install left no bin/qt-cmake in $prefix"

# Debian's qt6-declarative and qt6-svg sources (where the archive serves their tarballs).
fetch_debian_sources() {
    (read_source_lists) || return 1
    # shellcheck disable=SC2086
    (cd "$sources" && apt-get $apt_options source -qq "qt6-declarative=$declarative_version" >&2 &&
        apt-get $apt_options source -qq qt6-svg >&2)
}

upstream=$(echo "$declarative_version" | sed 's/[+~-].*//')
shared_sources="$here/../../../shared/qt-src"
sources="$work/sources"
if [ ! -f "$sources/.unpacked" ]; then
    rm -rf "$sources"
    mkdir -p "$sources"
    if [ -f "$shared_sources/SHA256SUMS" ] && [ -f "$shared_sources/qtdeclarative-$upstream.tar.xz" ]; then
        say "taking qtdeclarative and qtsvg $upstream from $(cd "$shared_sources" && pwd) (checking SHA256SUMS)"
        (cd "$shared_sources" && grep -E "qt(declarative|svg)-$upstream.tar.xz" SHA256SUMS | sha256sum -c --quiet -) >&2 ||
            fail "the checksums of $shared_sources do not match its SHA256SUMS"
        for name in qtdeclarative qtsvg; do
            tar -C "$sources" -xf "$shared_sources/$name-$upstream.tar.xz" || fail "unpacking $name"
        done
    elif fetch_debian_sources; then
        say "took qt6-declarative and qt6-svg from Debian (apt-get source)"
        for name in qtdeclarative qtsvg; do
            folder=$(find "$sources" -maxdepth 1 -type d -name "qt6-${name#qt}-*" | head -n 1)
            [ -d "$folder" ] && mv "$folder" "$sources/$name-$upstream"
        done
    elif [ -n "${ORVANE_QT_SOURCES:-}" ] && [ -f "$ORVANE_QT_SOURCES/qtdeclarative-$upstream.tar.xz" ]; then
        say "taking qtdeclarative and qtsvg $upstream from ORVANE_QT_SOURCES=$ORVANE_QT_SOURCES"
        for name in qtdeclarative qtsvg; do
            tar -C "$sources" -xf "$ORVANE_QT_SOURCES/$name-$upstream.tar.xz" || fail "unpacking $name"
        done
    else
        fail "no source of qtdeclarative and qtsvg $upstream: no shared/qt-src folder, apt-get source failed, and ORVANE_QT_SOURCES names no folder with qtdeclarative-$upstream.tar.xz and qtsvg-$upstream.tar.xz"
    fi
    for name in qtdeclarative qtsvg; do
        [ -f "$sources/$name-$upstream/CMakeLists.txt" ] || fail "$name-$upstream is incomplete"
    done
    # Only the Basic and Material styles of Quick Controls (6.4 builds every style whatever the
    # style features say), and no native style, which only the Windows and macOS styles use.
    declarative="$sources/qtdeclarative-$upstream"
    sed -i -e '/add_subdirectory(\(fusion\|imagine\|universal\|windows\))/d' \
        "$declarative/src/quickcontrols2/CMakeLists.txt"
    sed -i -e '/add_subdirectory(quicknativestyle)/d' "$declarative/src/CMakeLists.txt"
    # Qt's own helpers for its QML tests need Qt Network, which is off (Qt Quick Test stays).
    sed -i -e '/add_subdirectory(\(quicktestutils\|quickcontrolstestutils\))/d' \
        "$declarative/src/CMakeLists.txt"
    # Of the labs modules only the folder-list model (Qt Quick Dialogs imports it) and the models;
    # none of the QML tools and viewers (the host's serve the build).
    sed -i -e '/add_subdirectory(\(settings\|animation\|platform\|wavefrontmesh\|sharedimage\))/d' \
        "$declarative/src/labs/CMakeLists.txt"
    : >"$declarative/tools/CMakeLists.txt"
    # qmllint's plugin belongs to the QML tooling, which is off.
    sed -i -e '/add_subdirectory(qmllint)/d' "$declarative/src/plugins/CMakeLists.txt"
    touch "$sources/.unpacked"
fi

# Qt Qml, Quick, Quick Controls, Layouts, Dialogs and the folder-list model; no tooling, no
# debugging or profiling, no particles, no JIT (the interpreter and the compiled QML serve).
# shellcheck disable=SC2086
build_qt qtdeclarative "$sources/qtdeclarative-$upstream" "$prefix/bin/qt-cmake" $launcher \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release \
    -DFEATURE_qml_devtools=OFF -DFEATURE_qml_debug=OFF -DFEATURE_qml_profiler=OFF \
    -DFEATURE_qml_preview=OFF -DFEATURE_quick_particles=OFF -DFEATURE_quick_designer=OFF \
    -DFEATURE_qml_xmllistmodel=OFF -DFEATURE_qml_jit=OFF
# shellcheck disable=SC2086
build_qt qtsvg "$sources/qtsvg-$upstream" "$prefix/bin/qt-cmake" $launcher \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release

for module in Qml Quick QuickControls2 QuickDialogs2 Svg; do
    [ -f "$prefix/lib/cmake/Qt6$module/Qt6${module}Config.cmake" ] || fail "the install has no Qt6$module"
done
[ -f "$prefix/plugins/platforms/qwindows.dll" ] || fail "the install has no Windows platform plugin"
copy_qcoro_headers
copy_mingw_runtime
touch "$prefix/.complete"
size=$(du -sh "$prefix" | cut -f 1)
rm -rf "$work"
say "done: $prefix ($size)"
echo "$prefix"
