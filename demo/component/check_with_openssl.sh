#!/usr/bin/env bash
# Checks the demo component's certificate and signature with openssl, outside
# Wine: the certificate is X.509 of a P-256 key for CN=DEMO0001, self-signed
# with ECDSA SHA-256 by that key (-check_ss_sig: without it openssl takes a
# self-signed certificate's signature on trust), and the signature, once its
# raw r||s is written as DER, is ECDSA SHA-256 over the UTF-8 bytes of the
# text. A spoiled certificate and another text must fail the same checks.
#   check_with_openssl.sh BUILD_DIR [OPENSSL]
set -euo pipefail
build=$1
openssl=${2:-openssl}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "check_with_openssl: $*" >&2; exit 1; }

"$build/wine-run" "$build/bin/demo_signature_sample.exe" </dev/null | tr -d '\r' > sample.txt
certificate=$(sed -n 's/^certificate //p' sample.txt)
signature=$(sed -n 's/^signature //p' sample.txt)
[ -n "$certificate" ] && [ -n "$signature" ] || fail "no certificate or signature: $(cat sample.txt)"

printf '%s' "$certificate" | base64 -d > cert.der
"$openssl" x509 -inform DER -in cert.der -out cert.pem
"$openssl" x509 -in cert.pem -noout -text > cert.txt
for line in "Version: 3 (0x2)" "Signature Algorithm: ecdsa-with-SHA256" "Issuer: CN = DEMO0001" \
            "Subject: CN = DEMO0001" "Public Key Algorithm: id-ecPublicKey" "ASN1 OID: prime256v1" \
            "CA:FALSE" "Digital Signature, Non Repudiation"; do
  grep -qF "$line" cert.txt || fail "the certificate lacks \"$line\": $(cat cert.txt)"
done
"$openssl" verify -check_ss_sig -CAfile cert.pem cert.pem

# The certificate with a bit of its signature's last byte flipped.
size=$(stat -c %s cert.der)
head -c $((size - 1)) cert.der > spoiled.der
last=$(tail -c 1 cert.der | od -An -tu1 | tr -d ' ')
printf "\\$(printf '%03o' $((last ^ 1)))" >> spoiled.der
"$openssl" x509 -inform DER -in spoiled.der -out spoiled.pem
if "$openssl" verify -check_ss_sig -CAfile spoiled.pem spoiled.pem >/dev/null 2>&1; then
  fail "a certificate with a spoiled signature passed"
fi

hex=$(printf '%s' "$signature" | base64 -d | od -An -tx1 -v | tr -d ' \n')
[ ${#hex} -eq 128 ] || fail "the signature is ${#hex} hex digits, not 128 (64 bytes r||s)"
printf 'asn1=SEQUENCE:signature\n[signature]\nr=INTEGER:0x%s\ns=INTEGER:0x%s\n' \
  "${hex:0:64}" "${hex:64:64}" > signature.cnf
"$openssl" asn1parse -genconf signature.cnf -out signature.der -noout
"$openssl" x509 -in cert.pem -pubkey -noout > public.pem
# "Zahlung 100 € an 山田" and the same with another name, in UTF-8.
printf 'Zahlung 100 \342\202\254 an \345\261\261\347\224\260' > text.txt
printf 'Zahlung 100 \342\202\254 an \347\224\260\344\270\255' > other.txt
"$openssl" dgst -sha256 -verify public.pem -signature signature.der text.txt
if "$openssl" dgst -sha256 -verify public.pem -signature signature.der other.txt >/dev/null 2>&1; then
  fail "the signature passed for another text"
fi
echo "check_with_openssl: certificate and signature pass; a spoiled certificate and another text fail"
