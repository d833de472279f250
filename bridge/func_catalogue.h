// The catalogue of callable methods: one func_info per method name, ordered by
// the bytes of the names. It is filled once during start-up, before the host
// can deliver a message, and only read afterwards, so readers take no lock.
#ifndef ZELKAPP_BRIDGE_FUNC_CATALOGUE_H_
#define ZELKAPP_BRIDGE_FUNC_CATALOGUE_H_

#include <map>
#include <string>
#include <vector>

namespace zelkapp {

struct func_info {
  std::string clsid;  // class identifier text, as COM.idl spells it
  std::string func_name;
  std::vector<std::string> in_type;  // "BSTR", "LONG", "SHORT" or "VARIANT_BOOL"
  std::string out_type;
};

using catalogue_map = std::map<std::string, func_info>;

// The process-wide catalogue.
extern catalogue_map func_catalogue;

}  // namespace zelkapp

#endif  // ZELKAPP_BRIDGE_FUNC_CATALOGUE_H_
