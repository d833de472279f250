// verifySignature() of zelkapp.js under Node's WebCrypto: true exactly for a
// signature the certificate's key made over the text, false for any other
// signature, and "cannot_verify" for what cannot be checked at all.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createPrivateKey, sign } from "node:crypto";
import { readFileSync } from "node:fs";
import { ZelkappError, verifySignature } from "../web/zelkapp.js";

const testdata = new URL("../browser/testdata/", import.meta.url);
const base64 = (bytes) => Buffer.from(bytes).toString("base64");
const certificate = base64(readFileSync(new URL("p256_cert.der", testdata)));
const key = createPrivateKey(readFileSync(new URL("p256_key.pem", testdata)));
const text = "Zahlung 100 € an 山田";
const raw = sign("sha256", Buffer.from(text, "utf8"), { key, dsaEncoding: "ieee-p1363" });
const flipped = Buffer.from(raw);
flipped[10] ^= 0x01;

test("true for the key's signature over the text, false for every other signature", async () => {
  const rows = [
    ["the signature over the text", text, base64(raw), true],
    ["over another text", "Zahlung 100 € an 田中", base64(raw), false],
    ["the text's UTF-16 is not what was signed", "Zahlung 100 \u20ac an 山田".normalize("NFD") + " ", base64(raw), false],
    ["a bit flipped", text, base64(flipped), false],
    ["a byte short", text, base64(raw.subarray(1)), false],
    ["DER-encoded", text, base64(sign("sha256", Buffer.from(text, "utf8"), key)), false],
  ];
  for (const [name, data, signature, valid] of rows) {
    assert.equal(await verifySignature(certificate, data, signature), valid, name);
  }
});

test("rejects with cannot_verify what cannot be checked, saying why", async () => {
  const rows = [
    ["a certificate that is not base64", "not base64!", base64(raw), undefined, /the certificate is not base64/],
    ["a P-384 certificate", base64(readFileSync(new URL("p384_cert.der", testdata))), base64(raw), undefined, /not an EC P-256 key/],
    ["an RSA certificate", base64(readFileSync(new URL("rsa_cert.der", testdata))), base64(raw), undefined, /not an EC P-256 key/],
    ["a certificate cut short", certificate.slice(0, 200), base64(raw), undefined, /ends early|runs past/],
    ["a signature that is not base64", certificate, "***", undefined, /the signature is not base64/],
    ["no WebCrypto (not a secure context)", certificate, base64(raw), null, /needs a secure context/],
  ];
  for (const [name, cert, signature, subtle, says] of rows) {
    const e = await verifySignature(cert, text, signature, subtle).then(() => null, (error) => error);
    assert.ok(e instanceof ZelkappError, `${name}: ${e}`);
    assert.equal(e.code, "cannot_verify", name);
    assert.match(e.message, says, name);
  }
});
