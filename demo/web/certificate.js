// certificate.js: checks a signature of the certificate component in the
// browser, with WebCrypto, against the public key of the component's own
// certificate, so the page need not take the component's word for it.
//
// Owner: the demo page (demo.js), and the Node tests in demo/browser/. Plain
// functions without state, so nothing needs a lock.
//
// The component hands out its certificate as base64 DER (X.509) and a
// signature as base64 r‖s, 64 bytes for ECDSA over P-256 with SHA-256, which is
// the form WebCrypto verifies. WebCrypto imports a public key as
// SubjectPublicKeyInfo but reads no certificates, so the certificate's DER is
// walked just far enough to cut that part out.

const TAG_INTEGER = 0x02;
const TAG_OID = 0x06;
const TAG_SEQUENCE = 0x30;
const TAG_VERSION = 0xa0;  // [0] EXPLICIT, absent in version 1 certificates

// The fields of TBSCertificate up to the key, in their order (RFC 5280, 4.1).
const FIELDS_BEFORE_KEY = [
  ["serial number", TAG_INTEGER],
  ["signature algorithm", TAG_SEQUENCE],
  ["issuer", TAG_SEQUENCE],
  ["validity", TAG_SEQUENCE],
  ["subject", TAG_SEQUENCE],
];

// id-ecPublicKey (1.2.840.10045.2.1) and prime256v1 (1.2.840.10045.3.1.7),
// as their DER contents.
const EC_PUBLIC_KEY = [0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01];
const CURVE_P256 = [0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07];
const P256_SIGNATURE_BYTES = 64;

export class CertificateError extends Error {
  constructor(message) {
    super(message);
    this.name = "CertificateError";
  }
}

/** Standard base64 (whitespace allowed) to bytes; throws a CertificateError naming `what`. */
export function base64ToBytes(text, what = "the text") {
  const compact = String(text).replace(/\s+/g, "");
  if (compact === "" || compact.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(compact)) {
    throw new CertificateError(`${what} is not base64`);
  }
  const binary = atob(compact);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// One DER element at `offset` that must end by `limit`: its tag, where its
// contents start and where it ends.
function readElement(der, offset, limit) {
  if (offset + 2 > limit) throw new CertificateError(`the certificate ends early at byte ${offset}`);
  const tag = der[offset];
  if ((tag & 0x1f) === 0x1f) {
    throw new CertificateError(`byte ${offset}: a multi-byte tag, which no certificate field has`);
  }
  let length = der[offset + 1];
  let start = offset + 2;
  if (length & 0x80) {
    const count = length & 0x7f;
    if (count === 0 || count > 4) {
      throw new CertificateError(`byte ${offset}: a length DER does not allow (${count} length bytes)`);
    }
    if (start + count > limit) throw new CertificateError(`the certificate ends early at byte ${start}`);
    length = 0;
    for (let i = 0; i < count; i++) length = length * 256 + der[start + i];
    start += count;
  }
  const end = start + length;
  if (end > limit) {
    throw new CertificateError(`byte ${offset}: an element of ${length} bytes runs past its end`);
  }
  return { tag, offset, start, end };
}

function expectTag(element, tag, what) {
  if (element.tag !== tag) {
    throw new CertificateError(`byte ${element.offset}: expected the ${what}, found tag 0x` +
                               element.tag.toString(16).padStart(2, "0"));
  }
  return element;
}

function sameBytes(der, element, expected) {
  const length = element.end - element.start;
  return length === expected.length && expected.every((b, i) => der[element.start + i] === b);
}

/**
 * The SubjectPublicKeyInfo of a DER X.509 certificate, as WebCrypto's
 * importKey("spki") takes it. Throws a CertificateError saying where the
 * certificate is not as expected, or that its key is not an EC P-256 key.
 */
export function publicKeyInfo(der) {
  const certificate = expectTag(readElement(der, 0, der.length), TAG_SEQUENCE, "certificate");
  if (certificate.end !== der.length) {
    throw new CertificateError(`${der.length - certificate.end} bytes follow the certificate`);
  }
  const tbs = expectTag(readElement(der, certificate.start, certificate.end), TAG_SEQUENCE,
                        "signed part of the certificate");
  let next = readElement(der, tbs.start, tbs.end);
  if (next.tag === TAG_VERSION) next = readElement(der, next.end, tbs.end);
  for (const [what, tag] of FIELDS_BEFORE_KEY) {
    expectTag(next, tag, what);
    next = readElement(der, next.end, tbs.end);
  }
  const keyInfo = expectTag(next, TAG_SEQUENCE, "subject public key info");
  const algorithm = expectTag(readElement(der, keyInfo.start, keyInfo.end), TAG_SEQUENCE,
                              "key algorithm");
  const kind = readElement(der, algorithm.start, algorithm.end);
  const curve = kind.end < algorithm.end ? readElement(der, kind.end, algorithm.end) : null;
  if (kind.tag !== TAG_OID || !sameBytes(der, kind, EC_PUBLIC_KEY) || curve === null ||
      curve.tag !== TAG_OID || !sameBytes(der, curve, CURVE_P256)) {
    throw new CertificateError("the certificate's key is not an EC P-256 key");
  }
  return der.slice(keyInfo.offset, keyInfo.end);
}

/** The SHA-256 fingerprint of a certificate's DER, as colon-separated hex. */
export async function fingerprint(der, subtle = globalThis.crypto?.subtle) {
  const digest = new Uint8Array(await requireSubtle(subtle).digest("SHA-256", der));
  return [...digest].map((b) => b.toString(16).padStart(2, "0").toUpperCase()).join(":");
}

function requireSubtle(subtle) {
  if (!subtle) {
    throw new CertificateError(
      "this browser offers no WebCrypto here: it needs a secure context, such as a page " +
        "served from http://127.0.0.1 or https");
  }
  return subtle;
}

/**
 * Verifies a base64 r‖s signature over the UTF-8 bytes of `text` with the key
 * of a base64 DER certificate. Resolves with {valid, reason}: reason says why
 * a signature that cannot be valid is not (its size), else it is empty.
 * Throws a CertificateError when the certificate or the signature cannot be
 * read, or WebCrypto is missing.
 */
export async function verifyInBrowser(certificateBase64, text, signatureBase64,
                                      subtle = globalThis.crypto?.subtle) {
  requireSubtle(subtle);
  const keyInfo = publicKeyInfo(base64ToBytes(certificateBase64, "the certificate"));
  const signature = base64ToBytes(signatureBase64, "the signature");
  if (signature.length !== P256_SIGNATURE_BYTES) {
    return {
      valid: false,
      reason: `a P-256 signature (r‖s) has ${P256_SIGNATURE_BYTES} bytes, this one ${signature.length}`,
    };
  }
  const key = await subtle.importKey("spki", keyInfo, { name: "ECDSA", namedCurve: "P-256" }, false,
                                     ["verify"]);
  const data = new TextEncoder().encode(text);
  const valid = await subtle.verify({ name: "ECDSA", hash: "SHA-256" }, key, signature, data);
  return { valid, reason: "" };
}
