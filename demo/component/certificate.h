// Job: the demo user's certificate: a self-signed X.509 v3 certificate of the component's P-256
// key, signed ECDSA with SHA-256, made with crypt32's encoders; and the P-256 public point read
// back out of any certificate, to check signatures with. Windows only.
// Owner: none; plain functions (the key is the caller's, used for one signature).
// Threads: any; no lock.
#ifndef ZELKAPP_DEMO_COMPONENT_CERTIFICATE_H_
#define ZELKAPP_DEMO_COMPONENT_CERTIFICATE_H_

#include "demo/component/cng_key.h"

namespace zelkapp {
namespace demo {

// DER, or empty. Subject and issuer are CN=common_name (printable characters
// only); valid from a day ago for ten years; a random serial number; the
// extensions of a signing user's certificate: no CA, digital signature and
// non-repudiation.
bytes make_self_signed_certificate(const p256_key& key, const char* common_name);

// The uncompressed point of a DER certificate's P-256 public key; empty for
// anything else (malformed DER, another algorithm, another curve).
bytes certificate_p256_point(const bytes& der);

}  // namespace demo
}  // namespace zelkapp

#endif  // ZELKAPP_DEMO_COMPONENT_CERTIFICATE_H_
