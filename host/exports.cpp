// The library's two exports. The names the host looks up carry the stdcall
// decoration, "_zelkapp_init@0" and "_zelkapp_timer@0"; the .def file (mingw)
// or the linker directives below (MSVC) export exactly those.
#include "bridge/startup.h"
#include "host/callbacks.h"

#ifdef _MSC_VER
#pragma comment(linker, "/EXPORT:_zelkapp_init@0=_zelkapp_init@0,@1")
#pragma comment(linker, "/EXPORT:_zelkapp_timer@0=_zelkapp_timer@0,@2")
#endif

extern "C" const void* __stdcall zelkapp_init() {
  // The table is handed out whatever start-up achieved.
  try {
    zelkapp::init_component();
  } catch (...) {
  }
  return &zelkapp::module_callbacks;
}

extern "C" void __stdcall zelkapp_timer() {}
