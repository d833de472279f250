// Job: the text forms the demo component's certificates and signatures travel in: base64 without
// line breaks (crypt32's encoder), and the UTF-8 bytes of the texts it signs, which arrive as
// UTF-16. Windows only.
// Owner: none; plain functions.
// Threads: any; no lock.
#ifndef ZELKAPP_DEMO_COMPONENT_ENCODINGS_H_
#define ZELKAPP_DEMO_COMPONENT_ENCODINGS_H_

#include <string>
#include <vector>

namespace zelkapp {
namespace demo {

std::wstring to_base64(const std::vector<unsigned char>& data);
// The bytes of base64 text; empty when the text is empty or no base64.
std::vector<unsigned char> from_base64(const std::wstring& text);
// A lone surrogate becomes U+FFFD, as the platform's conversion makes it.
std::vector<unsigned char> utf8_bytes(const std::wstring& text);

}  // namespace demo
}  // namespace zelkapp

#endif  // ZELKAPP_DEMO_COMPONENT_ENCODINGS_H_
