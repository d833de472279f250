// The DER form of an ECDSA signature, SEQUENCE { INTEGER r, INTEGER s }, made
// from the raw form that CNG signs in and WebCrypto checks: r and s as two
// big-endian halves of equal size. The demo component signs its certificate
// with it (X.509 carries ECDSA signatures in DER); portable, so its tests also
// run natively. Plain functions: no owner, no lock.
#ifndef ZELKAPP_DEMO_COMPONENT_ECDSA_DER_H_
#define ZELKAPP_DEMO_COMPONENT_ECDSA_DER_H_

#include <vector>

namespace zelkapp {
namespace demo {

// r||s to DER; empty when raw is empty or of odd size.
std::vector<unsigned char> ecdsa_der_from_raw(const std::vector<unsigned char>& raw);

}  // namespace demo
}  // namespace zelkapp

#endif  // ZELKAPP_DEMO_COMPONENT_ECDSA_DER_H_
