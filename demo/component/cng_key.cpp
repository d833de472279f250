/*
 * Makes P-256 keys, signs with them and checks signatures through Windows CNG, and offers SHA-256
 * and random bytes besides. Signing and checking both hash the data themselves, so a caller passes
 * the message and not its digest. A key has to be generated first; without one, public_point and
 * sign return empty bytes. A point is 0x04, X and Y, and turns into the CNG blob and back by
 * exchanging that first byte for a header. Failures come out as empty bytes or false, without the
 * CNG status.
 */
#include "demo/component/cng_key.h"

#include <cstring>

namespace zelkapp {
namespace demo {

namespace {

unique_bcrypt_algorithm open_algorithm(const wchar_t* name) {
  unique_bcrypt_algorithm algorithm;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(algorithm.put(), name, nullptr, 0))) {
    algorithm.reset();
  }
  return algorithm;
}

// BCRYPT_ECCPUBLIC_BLOB: the header, then X and Y.
constexpr std::size_t coordinate_size = 32;
// The header is two 32-bit fields, so the blob has 8 + 64 = 72 bytes.
constexpr std::size_t public_blob_size = sizeof(BCRYPT_ECCKEY_BLOB) + 2 * coordinate_size;

}  // namespace

bool p256_key::generate() {
  // Dropped first, so that a failure further on leaves no key rather than the previous one.
  key_.reset();
  algorithm_ = open_algorithm(BCRYPT_ECDSA_P256_ALGORITHM);
  if (!algorithm_) return false;
  // A new pair cannot be used until it is finalized. If that fails, key_ is emptied too, or the
  // other methods would take it for a usable key.
  if (!BCRYPT_SUCCESS(BCryptGenerateKeyPair(algorithm_.get(), key_.put(), 256, 0)) ||
      !BCRYPT_SUCCESS(BCryptFinalizeKeyPair(key_.get(), 0))) {
    key_.reset();
    return false;
  }
  return true;
}

bytes p256_key::public_point() const {
  if (!key_) return {};
  unsigned char blob[public_blob_size];
  ULONG n = 0;
  if (!BCRYPT_SUCCESS(
          BCryptExportKey(key_.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, blob, sizeof blob, &n, 0)) ||
      n != sizeof blob) {
    return {};
  }
  BCRYPT_ECCKEY_BLOB header;
  std::memcpy(&header, blob, sizeof header);
  // A cbKey of 32 confirms that X and Y fill exactly the rest of the blob.
  if (header.dwMagic != BCRYPT_ECDSA_PUBLIC_P256_MAGIC || header.cbKey != coordinate_size) {
    return {};
  }
  bytes point{0x04};
  point.insert(point.end(), blob + sizeof header, blob + sizeof blob);
  return point;
}

bytes p256_key::sign(const bytes& data) const {
  bytes digest = sha256(data);
  if (!key_ || digest.empty()) return {};
  // CNG writes r and then s at a fixed width, so any other length than the full one counts as
  // failure.
  bytes signature(p256_signature_size);
  ULONG n = 0;
  if (!BCRYPT_SUCCESS(BCryptSignHash(key_.get(), nullptr, digest.data(),
                                     static_cast<ULONG>(digest.size()), signature.data(),
                                     static_cast<ULONG>(signature.size()), &n, 0)) ||
      n != signature.size()) {
    return {};
  }
  return signature;
}

bytes sha256(const bytes& data) {
  // Declared before hash and so destroyed after it: the hash object is gone when its provider
  // closes.
  const unique_bcrypt_algorithm algorithm = open_algorithm(BCRYPT_SHA256_ALGORITHM);
  if (!algorithm) return {};
  unique_bcrypt_hash hash;
  bytes digest(32);
  // CNG takes the input through a non-const pointer but does not write to it.
  bytes input = data;
  // With null and 0 for the hash object's buffer, CNG allocates that memory itself.
  if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm.get(), hash.put(), nullptr, 0, nullptr, 0, 0)) ||
      !BCRYPT_SUCCESS(
          BCryptHashData(hash.get(), input.data(), static_cast<ULONG>(input.size()), 0)) ||
      !BCRYPT_SUCCESS(
          BCryptFinishHash(hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0))) {
    return {};
  }
  return digest;
}

bytes random_bytes(std::size_t n) {
  bytes out(n);
  // The system's preferred generator needs no provider opened, hence the null handle. An n of 0
  // gives the same empty result as a failure.
  if (n == 0 || !BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(n),
                                                BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return {};
  }
  return out;
}

bool p256_verify(const bytes& point, const bytes& data, const bytes& signature) {
  // The lengths are checked first because the copy below reads 64 bytes after point[0].
  if (point.size() != p256_point_size || point[0] != 0x04 ||
      signature.size() != p256_signature_size) {
    return false;
  }
  const unique_bcrypt_algorithm algorithm = open_algorithm(BCRYPT_ECDSA_P256_ALGORITHM);
  bytes digest = sha256(data);
  if (!algorithm || digest.empty()) return false;
  BCRYPT_ECCKEY_BLOB header;
  header.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
  header.cbKey = coordinate_size;
  unsigned char blob[public_blob_size];
  std::memcpy(blob, &header, sizeof header);
  std::memcpy(blob + sizeof header, point.data() + 1, 2 * coordinate_size);
  // A point off the curve fails here.
  unique_bcrypt_key key;
  if (!BCRYPT_SUCCESS(BCryptImportKeyPair(algorithm.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB,
                                          key.put(), blob, sizeof blob, 0))) {
    return false;
  }
  bytes sig = signature;
  // Only status 0 is success, so a signature that does not match and a call that fails both give
  // false.
  return BCryptVerifySignature(key.get(), nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                               sig.data(), static_cast<ULONG>(sig.size()), 0) == 0;
}

}  // namespace demo
}  // namespace zelkapp
