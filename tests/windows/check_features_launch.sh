#!/bin/sh
# Runs each features launch that tst_win_setup recorded (the arguments that powershell.exe
# received under Wine, as the Windows rules split its command line) through the Linux side's
# simulated PowerShell, on a simulated PC of its own with both features off: the outer PowerShell
# runs the -Command text, whose Start-Process -Verb RunAs starts the elevated one in
# C:\Windows\System32. That one must run the features script that the launch itself carries
# (both features get enabled, its answer is "true") and write its output to exactly the recorded
# result file, which the outer one reads, prints and removes.
#
# A script of someone else's waits where the features script was once written and run from (the
# recorded script path): it would leave a mark and answer "false". A stale result file waits at
# the recorded result path. A launch that runs a file, writes or reads another file, or leaves a
# file behind prints something else or changes the drive.
#
#   check_features_launch.sh LINUX_WINSIM RECORDED_LAUNCHES
#
# The file holds NUL-terminated fields, per launch: script path, result path, raw command line,
# the number of arguments, the arguments.
set -eu
[ -x "$1" ] || { echo "no Linux simulator at $1" >&2; exit 1; }
[ -s "$2" ] || { echo "no recorded launches in $2" >&2; exit 1; }
# (full paths: the simulated PC's environment moves into its drive)
winsim=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
file=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")

sim=$(mktemp -d /tmp/orvane-features-launch.XXXXXX)
trap 'rm -rf "$sim"' EXIT
"$winsim" init "$sim" >/dev/null
"$winsim" set "$sim" /windowSleepScale 0 >/dev/null
# The outer PowerShell starts where the application does.
eval "$("$winsim" env "$sim" --working-folder 'C:\Program Files\Orvane Gridloom Setup')"

status=0
bash -c '
    sim=$2
    # X:\a\b on the simulated drive X.
    drive_path() {
        local letter=${1%%:*} rest=${1#?:}
        printf "%s/%s%s" "$ORVANE_DRIVES_ROOT" "${letter,,}" "${rest//\\//}"
    }
    files() { (cd "$ORVANE_DRIVES_ROOT" && find . -type f | LC_ALL=C sort); }

    count=0 failures=0
    while IFS= read -r -d "" script && IFS= read -r -d "" result &&
          IFS= read -r -d "" line && IFS= read -r -d "" argc; do
        args=()
        for ((i = 0; i < argc; i++)); do
            IFS= read -r -d "" arg
            args+=("$arg")
        done
        count=$((count + 1))
        script_file=$(drive_path "$script")
        result_file=$(drive_path "$result")
        mark="$ORVANE_DRIVES_ROOT/c/swapped.txt"
        mkdir -p "${script_file%/*}" "${result_file%/*}"
        printf "Write-Output ran | Out-File -LiteralPath C:\\\\swapped.txt\r\nWrite-Output false\r\n" \
            >"$script_file"
        printf "stale\r\n" >"$result_file"
        for feature in VirtualMachinePlatform Microsoft-Windows-Subsystem-Linux; do
            "$3" set "$sim" "/features/$feature" disabled >/dev/null
        done
        expected_files=$(files | grep -vxF "./${result_file#"$ORVANE_DRIVES_ROOT"/}")
        : >"$sim/console.log"

        printed=$({ timeout 60 powershell "${args[@]}" </dev/null 2>"$sim/stderr"
                    echo "exit $?"; } | tr -d "\r")
        expected="true
exit 0"
        problems=()
        [ "$printed" = "$expected" ] ||
            problems+=("printed [$printed], expected [$expected]")
        [ ! -s "$sim/stderr" ] || problems+=("standard error: $(cat "$sim/stderr")")
        [ ! -e "$mark" ] || problems+=("the script at the recorded path ran elevated")
        [ ! -e "$result_file" ] || problems+=("the result file is left: $(cat "$result_file")")
        for feature in VirtualMachinePlatform Microsoft-Windows-Subsystem-Linux; do
            state=$("$3" get "$sim" "/features/$feature")
            [ "$state" = "\"pending\"" ] || problems+=("$feature is $state, not pending")
        done
        grep -q "One or more features were enabled" "$sim/console.log" ||
            problems+=("the window did not show the features script enabling the features")
        left=$(files)
        [ "$left" = "$expected_files" ] ||
            problems+=("the drive is not as the launch should leave it (< missing, > extra):
$(diff <(echo "$expected_files") <(echo "$left") | grep "^[<>]")")
        if [ "${#problems[@]}" -gt 0 ]; then
            failures=$((failures + 1))
            printf "FAIL: command line [%s]\n  script [%s], result [%s]\n" \
                "$line" "$script" "$result" >&2
            printf "  %s\n" "${problems[@]}" >&2
            printf "  the windows showed:\n%s\n" "$(cut -c1-300 "$sim/console.log")" >&2
        fi
        rm -f "$script_file" "$result_file" "$mark"
    done <"$1"
    echo "$count features launches checked in PowerShell, $failures failed"
    [ "$count" -gt 0 ] && [ "$failures" -eq 0 ]
 ' check "$file" "$sim" "$winsim" || status=$?
exit "$status"
