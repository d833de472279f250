// Any COM.idl reads to its end, and every entry it records has the form the
// rest of the module relies on: a 36-character class identifier, its own name
// as key, and type words only.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "bridge/func_catalogue.h"
#include "bridge/idl_reader.h"

namespace {

bool is_type_word(const std::string& t) {
  return t == "BSTR" || t == "LONG" || t == "SHORT" || t == "VARIANT_BOOL";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "idl_reader_fuzz_" + std::to_string(getpid()) + ".idl";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  zelkapp::catalogue_map catalogue;
  if (zelkapp::read_idl_file(path.c_str(), catalogue) != 0) __builtin_trap();
  for (const auto& [name, info] : catalogue) {
    if (info.clsid.size() != 36 || info.func_name != name || name.empty() ||
        !is_type_word(info.out_type)) {
      __builtin_trap();
    }
    for (const std::string& t : info.in_type) {
      if (!is_type_word(t)) __builtin_trap();
    }
  }
  return 0;
}
