#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# sign.sh KEY CERT OUTDIR IMAGE...: signs each image for Secure Boot with
# KEY and CERT and checks the signature; only when every image is signed and
# checked do the signed images appear in OUTDIR, and on any failure none of
# them is left there.
# sign.sh --test-key OUTDIR IMAGE...: the same with the test key that the
# ovmf package ships (its passphrase is published: "snakeoil").
set -euo pipefail
source "$(dirname "$0")/lib.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "${1:-}" = --test-key ]; then
  key=$work/test.key cert=/usr/share/ovmf/PkKek-1-snakeoil.pem
  (umask 077; openssl rsa -in /usr/share/ovmf/PkKek-1-snakeoil.key -passin pass:snakeoil \
    -out "$key" 2>/dev/null) || die "cannot read the ovmf package's test key"
  shift
else
  [ $# -ge 3 ] || die "usage: sign.sh KEY CERT OUTDIR IMAGE..."
  key=$1 cert=$2
  shift 2
fi
out=$1
shift

[ -n "$key" ] || die "no KEY given: make sign KEY=key.pem CERT=cert.pem"
[ -n "$cert" ] || die "no CERT given: make sign KEY=key.pem CERT=cert.pem"
[ -r "$key" ] || die "$key: key missing or unreadable"
[ -r "$cert" ] || die "$cert: certificate missing or unreadable"
openssl x509 -in "$cert" -noout 2>/dev/null || die "$cert: not a PEM certificate"

# Sign and check everything first; the outputs appear only if all succeed.
for image in "$@"; do
  rm -f "$out/$(basename "$image")"
done
for image in "$@"; do
  signed=$work/$(basename "$image")
  sbsign --key "$key" --cert "$cert" --output "$signed" "$image" >/dev/null 2>"$work/err" ||
    die "$image: signing failed: $(tail -n 1 "$work/err")"
  sbverify --cert "$cert" "$signed" >/dev/null 2>&1 ||
    die "$image: the signature does not verify against $cert"
done
mkdir -p "$out"
for image in "$@"; do
  mv "$work/$(basename "$image")" "$out/"
  echo "signed $out/$(basename "$image")"
done
