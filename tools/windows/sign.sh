#!/bin/sh
# Signs Windows programs in place with Authenticode (osslsigncode, SHA-256):
#
#   tools/windows/sign.sh FILE...
#
# ORVANE_SIGN_PFX names the certificate and its private key (a PKCS#12 file),
# ORVANE_SIGN_PASSWORD holds its password (handed to osslsigncode in a file only this user can
# read, never on a command line), and ORVANE_SIGN_TIMESTAMP, when set, names the RFC 3161 time
# stamp server that countersigns each signature (a release's signature then stays valid after
# the certificate expires). The installer's build (makensis -DSIGN=...) runs this for the
# uninstaller and the installer; tools/windows/gui.sh runs it for the program.
set -eu

[ -n "${ORVANE_SIGN_PFX:-}" ] || { echo "sign.sh: ORVANE_SIGN_PFX is not set" >&2; exit 1; }
[ -f "$ORVANE_SIGN_PFX" ] || { echo "sign.sh: no certificate at $ORVANE_SIGN_PFX" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(umask 077 && printf '%s' "${ORVANE_SIGN_PASSWORD:-}" >"$work/password")
for file in "$@"; do
    set -- -pkcs12 "$ORVANE_SIGN_PFX" -readpass "$work/password" -h sha256 \
        -n "Orvane Gridloom Setup"
    [ -z "${ORVANE_SIGN_TIMESTAMP:-}" ] || set -- "$@" -ts "$ORVANE_SIGN_TIMESTAMP"
    osslsigncode sign "$@" -in "$file" -out "$work/signed" >"$work/log" 2>&1 ||
        { cat "$work/log" >&2; echo "sign.sh: signing $file failed" >&2; exit 1; }
    # In place: the file keeps its name, its permissions and its place in the build.
    cat "$work/signed" >"$file"
    rm -f "$work/signed"
done
