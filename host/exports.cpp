// The library's two exports. The names the host looks up carry the stdcall
// decoration (init_export_name and timer_export_name in host/zelkapp_module.h);
// the .def file (mingw) or the linker directives below (MSVC) export exactly
// those.
#include <type_traits>

#include "bridge/component_startup.h"
#include "host/callbacks.h"
#include "host/connection_registry.h"
#include "host/zelkapp_module.h"

#ifdef _MSC_VER
#pragma comment(linker, "/EXPORT:_zelkapp_init@0=_zelkapp_init@0,@1")
#pragma comment(linker, "/EXPORT:_zelkapp_timer@0=_zelkapp_timer@0,@2")
#endif

extern "C" const void* ZELK_STDCALL zelkapp_init() {
  zelkapp::start_module(&zelkapp::on_usbkey_change);
  return &zelkapp::module_callbacks;
}

extern "C" void ZELK_STDCALL zelkapp_timer() {}

static_assert(std::is_same<decltype(&zelkapp_init), zelkapp::init_function>::value,
              "zelkapp_init as the host calls it");
static_assert(std::is_same<decltype(&zelkapp_timer), zelkapp::timer_function>::value,
              "zelkapp_timer as the host calls it");
