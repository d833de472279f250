// Job: the catalogue of callable methods, one func_info per method name,
// ordered by the bytes of the names.
// Owner: the process-wide func_catalogue owns its entries; a test may build a
// catalogue of its own and pass it where a catalogue is taken.
// Threads: built once during start-up, before the host can deliver a message,
// and only read afterwards, so readers take no lock.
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

// The process-wide catalogue: empty until build_func_catalogue has run.
extern const catalogue_map& func_catalogue;

// Builds func_catalogue from the interface description file at path (as
// read_idl_file reads it). Only the first call per process reads a file; every
// call returns what the first returned: 0, or 1 when the file could not be
// opened (the catalogue is then empty).
int build_func_catalogue(const char* path);

}  // namespace zelkapp

#endif  // ZELKAPP_BRIDGE_FUNC_CATALOGUE_H_
