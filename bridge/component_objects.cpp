#include "bridge/component_objects.h"

#include <memory>

#include "bridge/clsid.h"

namespace zelkapp {

HRESULT create_with_com(const GUID& clsid, void** dispatch) {
  return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, dispatch);
}

dispatch_ref* component_cache::get(const std::string& clsid) {
  auto_lock lk(lock_);
  const auto found = objects_.find(clsid);
  if (found != objects_.end()) return found->second;

  const GUID Clsid = parse_clsid(clsid);
  auto object = std::make_unique<dispatch_ref>();
  CoInitialize(nullptr);
  const HRESULT hr = create_(Clsid, object->put());
  // A positive success code is no success here; whatever the call stored is
  // released with the reference.
  if (hr != S_OK || !*object) return nullptr;
  objects_.emplace(clsid, object.get());
  return object.release();
}

dispatch_ref* get_component_object(std::string clsid) {
  // Created on first use, never destroyed: the references it holds outlive
  // every request.
  static component_cache* component_objects = new component_cache(create_with_com);
  return component_objects->get(clsid);
}

}  // namespace zelkapp
