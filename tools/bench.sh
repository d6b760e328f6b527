#!/bin/sh
# Benchmarks of the application against a bare Qt Quick Controls Material window (one label, one
# button, as large as the application's window; same Qt, same Release build), as ratios measured
# in the same run: these machines are shared and noisy, so an absolute time means little. Builds
# build-release/, starts the application on a simulated PC with the node client installed, runs
# each figure BENCH_RUNS times (default 7), the application and its baseline alternating, and
# prints a table of min / median / max, the ratio of the medians and whether it meets its goal
# ("Met"). When the GUI stage of the Windows toolchain is cached, the Windows program's first
# frame under Wine is measured as well (tools/bench/windows.sh; BENCH_WINDOWS=0 leaves it out).
# The table replaces the measured part of docs/benchmarks.md (between its bench markers), with
# the CPU model, the load and the date.
#
#   tools/bench.sh            everything (about three minutes after the build, four more with the
#                             Windows row)
#   BENCH_RUNS=11 tools/bench.sh
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${BENCH_RUNS:-7}
release="$root/build-release"
results=${BENCH_RESULTS:-}

# One series of window runs: MODE PLATFORM [PROGRAM...] (default: app bare; bare800 is the bare
# window at 800 x 600); appends "program figure value" lines to $results.
window_series() {
    mode=$1
    platform=$2
    shift 2
    [ "$#" -gt 0 ] || set -- app bare
    i=0
    while [ "$i" -lt "$runs" ]; do
        for program in "$@"; do
            size=""
            [ "$program" = bare800 ] && size=800x600
            BENCH_MODE=$mode QT_QPA_PLATFORM=$platform BENCH_BARE_SIZE=$size BENCH_T0_NS=$(date +%s%N) \
                timeout 60 "$release/tools/bench/bench_${program%800}" 2>/dev/null |
                awk -v p="$program" -v s="$platform" '$1 == "bench" { print p, s "-" $2, $3 }' \
                    >>"$results"
        done
        i=$((i + 1))
    done
}

