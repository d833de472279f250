// The component objects that requests call: one per class identifier text,
// created on first use and kept for the life of the process, so every request
// for a class reaches the same object. The cache owns its references and never
// releases them; its map is guarded by its lock for the whole of each lookup,
// creation included, so two first requests cannot create two objects.
#ifndef ZELKAPP_BRIDGE_COMPONENT_OBJECTS_H_
#define ZELKAPP_BRIDGE_COMPONENT_OBJECTS_H_

#include <windows.h>

#include <map>
#include <string>

#include "bridge/dispatch_ref.h"
#include "common/critical_section_lock.h"

namespace zelkapp {

// Creates an object of the class and stores its IDispatch in *dispatch.
using create_function = HRESULT (*)(const GUID& clsid, void** dispatch);

HRESULT create_with_com(const GUID& clsid, void** dispatch);

class component_cache {
 public:
  explicit component_cache(create_function create) : create_(create) {}
  component_cache(const component_cache&) = delete;
  component_cache& operator=(const component_cache&) = delete;

  // Null when no object could be created; only the result 0 counts as a
  // success. The caller does not own the reference.
  dispatch_ref* get(const std::string& clsid);

 private:
  create_function create_;
  critical_section_lock lock_;
  std::map<std::string, dispatch_ref*> objects_;  // guarded by lock_
};

// The process-wide cache, creating with COM.
dispatch_ref* get_component_object(std::string clsid);

}  // namespace zelkapp

#endif  // ZELKAPP_BRIDGE_COMPONENT_OBJECTS_H_
