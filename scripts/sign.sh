#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# sign.sh KEY CERT OUTDIR IMAGE...: signs each image for Secure Boot with
# KEY and CERT (both PEM) and checks the signature. OUTDIR is replaced whole:
# when every image is signed and checked it holds them all, and on any
# failure it is removed, so it never holds a mix of two runs. A wrong key or
# certificate is one line naming the file; a key's passphrase is asked for
# once, whatever the number of images.
# sign.sh --check KEY CERT: make's refusal of KEY and CERT, before anything
# is installed or built: the line a signing would stop with, if it can be
# known without a passphrase; nothing if none.
# SIGN_GOAL names the make goal the lines speak of (default: sign).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

goal=${SIGN_GOAL:-sign}
usage="make $goal KEY=key.pem CERT=cert.pem"
mode=sign
case "${1:-}" in
  --check) mode=check key=${2:-} cert=${3:-} ;;
  *)
    [ $# -ge 3 ] || die "usage: sign.sh KEY CERT OUTDIR IMAGE..."
    key=$1 cert=$2
    shift 2
    ;;
esac

work=$(mktemp -d) stage= signed=
trap 'rm -rf "$work"' EXIT
if [ $mode = sign ]; then
  out=${1%/}
  shift
  [ -n "$out" ] || die "usage: sign.sh KEY CERT OUTDIR IMAGE..."
  finish() {
    rm -rf "$work" "$stage"
    [ -n "$signed" ] || rm -rf "$out"
  }
  trap finish EXIT
  trap 'exit 130' INT TERM
fi

is_cert() { openssl x509 -in "$1" -noout 2>/dev/null; } # PEM or DER
# Where to write a PEM copy of the DER file FILE, for the hint.
pem_name() { # FILE
  local name=${1%.*}.pem
  [ "$name" != "$1" ] || name=$1.pem
  echo "$name"
}

check_file() { # FILE VARIABLE WHAT
  [ -n "$1" ] || die "no $2 given: $usage"
  [ -f "$1" ] && [ -r "$1" ] || die "$1: $3 missing or unreadable"
}

check_cert() {
  openssl x509 -inform PEM -in "$cert" -noout 2>/dev/null && return
  is_cert "$cert" && die "$cert: a DER certificate; sbsign takes PEM:" \
    "openssl x509 -inform DER -in $cert -out $(pem_name "$cert")"
  grep -q -- 'PRIVATE KEY-----' "$cert" && die "$cert: a private key, not a certificate"
  die "$cert: not a PEM certificate"
}

# Nothing but a PEM private key reaches openssl, which would ask for a
# passphrase for others.
check_key() {
  grep -q -- '^-----BEGIN .*PRIVATE KEY-----' "$key" && return
  is_cert "$key" && die "$key: a certificate, not a private key"
  grep -q -- '^-----BEGIN ' "$key" && die "$key: holds no private key"
  die "$key: not a PEM private key (if DER:" \
    "openssl pkey -inform DER -in $key -out $(pem_name "$key"))"
}

# The key, decrypted once into the private work folder, is what sbsign
# reads: a passphrase is asked for here, and only here.
open_key() {
  if ! (umask 077; openssl pkey -in "$key" -out "$work/key.pem" 2>/dev/null); then
    grep -q ENCRYPTED "$key" && die "$key: wrong passphrase, or none given"
    die "$key: not a private key that openssl can read"
  fi
  [ "$(openssl pkey -in "$work/key.pem" -pubout)" = "$(openssl x509 -in "$cert" -noout -pubkey)" ] ||
    die "$key: not the key of the certificate $cert"
}

if [ $mode = check ]; then
  # The same lines, said by make.
  die() { echo "make $goal: $*" >&2; exit 2; }
fi
check_file "$key" KEY key
check_file "$cert" CERT certificate
# Without openssl, which make sign installs, the signing checks the rest.
[ $mode = sign ] || command -v openssl >/dev/null || exit 0
check_cert
check_key
if [ $mode = check ]; then
  # An encrypted key is opened by the signing alone, which asks for its
  # passphrase once.
  grep -q ENCRYPTED "$key" || open_key
  exit 0
fi
open_key
mkdir -p "$(dirname "$out")"
# Beside OUTDIR, so that putting it in place is a rename.
stage=$(mktemp -d "$out.new.XXXXXX")
chmod go+rx "$stage"
for image in "$@"; do
  name=$(basename "$image")
  sbsign --key "$work/key.pem" --cert "$cert" --output "$stage/$name" "$image" \
    >/dev/null 2>"$work/err" || die "$image: signing failed: $(tail -n 1 "$work/err")"
  sbverify --cert "$cert" "$stage/$name" >/dev/null 2>&1 ||
    die "$image: the signature does not verify against $cert"
done
rm -rf "$out"
mv "$stage" "$out"
signed=yes
for image in "$@"; do
  echo "signed $out/$(basename "$image")"
done
