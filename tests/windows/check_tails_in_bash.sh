#!/bin/sh
# Gives each raw tail that the Windows tests recorded (the text wsl hands to the Linux shell) to
# real bash, as `bash -c TAIL`, and checks that it prints the value it was made from. The file
# holds NUL-terminated pairs: value, tail. Each tail runs `printf %s WORD`.
set -eu
file=$1
[ -s "$file" ] || { echo "no recorded tails in $file" >&2; exit 1; }
exec bash -c '
    count=0 failures=0
    while IFS= read -r -d "" value && IFS= read -r -d "" tail; do
        count=$((count + 1))
        got=$(bash -c "$tail"; printf x)
        got=${got%x}
        if [ "$got" != "$value" ]; then
            failures=$((failures + 1))
            printf "FAIL: value [%s]\n  tail [%s]\n  bash printed [%s]\n" "$value" "$tail" "$got" >&2
        fi
    done <"$1"
    echo "$count tails checked in bash, $failures failed"
    [ "$count" -gt 0 ] && [ "$failures" -eq 0 ]
' check "$file"
