// The process-wide method catalogue, replaced for the length of a test: the
// object holds the catalogue that was there before and puts it back when it
// goes. Scopes nest as objects do. For tests of the linked core only; the
// catalogue has no lock, so a test changes it only while no message is being
// handled.
#ifndef ZELKAPP_BRIDGE_TESTING_SCOPED_CATALOGUE_H_
#define ZELKAPP_BRIDGE_TESTING_SCOPED_CATALOGUE_H_

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "bridge/func_catalogue.h"

namespace zelkapp {
namespace testing {

class scoped_catalogue {
 public:
  // func_catalogue holds these entries, and only these, while the object lives.
  explicit scoped_catalogue(catalogue_map entries) {
    saved_.swap(func_catalogue);
    func_catalogue.swap(entries);
  }
  explicit scoped_catalogue(std::initializer_list<func_info> entries)
      : scoped_catalogue(keyed(entries)) {}
  ~scoped_catalogue() { func_catalogue.swap(saved_); }
  scoped_catalogue(const scoped_catalogue&) = delete;
  scoped_catalogue& operator=(const scoped_catalogue&) = delete;

  // Adds or replaces one entry while the object lives.
  void declare(const std::string& name, const std::string& clsid, std::vector<std::string> in_type,
               const std::string& out_type) {
    func_catalogue[name] = func_info{clsid, name, std::move(in_type), out_type};
  }

 private:
  static catalogue_map keyed(std::initializer_list<func_info> entries) {
    catalogue_map catalogue;
    for (const func_info& info : entries) catalogue[info.func_name] = info;
    return catalogue;
  }

  catalogue_map saved_;
};

}  // namespace testing
}  // namespace zelkapp

#endif  // ZELKAPP_BRIDGE_TESTING_SCOPED_CATALOGUE_H_
