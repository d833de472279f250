// Tests of demo/web/certificate.js under Node: the public key cut out of a
// certificate must be the one Node's own X.509 reader finds, a damaged
// certificate must be refused with a message saying where, and WebCrypto must
// accept exactly the signatures that the certificate's key made.
//
// testdata/ holds certificates made once with openssl (`openssl req -x509
// -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 ...`; the version 1 one with
// `openssl x509 -req -signkey`), and the P-256 key of the first two, which
// serves these tests only.
import assert from "node:assert/strict";
import { X509Certificate, createPrivateKey, sign, webcrypto } from "node:crypto";
import { readFileSync } from "node:fs";
import { test } from "node:test";

import {
  CertificateError,
  base64ToBytes,
  fingerprint,
  publicKeyInfo,
  verifyInBrowser,
} from "../web/certificate.js";

const subtle = webcrypto.subtle;
const data = (name) => new Uint8Array(readFileSync(new URL("testdata/" + name, import.meta.url)));
const base64 = (bytes) => Buffer.from(bytes).toString("base64");
const p256 = data("p256_cert.der");
const key = createPrivateKey(readFileSync(new URL("testdata/p256_key.pem", import.meta.url)));
const signed = "Zahlung 100 € an 山田";

// r‖s over the UTF-8 bytes, as the component and WebCrypto have it.
const signRaw = (text) => sign("sha256", Buffer.from(text, "utf8"), { key, dsaEncoding: "ieee-p1363" });

function spkiAsNodeReadsIt(der) {
  return new Uint8Array(new X509Certificate(der).publicKey.export({ type: "spki", format: "der" }));
}

// A copy (a Buffer's slice() would be a view) with one byte changed.
function withByte(bytes, index, value) {
  const copy = Uint8Array.from(bytes);
  copy[index] = value;
  return copy;
}

test("the key info is the one Node's X.509 reader finds", async (t) => {
  for (const [name, file] of [["version 3", "p256_cert.der"], ["version 1", "p256_v1_cert.der"]]) {
    await t.test(name, () => {
      const der = data(file);
      assert.deepEqual(publicKeyInfo(der), spkiAsNodeReadsIt(der));
    });
  }
});

test("a certificate that is not as X.509 has it is refused, saying where", async (t) => {
  const cases = [
    ["empty", new Uint8Array(0), /ends early at byte 0/],
    ["not a sequence", withByte(p256, 0, 0x31), /byte 0: expected the certificate, found tag 0x31/],
    ["indefinite length", withByte(p256, 1, 0x80), /byte 0: a length DER does not allow \(0 length bytes\)/],
    ["five length bytes", withByte(p256, 1, 0x85), /a length DER does not allow \(5 length bytes\)/],
    ["longer than it is", withByte(p256, 3, p256[3] + 1), /runs past its end/],
    ["a byte after it", Uint8Array.from([...p256, 0]), /1 bytes follow the certificate/],
    ["a multi-byte tag", withByte(p256, 4, 0x1f), /a multi-byte tag/],
    ["the serial number missing", withByte(p256, 13, 0x04), /expected the serial number, found tag 0x04/],
    ["an RSA key", data("rsa_cert.der"), /not an EC P-256 key/],
    ["a P-384 key", data("p384_cert.der"), /not an EC P-256 key/],
  ];
  for (const [name, der, message] of cases) {
    await t.test(name, () => {
      assert.throws(() => publicKeyInfo(der), (e) => e instanceof CertificateError && message.test(e.message));
    });
  }
  await t.test("cut short anywhere", () => {
    for (let length = 0; length < p256.length; length++) {
      assert.throws(() => publicKeyInfo(p256.subarray(0, length)), CertificateError, `cut at ${length}`);
    }
  });
});

test("base64 that is not base64 is refused", async (t) => {
  for (const [name, text] of [["empty", ""], ["a stray character", "AAA*"], ["cut short", "AAAAA"],
                              ["padding inside", "AA==AAAA"]]) {
    await t.test(name, () => {
      assert.throws(() => base64ToBytes(text, "the signature"), /^CertificateError: the signature is not base64$/);
    });
  }
  await t.test("line breaks are allowed", () => {
    assert.deepEqual(base64ToBytes("AAEC\nAwQF\r\n"), Uint8Array.from([0, 1, 2, 3, 4, 5]));
  });
});

test("WebCrypto accepts exactly the signatures the certificate's key made", async (t) => {
  const good = signRaw(signed);
  const flipped = withByte(good, 10, good[10] ^ 0x01);
  const cases = [
    ["the signed text", p256, signed, good, { valid: true, reason: "" }],
    ["the version 1 certificate", data("p256_v1_cert.der"), signed, good, { valid: true, reason: "" }],
    ["another name", p256, "Zahlung 100 € an 田中", good, { valid: false, reason: "" }],
    ["one bit of the signature flipped", p256, signed, flipped, { valid: false, reason: "" }],
    ["the text as Latin-1", p256, Buffer.from(signed, "utf8").toString("latin1"), good,
     { valid: false, reason: "" }],
    ["a signature one byte short", p256, signed, good.subarray(0, 63),
     { valid: false, reason: "a P-256 signature (r‖s) has 64 bytes, this one 63" }],
    ["a DER signature", p256, signed, sign("sha256", Buffer.from(signed, "utf8"), key),
     { valid: false, reason: /^a P-256 signature \(r‖s\) has 64 bytes, this one 7[0-2]$/ }],
  ];
  for (const [name, der, text, signature, expected] of cases) {
    await t.test(name, async () => {
      const result = await verifyInBrowser(base64(der), text, base64(signature), subtle);
      assert.equal(result.valid, expected.valid);
      if (expected.reason instanceof RegExp) assert.match(result.reason, expected.reason);
      else assert.equal(result.reason, expected.reason);
    });
  }
});

test("what cannot be read or checked is an error, not a verdict", async (t) => {
  const good = base64(signRaw(signed));
  const cases = [
    ["a certificate that is not base64", "not a certificate", good, subtle, /the certificate is not base64/],
    ["an RSA certificate", base64(data("rsa_cert.der")), good, subtle, /not an EC P-256 key/],
    ["a signature that is not base64", base64(p256), "r and s", subtle, /the signature is not base64/],
    ["no WebCrypto", base64(p256), good, null, /needs a secure context/],
  ];
  for (const [name, certificate, signature, crypto, message] of cases) {
    await t.test(name, async () => {
      await assert.rejects(verifyInBrowser(certificate, signed, signature, crypto),
                           (e) => e instanceof CertificateError && message.test(e.message));
    });
  }
});

test("the fingerprint is the certificate's SHA-256", async () => {
  assert.equal(await fingerprint(p256, subtle), new X509Certificate(p256).fingerprint256);
});
