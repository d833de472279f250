#include "bridge/component_startup.h"
#include <windows.h>

#include <oaidl.h>
#include <wrl/client.h>

#include <cstdint>

#include "bridge/component_objects.h"
#include "bridge/func_catalogue.h"
#include "bridge/invoke_by_name.h"
#include "bridge/start_up_methods.h"
#include "bridge/unique_variant.h"
#include "common/no_destructor.h"

namespace zelkapp {

namespace {

// Set once by init_component, which start_module runs once per process, and
// used only there. Kept for the life of the process, as the component cache
// keeps its objects: never released, since a release at unload would call the
// component from the loader's lock. Empty for a class with an apartment of its
// own: start-up calls its object through a proxy that it lets go before it
// returns, on the thread the proxy belongs to, and the apartment keeps the
// object.
no_destructor<Microsoft::WRL::ComPtr<IDispatch>> main_component;

HRESULT call_with_long(IDispatch* object, const char* method, LONG value, unique_variant& pvarRet) {
  unique_variant argument;
  argument.get()->vt = VT_I4;
  argument.get()->lVal = value;
  VariantClear(pvarRet.get());
  return invoke_by_name(object, utf8_to_wide(method), argument.get(), 1, pvarRet.get());
}

}  // namespace

void init_component(key_event_function key_event) {
  try {
    // A missing COM.idl leaves the catalogue empty: requests then find no
    // method, and start-up goes on.
    build_func_catalogue("COM.idl");
    CoInitialize(nullptr);
    // Made where the class's objects live: for a class that wants one thread,
    // in its own apartment, which also serves the requests' object of the
    // class (and whatever the component's windows there receive).
    const separate_object made = make_separate_component_object(main_class_id);
    if (FAILED(made.created) || !made.object) {
      OutputDebugStringA("[debug]init zelk faile");
      return;
    }
    if (!made.proxy) *main_component = made.object;
    IDispatch* const main = made.object.Get();
    unique_variant pvarRet;
    const LONG callback = static_cast<LONG>(reinterpret_cast<std::intptr_t>(key_event));
    if (call_with_long(main, listen_ukey_method, callback, pvarRet) == S_OK) {
      OutputDebugStringA("[debug]SOF_ListenUKey");
    }
    if (call_with_long(main, enable_login_window_method, 0, pvarRet) == S_OK) {
      OutputDebugStringA("[debug]SOF_EnableLoginWindow");
    }
  } catch (...) {
    // Out of memory during start-up: the module runs without what is missing.
  }
}

void start_module(key_event_function key_event) {
  static const bool started = (init_component(key_event), true);
  (void)started;
}

}  // namespace zelkapp
