#include "bridge/component_objects.h"

#include "bridge/clsid.h"
#include "common/no_destructor.h"

namespace zelkapp {

HRESULT create_with_com(const GUID& clsid, void** dispatch) {
  return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, dispatch);
}

component_cache::entry& component_cache::entry_for(const std::string& clsid) {
  auto_lock lk(lock_);
  // Built in place, and only for a class not seen before: an entry holds a
  // lock, which neither copies nor moves, and costs a system call to make.
  return entries_.try_emplace(clsid).first->second;
}

Microsoft::WRL::ComPtr<IDispatch> component_cache::get(const std::string& clsid) {
  entry& e = entry_for(clsid);
  // Requests for this class wait here while one of them creates the object;
  // requests for other classes never do.
  auto_lock lk(e.lock);
  if (e.object) return e.object;

  const GUID Clsid = parse_clsid(clsid);
  CoInitialize(nullptr);
  Microsoft::WRL::ComPtr<IDispatch> created;
  const HRESULT hr = create_(Clsid, reinterpret_cast<void**>(created.GetAddressOf()));
  // A positive success code is no success here; whatever the call stored is
  // given back at once (created's destructor), and the next request tries
  // again.
  if (hr != S_OK || !created) return nullptr;
  e.object = created;
  return created;
}

Microsoft::WRL::ComPtr<IDispatch> get_component_object(const std::string& clsid) {
  // Never destroyed: its destructor would release components from the
  // loader's lock while the host unloads the module.
  static no_destructor<component_cache> component_objects(create_with_com);
  return component_objects->get(clsid);
}

}  // namespace zelkapp
