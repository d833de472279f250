// Job: the demo component's software key: an ECDSA P-256 key pair that CNG makes in memory,
// SHA-256 digests, and the check of a raw r||s signature against a public point; with the owning
// holders of the CNG handles they use. Windows only.
// Owner: a p256_key is owned by whoever made it; the free functions keep nothing.
// Threads: a p256_key is not locked: the component keeps its one key under its state lock.
#ifndef ZELKAPP_DEMO_COMPONENT_CNG_KEY_H_
#define ZELKAPP_DEMO_COMPONENT_CNG_KEY_H_

#include <windows.h>

#include <bcrypt.h>

#include <cstddef>
#include <vector>

#include "common/win32_handles.h"

namespace zelkapp {
namespace demo {

using bytes = std::vector<unsigned char>;

namespace cng_close {
inline void algorithm(BCRYPT_ALG_HANDLE h) { BCryptCloseAlgorithmProvider(h, 0); }
inline void key(BCRYPT_KEY_HANDLE h) { BCryptDestroyKey(h); }
inline void hash(BCRYPT_HASH_HANDLE h) { BCryptDestroyHash(h); }
}  // namespace cng_close

using unique_bcrypt_algorithm = unique_handle<closed_by<BCRYPT_ALG_HANDLE, cng_close::algorithm>>;
using unique_bcrypt_key = unique_handle<closed_by<BCRYPT_KEY_HANDLE, cng_close::key>>;
using unique_bcrypt_hash = unique_handle<closed_by<BCRYPT_HASH_HANDLE, cng_close::hash>>;

// A P-256 point in the uncompressed form of X.509 and X9.62: 0x04, X, Y.
constexpr std::size_t p256_point_size = 65;
// A raw signature: r and s, 32 bytes each, big-endian.
constexpr std::size_t p256_signature_size = 64;

class p256_key {
 public:
  // Makes a fresh key pair; false (and an empty key) when CNG cannot.
  bool generate();
  // The public point, or empty.
  bytes public_point() const;
  // The raw ECDSA signature of the SHA-256 digest of data, or empty.
  bytes sign(const bytes& data) const;

 private:
  // Declared first so that it is closed after the key made with it.
  unique_bcrypt_algorithm algorithm_;
  unique_bcrypt_key key_;
};

// SHA-256 of data, or empty.
bytes sha256(const bytes& data);

// n random bytes from the system's generator, or empty.
bytes random_bytes(std::size_t n);

// Whether signature is a raw ECDSA signature of data's SHA-256 digest by the
// key of the uncompressed point; false for anything malformed.
bool p256_verify(const bytes& point, const bytes& data, const bytes& signature);

}  // namespace demo
}  // namespace zelkapp

#endif  // ZELKAPP_DEMO_COMPONENT_CNG_KEY_H_
