/*
 * Fills the private map once, through a function-local static's initializer, and shows it to
 * readers as a const reference.
 */
#include "bridge/func_catalogue.h"

#include "bridge/idl_reader.h"

namespace zelkapp {
namespace {

catalogue_map built_catalogue;

}  // namespace

const catalogue_map& func_catalogue = built_catalogue;

int build_func_catalogue(const char* path) {
  static const int result = read_idl_file(path, built_catalogue);
  return result;
}

}  // namespace zelkapp
