// Job: turns the class identifier text of a catalogue entry into the 128-bit
// class identifier that COM creates objects by.
// Owner: stateless.
// Threads: any.
#ifndef ZELKAPP_BRIDGE_CLSID_H_
#define ZELKAPP_BRIDGE_CLSID_H_

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdint>
#endif

namespace zelkapp {

#ifdef _WIN32
using class_id = GUID;
#else
struct class_id {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
#endif

// A class identifier as COM.idl writes it, a regular expression whose five
// groups are the identifier's five parts; only upper-case hexadecimal digits
// are recognised. The catalogue's reader finds entries by it, parse_clsid
// reads one.
constexpr char class_id_pattern[] =
    "([\\dABCDEF]{8})-([\\dABCDEF]{4})-([\\dABCDEF]{4})-([\\dABCDEF]{4})-([\\dABCDEF]{12})";

// The all-zero identifier when the text holds none.
class_id parse_clsid(std::string text);

}  // namespace zelkapp

#endif  // ZELKAPP_BRIDGE_CLSID_H_
