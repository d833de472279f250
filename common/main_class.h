// Job: the class identifier of the certificate component's main class, which
// the module creates at start-up and the demo and test components serve
// (COM.idl files carry their own copy, as the vendor writes them).
// Owner: none; constants only. Threads: any.
#ifndef ZELKAPP_COMMON_MAIN_CLASS_H_
#define ZELKAPP_COMMON_MAIN_CLASS_H_

// A macro so that the braced wide form below is spelled from the same text.
#define ZELKAPP_MAIN_CLASS_ID "5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D"

namespace zelkapp {

// As COM.idl writes it (and as parse_clsid reads it).
inline constexpr char main_class_id[] = ZELKAPP_MAIN_CLASS_ID;

// As the registry and CLSIDFromString write it.
inline constexpr wchar_t main_class_braced[] = L"{" ZELKAPP_MAIN_CLASS_ID L"}";

}  // namespace zelkapp

#endif  // ZELKAPP_COMMON_MAIN_CLASS_H_
