#include "bridge/component_startup.h"

#include <windows.h>

#include <cstdint>

#include "bridge/clsid.h"
#include "bridge/dispatch_ref.h"
#include "bridge/func_catalogue.h"
#include "bridge/idl_reader.h"
#include "bridge/invoke_by_name.h"
#include "bridge/unique_variant.h"
#include "host/connection_registry.h"

namespace zelkapp {

const char* const main_class_id = "5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D";

namespace {

dispatch_ref main_component;

HRESULT call_with_long(const char16_t* method, LONG value, unique_variant& pvarRet) {
  unique_variant argument;
  argument.get()->vt = VT_I4;
  argument.get()->lVal = value;
  VariantClear(pvarRet.get());
  return invoke_by_name(main_component.get(), method, argument.get(), 1, pvarRet.get());
}

}  // namespace

void init_component() {
  try {
    // A missing COM.idl leaves the catalogue empty: requests then find no
    // method, and start-up goes on.
    read_idl_file("COM.idl", func_catalogue);
    CoInitialize(nullptr);
    const GUID clsid = parse_clsid(main_class_id);
    const HRESULT created =
        CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, main_component.put());
    if (FAILED(created) || !main_component) {
      OutputDebugStringA("[debug]init zelk faile");
      return;
    }
    unique_variant pvarRet;
    const LONG callback = static_cast<LONG>(reinterpret_cast<std::intptr_t>(&on_usbkey_change));
    if (call_with_long(u"SOF_ListenUKey", callback, pvarRet) == S_OK) {
      OutputDebugStringA("[debug]SOF_ListenUKey");
    }
    if (call_with_long(u"SOF_EnableLoginWindow", 0, pvarRet) == S_OK) {
      OutputDebugStringA("[debug]SOF_EnableLoginWindow");
    }
  } catch (...) {
    // Out of memory during start-up: the module runs without what is missing.
  }
}

void start_module() {
  static const bool started = (init_component(), true);
  (void)started;
}

}  // namespace zelkapp
