#!/usr/bin/env bash
# Makes a throw-away self-signed certificate for the stand-in cloud:
#   make-cert.sh OUTDIR  ->  OUTDIR/cert.pem (also the CA the client trusts), OUTDIR/key.pem
# Valid for localhost and 127.0.0.1 for 30 days.
set -euo pipefail
out=${1:?usage: make-cert.sh OUTDIR}
mkdir -p "$out"
openssl req -x509 -newkey rsa:2048 -nodes -days 30 \
  -keyout "$out/key.pem" -out "$out/cert.pem" \
  -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,digitalSignature,keyEncipherment,keyCertSign" \
  -addext "extendedKeyUsage=serverAuth" 2>/dev/null
