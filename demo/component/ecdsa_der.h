// Job: the DER form of an ECDSA signature, made from the raw form that CNG signs in and WebCrypto
// checks. The demo component signs its certificate with it; portable, so its tests also run
// natively.
// Owner: none; plain functions.
// Threads: any; no state, no lock.
#ifndef ZELKAPP_DEMO_COMPONENT_ECDSA_DER_H_
#define ZELKAPP_DEMO_COMPONENT_ECDSA_DER_H_

#include <vector>

namespace zelkapp {
namespace demo {

// The raw form is r and s as two big-endian halves of equal size; the DER form is SEQUENCE {
// INTEGER r, INTEGER s }, the one X.509 carries ECDSA signatures in.
// r||s to DER; empty when raw is empty or of odd size.
std::vector<unsigned char> ecdsa_der_from_raw(const std::vector<unsigned char>& raw);

}  // namespace demo
}  // namespace zelkapp

#endif  // ZELKAPP_DEMO_COMPONENT_ECDSA_DER_H_
