#include "demo/component/ecdsa_der.h"

#include <cstddef>

namespace zelkapp {
namespace demo {

namespace {

using bytes = std::vector<unsigned char>;

void append_length(bytes& out, std::size_t n) {
  if (n < 0x80) {
    out.push_back(static_cast<unsigned char>(n));
  } else if (n < 0x100) {
    out.push_back(0x81);
    out.push_back(static_cast<unsigned char>(n));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<unsigned char>(n >> 8));
    out.push_back(static_cast<unsigned char>(n & 0xFF));
  }
}

// DER integers are minimal and signed: no leading zero bytes, except one
// where the first byte left would read as a sign bit.
void append_unsigned_integer(bytes& out, const unsigned char* p, std::size_t n) {
  while (n > 1 && p[0] == 0) {
    ++p;
    --n;
  }
  const bool sign_byte = (p[0] & 0x80) != 0;
  out.push_back(0x02);
  append_length(out, n + (sign_byte ? 1 : 0));
  if (sign_byte) out.push_back(0x00);
  out.insert(out.end(), p, p + n);
}

}  // namespace

bytes ecdsa_der_from_raw(const bytes& raw) {
  if (raw.empty() || raw.size() % 2 != 0) return {};
  const std::size_t half = raw.size() / 2;
  bytes body;
  append_unsigned_integer(body, raw.data(), half);
  append_unsigned_integer(body, raw.data() + half, half);
  bytes der{0x30};
  append_length(der, body.size());
  der.insert(der.end(), body.begin(), body.end());
  return der;
}

}  // namespace demo
}  // namespace zelkapp