# The idle figures: every run of the welcome screen, the control panel, the Diagnostics screen
# and the bare window at once (each measures only its own CPU time, after it has settled), so that seven runs of a
# minute each take one minute. Appends "program figure value" lines to $results.
idle_series() {
    parts=$(mktemp -d)
    i=0
    while [ "$i" -lt "$runs" ]; do
        for what in app:welcome app:panel app:diagnostics bare:welcome; do
            program=${what%%:*}
            screen=${what#*:}
            BENCH_MODE=idle-$screen QT_QPA_PLATFORM=xcb BENCH_T0_NS=$(date +%s%N) \
                timeout $((idle_seconds + 60)) "$release/tools/bench/bench_$program" 2>/dev/null |
                awk -v p="$program" -v s="$screen" '$1 == "bench" { print p, s "-" $2, $3 }' \
                    >"$parts/$i-$program-$screen" &
        done
        i=$((i + 1))
    done
    wait
    cat "$parts"/* >>"$results"
    rm -rf "$parts"
}

idle_seconds=${BENCH_IDLE_SECONDS:-60}
export BENCH_IDLE_SECONDS="$idle_seconds"

if [ "${1:-}" = "--xcb-series" ]; then
    # inside xvfb-run: the figures drawn on an X server
    window_series first-frame xcb app bare bare800
    window_series final-state xcb
    window_series three-seconds xcb
    idle_series
    exit 0
fi

"$root/tools/deps.sh"
launcher=""
if command -v ccache >/dev/null 2>&1; then
    launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
fi
cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_BENCH=ON $launcher >/dev/null
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 6 ] || jobs=6
cmake --build "$release" --parallel "$jobs" \
    --target bench_app bench_bare bench_run winsim

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
results="$work/results"
: >"$results"
export BENCH_RESULTS="$results"
"$release/tools/winsim" init "$work/pc" --preset installed >/dev/null
# The figures are the application's: no simulated boot of the distribution in them.
"$release/tools/winsim" set "$work/pc" /wsl/coldStartSeconds 0
eval "$("$release/tools/winsim" env "$work/pc")"

echo "Window figures under Xvfb ($runs runs each; the idle figures take $idle_seconds s more)..."
xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --xcb-series
echo "Window figures offscreen..."
window_series first-frame offscreen
window_series three-seconds offscreen

echo "Process and decoding figures..."
"$release/tools/bench/bench_run" spawn "$((runs * 5))" |
    awk '$1 == "bench" { print ($2 == "run-ms" ? "app" : "bare"), "spawn-ms", $3 }' >>"$results"
"$release/tools/bench/bench_run" decode "$runs" |
    awk '$1 == "bench" { print "app", $2, $3 }' >>"$results"
for mode in stream-run stream-started; do
    "$release/tools/bench/bench_run" "$mode" |
        awk -v m="$mode" '$1 == "bench" { print "app", m "-" $2, $3 }' >>"$results"
done

# The Windows program under Wine, when the GUI toolchain is cached.
windows_note=""
if [ "${BENCH_WINDOWS:-1}" = 0 ]; then
    windows_note="not measured: BENCH_WINDOWS=0"
elif ! "$root/tools/windows/toolchain.sh" gui --cached >/dev/null 2>&1; then
    windows_note="not measured: the GUI toolchain is not cached (tools/windows/toolchain.sh gui)"
elif ! BENCH_RUNS=$runs "$root/tools/bench/windows.sh" >"$work/windows.log" 2>&1; then
    windows_note="not measured: tools/bench/windows.sh failed (see its output above)"
    sed 's/^/    /' "$work/windows.log" | tail -n 30
fi
if [ -n "$windows_note" ]; then
    echo "Windows program under Wine: $windows_note"
else
    echo "Windows program under Wine: measured ($runs runs each)"
    awk '$1 == "bench" { print $2, "wine-first-frame-ms", $3 }' "$work/windows.log" >>"$results"
fi

# stats FIGURE PROGRAM: "min median max" of the values
stats() {
    awk -v f="$1" -v p="$2" '$1 == p && $2 == f { print $3 }' "$results" | sort -g |
        awk '{ v[NR] = $1 } END {
            if (NR == 0) { print "- - -"; exit }
            m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            printf "%.1f %.1f %.1f\n", v[1], m, v[NR] }'
}
median() { stats "$1" "$2" | awk '{ print $2 }'; }

# row LABEL APPFIGURE BASEFIGURE BASEPROGRAM GOAL KIND LIMIT [APPPROGRAM]: the medians, the result and
# whether it meets the goal ("Met": the result as printed against LIMIT; "—" without a limit).
# KIND: ratio (app / baseline ≤ LIMIT), inverse (baseline / app ≥ LIMIT), diff-mib (app -
# baseline ≤ LIMIT MiB), count (app ≤ LIMIT, or ≤ the baseline's when LIMIT is "bare"), core (the
# app's share of one core over the idle seconds ≤ LIMIT %).
row() {
    a=$(stats "$2" "${8:-app}")
    b=$(stats "$3" "$4")
    ma=$(echo "$a" | awk '{ print $2 }')
    mb=$(echo "$b" | awk '{ print $2 }')
    limit=$7
    case "$6" in
    ratio) value=$(awk -v a="$ma" -v b="$mb" 'BEGIN { printf "%.2f", a / b }') r="$value×" ;;
    inverse) value=$(awk -v a="$ma" -v b="$mb" 'BEGIN { printf "%.2f", b / a }') r="$value×" ;;
    diff-mib) value=$(awk -v a="$ma" -v b="$mb" 'BEGIN { printf "%.1f", (a - b) / 1024 }') r="+$value MiB" ;;
    count)
        value=$ma
        r=$(awk -v a="$ma" -v b="$mb" 'BEGIN { printf "%g (bare: %g)", a, b }')
        [ "$limit" != bare ] || limit=$mb
        ;;
    core) value=$(awk -v a="$ma" -v t="$idle_seconds" 'BEGIN { printf "%.3f", a / (t * 10) }') r="$value % of one core" ;;
    esac
    if [ "$ma" = - ] || [ "$mb" = - ]; then
        r="not measured"
        met="no"
        [ -n "$limit" ] || met="—"
    elif [ -z "$limit" ]; then
        met="—"
    elif [ "$6" = inverse ]; then
        met=$(awk -v v="$value" -v l="$limit" 'BEGIN { print (v + 0 >= l + 0) ? "yes" : "no" }')
    else
        met=$(awk -v v="$value" -v l="$limit" 'BEGIN { print (v + 0 <= l + 0) ? "yes" : "no" }')
    fi
    echo "| $1 | $(echo "$a" | tr ' ' '/') | $(echo "$b" | tr ' ' '/') | $r | $5 | $met |"
}

table="$work/table.md"
{
    echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //') ($(nproc) cores; load average $load_before at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end), $runs alternating runs each, Release build, Qt $(qmake6 -query QT_VERSION 2>/dev/null || echo 6)."
    echo
    echo "| Figure | App min/median/max | Baseline min/median/max | Result (medians) | Goal | Met |"
    echo "|---|---|---|---|---|---|"
    row "first frame, Xvfb (ms)" xcb-first-frame-ms xcb-first-frame-ms bare "≤ 1.1×" ratio 1.1
    row "first frame, offscreen (ms)" offscreen-first-frame-ms offscreen-first-frame-ms bare "≤ 1.1×" ratio 1.1
    row "first frame showing the probes' answers vs bare first frame, Xvfb (ms)" xcb-final-state-ms xcb-first-frame-ms bare "≤ 1.3×" ratio 1.3
    row "CPU time of the first 3 s, Xvfb (ms)" xcb-cpu-ms xcb-cpu-ms bare "≤ 1.2×" ratio 1.2
    row "CPU time of the first 3 s, offscreen (ms)" offscreen-cpu-ms offscreen-cpu-ms bare "≤ 1.2×" ratio 1.2
    row "frames drawn in the first 3 s after the final state, Xvfb" xcb-frames-after-final xcb-frames-after-final bare "≤ bare's: nothing drawn while nothing changes" count bare
    row "frames drawn in the first 3 s after the final state, offscreen" offscreen-frames-after-final offscreen-frames-after-final bare "≤ bare's: nothing drawn while nothing changes" count bare
    row "CPU time over $idle_seconds idle s, welcome screen, Xvfb (ms)" welcome-idle-cpu-ms welcome-idle-cpu-ms bare "≤ 0.1 % of one core" core 0.1
    row "CPU time over $idle_seconds idle s, control panel with its periodic clock check, Xvfb (ms)" panel-idle-cpu-ms welcome-idle-cpu-ms bare "≤ 0.1 % of one core" core 0.1
    row "CPU time over $idle_seconds idle s, Diagnostics screen, Xvfb (ms)" diagnostics-idle-cpu-ms welcome-idle-cpu-ms bare "≤ 0.1 % of one core" core 0.1
    row "frames drawn over $idle_seconds idle s, welcome screen, Xvfb" welcome-idle-frames welcome-idle-frames bare "0: no animation while nothing is under way" count 0
    row "frames drawn over $idle_seconds idle s, control panel, Xvfb" panel-idle-frames welcome-idle-frames bare "0: no animation while nothing is under way" count 0
    row "frames drawn over $idle_seconds idle s, Diagnostics screen, Xvfb" diagnostics-idle-frames welcome-idle-frames bare "0: no animation while nothing is under way" count 0
    row "RssAnon at 3 s, Xvfb (KiB)" xcb-rss-anon-kib xcb-rss-anon-kib bare "≤ bare + 5 MiB" diff-mib 5
    row "RssAnon at 3 s, offscreen (KiB)" offscreen-rss-anon-kib offscreen-rss-anon-kib bare "≤ bare + 5 MiB" diff-mib 5
    row "first frame, Windows program under Wine vs a bare Qt Quick window of the same MinGW toolchain (ms)" wine-first-frame-ms wine-first-frame-ms bare "none yet (${windows_note:-measured})" ratio ""
    row "the baseline's own size: bare 960 × 720 vs bare 800 × 600, first frame, Xvfb (ms; app column: 960 × 720)" xcb-first-frame-ms xcb-first-frame-ms bare800 "none (what the larger baseline costs)" ratio "" bare
    row "one run() of printf (10 bytes) vs posix_spawn + wait (ms)" spawn-ms spawn-ms bare "≤ 1.3×" ratio 1.3
    row "decodeOutput, UTF-8, 64 MiB, vs memcpy (ms; result: speed ratio)" decode-utf8-ms memcpy-ms app "≥ 0.25×" inverse 0.25
    row "decodeOutput, UTF-16LE, 64 MiB, vs memcpy (ms; result: speed ratio)" decode-utf16-ms memcpy-ms app "≥ 0.25×" inverse 0.25
    row "listing clean-up, 64 MiB, vs memcpy (ms; result: speed ratio)" listing-ms memcpy-ms app "≥ 0.25×" inverse 0.25
    echo
    echo "200 MB to standard output (one run each):"
    echo
    echo "| Read through | Total (ms) | Longest 16 ms timer gap (ms) | Peak extra memory (MiB) | Goal | Met |"
    echo "|---|---|---|---|---|---|"
    for mode in stream-run stream-started; do
        gap=$(median "$mode-longest-gap-ms" app)
        memory=$(median "$mode-peak-extra-mib" app)
        # "bounded": the chunks dropped, a few read buffers (16 MiB, where keeping the output
        # would take 381 MiB)
        memory_limit=$([ "$mode" = stream-run ] && echo 381.5 || echo 16)
        met=$(awk -v g="$gap" -v m="$memory" -v l="$memory_limit" 'BEGIN { print (g + 0 <= 16 && m + 0 <= l + 0) ? "yes" : "no" }')
        echo "| $([ "$mode" = stream-run ] && echo 'run()' || echo 'StartedProcess, chunks dropped') | $(median "$mode-total-ms" app) | $gap | $memory | gap ≤ 16 ms; memory $([ "$mode" = stream-run ] && echo '≤ 2× the output (381 MiB)' || echo 'bounded (≤ 16 MiB)') | $met |"
    done
} >"$table"
cat "$table"

doc="$root/docs/benchmarks.md"
if [ -f "$doc" ] && grep -q '<!-- bench:begin -->' "$doc"; then
    awk -v table="$table" '
        /<!-- bench:begin -->/ { print; while ((getline line < table) > 0) print line; skip = 1; next }
        /<!-- bench:end -->/ { skip = 0 }
        !skip { print }' "$doc" >"$work/doc" && cp "$work/doc" "$doc"
    echo "Updated $doc"
fi
