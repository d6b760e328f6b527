#!/bin/sh
# The build step that embeds the scripts (cmake/normalize_line_ends.cmake), fed with a CRLF copy
# of each script as a Windows checkout without .gitattributes would give it: what it writes must
# be the script with line feeds alone, byte for byte. Then the resources that the build embedded
# (given as arguments after the source folder) must hold no carriage return at all.
#
#   check_line_ends.sh SOURCE_DIR BUILT_SCRIPT...
set -eu
source_dir=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
for script in "$source_dir"/src/services/scripts/*; do
    name=$(basename "$script")
    sed 's/$/\r/' "$script" >"$work/$name.crlf"
    if ! grep -q "$(printf '\r')" "$work/$name.crlf"; then
        echo "FAIL: the CRLF copy of $name holds no carriage return" >&2
        failures=$((failures + 1))
        continue
    fi
    cmake -DINPUT="$work/$name.crlf" -DOUTPUT="$work/$name" \
        -P "$source_dir/cmake/normalize_line_ends.cmake"
    if ! cmp -s "$script" "$work/$name"; then
        echo "FAIL: $name from CRLF is not the script with line feeds alone" >&2
        failures=$((failures + 1))
    fi
done
for built in "$@"; do
    if [ ! -s "$built" ] || grep -q "$(printf '\r')" "$built"; then
        echo "FAIL: the embedded $built is missing or holds a carriage return" >&2
        failures=$((failures + 1))
    fi
done
echo "line ends checked, $failures failed"
[ "$failures" -eq 0 ]
