/*
 * Builds a self-signed certificate for a P-256 key with the CryptoAPI encoders, and reads the
 * public point back out of a certificate. Building goes from the inside out: name, serial number
 * and extensions come first, then the part to be signed, and at the end the signature is joined to
 * those same bytes. The CryptoAPI structures only point into local buffers, so each buffer has to
 * stay alive and unchanged until the call that reads it has returned. A step that fails gives
 * empty bytes, which end in an empty result.
 */
#include "demo/component/certificate.h"

#include <wincrypt.h>

#include <algorithm>
#include <cstring>

#include "demo/component/ecdsa_der.h"

namespace zelkapp {
namespace demo {

namespace {

// The parameters of an id-ecPublicKey key on P-256: the DER of the curve's
// object identifier, 1.2.840.10045.3.1.7.
const unsigned char p256_curve_oid[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

// Calls the encoder twice: without a buffer to learn the size, then to fill one of that size.
bytes encoded(LPCSTR type, const void* value) {
  DWORD n = 0;
  if (!CryptEncodeObjectEx(X509_ASN_ENCODING, type, value, 0, nullptr, nullptr, &n)) return {};
  bytes out(n);
  if (!CryptEncodeObjectEx(X509_ASN_ENCODING, type, value, 0, nullptr, out.data(), &n)) return {};
  // The first size may be more than is needed; n now holds what was written, and bytes beyond it
  // must not trail the DER.
  out.resize(n);
  return out;
}

// The blob borrows the storage of b, which must not be resized or destroyed while the blob is in
// use.
CRYPT_DATA_BLOB blob_of(bytes& b) { return {static_cast<DWORD>(b.size()), b.data()}; }

// A FILETIME counts steps of 100 nanoseconds in UTC, so a day is 86,400 times 10,000,000 of them.
// The sum is done signed, so that negative days lead into the past.
FILETIME days_from_now(int days) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t;
  t.LowPart = now.dwLowDateTime;
  t.HighPart = now.dwHighDateTime;
  const long long ticks_per_day = 24LL * 60 * 60 * 10000000;
  t.QuadPart = static_cast<ULONGLONG>(static_cast<long long>(t.QuadPart) + days * ticks_per_day);
  FILETIME out;
  out.dwLowDateTime = t.LowPart;
  out.dwHighDateTime = t.HighPart;
  return out;
}

// The X.509 name with the one attribute CN.
bytes common_name_only(const char* common_name) {
  CERT_RDN_ATTR attribute = {};
  attribute.pszObjId = const_cast<LPSTR>(szOID_COMMON_NAME);
  // PrintableString holds less than ASCII does, @ and _ for example are not in it, so common_name
  // has to keep to its set.
  attribute.dwValueType = CERT_RDN_PRINTABLE_STRING;
  attribute.Value.cbData = static_cast<DWORD>(std::strlen(common_name));
  attribute.Value.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(common_name));
  CERT_RDN rdn = {1, &attribute};
  CERT_NAME_INFO name = {1, &rdn};
  return encoded(X509_NAME, &name);
}

}  // namespace

bytes make_self_signed_certificate(const p256_key& key, const char* common_name) {
  bytes point = key.public_point();
  bytes name = common_name_only(common_name);
  // crypt32 reads the serial number least significant byte first: the last
  // byte is the top one, kept positive and non-zero so all 16 bytes count.
  bytes serial = random_bytes(16);
  // Has to come before serial.back(), which is undefined on an empty vector.
  if (point.empty() || name.empty() || serial.empty()) return {};
  // A top byte of 0x00 becomes 0x40 and 0xFF becomes 0x7F.
  serial.back() = static_cast<unsigned char>((serial.back() & 0x7F) | 0x40);

  CERT_BASIC_CONSTRAINTS2_INFO constraints = {};  // not a CA
  bytes constraints_der = encoded(X509_BASIC_CONSTRAINTS2, &constraints);
  BYTE usage_bits = CERT_DIGITAL_SIGNATURE_KEY_USAGE | CERT_NON_REPUDIATION_KEY_USAGE;
  // The two usages are the top bits, 0x80 and 0x40, of the one byte, which leaves 6 bits unused.
  CRYPT_BIT_BLOB usage = {1, &usage_bits, 6};
  bytes usage_der = encoded(X509_KEY_USAGE, &usage);
  if (constraints_der.empty() || usage_der.empty()) return {};
  // TRUE marks an extension as critical: software that does not know it has to refuse the
  // certificate.
  CERT_EXTENSION extensions[] = {
      {const_cast<LPSTR>(szOID_BASIC_CONSTRAINTS2), TRUE, blob_of(constraints_der)},
      {const_cast<LPSTR>(szOID_KEY_USAGE), TRUE, blob_of(usage_der)},
  };

  CERT_INFO info = {};
  info.dwVersion = CERT_V3;
  info.SerialNumber = blob_of(serial);
  info.SignatureAlgorithm.pszObjId = const_cast<LPSTR>(szOID_ECDSA_SHA256);
  info.Issuer = blob_of(name);
  info.Subject = blob_of(name);
  // The start a day back lets the certificate hold at once on a machine whose clock is somewhat
  // behind. 3652 days are ten years of 365 days and two leap days.
  info.NotBefore = days_from_now(-1);
  info.NotAfter = days_from_now(3652);
  info.SubjectPublicKeyInfo.Algorithm.pszObjId = const_cast<LPSTR>(szOID_ECC_PUBLIC_KEY);
  info.SubjectPublicKeyInfo.Algorithm.Parameters.cbData = sizeof p256_curve_oid;
  info.SubjectPublicKeyInfo.Algorithm.Parameters.pbData = const_cast<BYTE*>(p256_curve_oid);
  info.SubjectPublicKeyInfo.PublicKey.cbData = static_cast<DWORD>(point.size());
  info.SubjectPublicKeyInfo.PublicKey.pbData = point.data();
  info.cExtension = sizeof extensions / sizeof extensions[0];
  info.rgExtension = extensions;
  bytes to_be_signed = encoded(X509_CERT_TO_BE_SIGNED, &info);
  // CNG gives r and s side by side, while X.509 carries them as a DER sequence. Had the encoding
  // failed, this would sign empty data; the check below on to_be_signed drops that signature.
  bytes signature = ecdsa_der_from_raw(key.sign(to_be_signed));
  if (to_be_signed.empty() || signature.empty()) return {};
  // CryptoAPI holds signatures least significant byte first, as CryptSignHash
  // writes them, and X509_CERT turns them round again.
  std::reverse(signature.begin(), signature.end());

  CERT_SIGNED_CONTENT_INFO signed_info = {};
  // The very bytes that were signed, as a verifier hashes them as they stand. The algorithm named
  // next has to match the one inside them.
  signed_info.ToBeSigned = blob_of(to_be_signed);
  signed_info.SignatureAlgorithm.pszObjId = const_cast<LPSTR>(szOID_ECDSA_SHA256);
  signed_info.Signature.cbData = static_cast<DWORD>(signature.size());
  signed_info.Signature.pbData = signature.data();
  return encoded(X509_CERT, &signed_info);
}

// Looks at the key alone: dates, names and the certificate's own signature play no part in the
// result.
bytes certificate_p256_point(const bytes& der) {
  if (der.empty()) return {};
  // CRYPT_DECODE_ALLOC_FLAG has crypt32 allocate one block for the structure and all it points to,
  // which this holder frees.
  unique_local_memory<CERT_INFO> info;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED, der.data(),
                           static_cast<DWORD>(der.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr,
                           info.put(), &size)) {
    return {};
  }
  const CERT_PUBLIC_KEY_INFO& key = info.get()->SubjectPublicKeyInfo;
  const CRYPT_OBJID_BLOB& curve = key.Algorithm.Parameters;
  // The order counts: each length is compared before the bytes it covers are read, by memcmp and
  // at pbData[0].
  if (key.Algorithm.pszObjId == nullptr ||
      std::strcmp(key.Algorithm.pszObjId, szOID_ECC_PUBLIC_KEY) != 0 ||
      curve.cbData != sizeof p256_curve_oid ||
      std::memcmp(curve.pbData, p256_curve_oid, sizeof p256_curve_oid) != 0 ||
      key.PublicKey.cbData != p256_point_size || key.PublicKey.cUnusedBits != 0 ||
      key.PublicKey.pbData[0] != 0x04) {
    return {};
  }
  // A copy, since pbData points into the block that info frees on return.
  return bytes(key.PublicKey.pbData, key.PublicKey.pbData + key.PublicKey.cbData);
}

}  // namespace demo
}  // namespace zelkapp
