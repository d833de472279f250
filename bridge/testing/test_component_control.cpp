#include "bridge/testing/test_component_control.h"

#include <stdexcept>
#include <string>

#include "bridge/unique_variant.h"
#include "common/inproc_registration.h"
#include "common/main_class.h"
#include "common/win32_handles.h"

namespace zelkapp {
namespace testing {

const char* const main_class = main_class_id;
const char* const second_class = "6B4D3C2E-8F5A-4B7C-AD9E-1F2A3B4C5D6E";
const char* const failing_class = "7C5E4D3F-9A6B-4C8D-BEAF-2A3B4C5D6E7F";
const char* const race_class = "8D6F5E4A-AB7C-4D9E-8FB0-3B4C5D6E7F80";
const char* const held_class = "AF8B7A6C-CD9E-4FB0-A1D2-5D6E7F8091A2";
const char* const unknown_class = "9E7A6F5B-BC8D-4EAF-90C1-4C5D6E7F8091";

namespace {

HMODULE component() {
  // Loaded once per test program and freed as it ends. By its whole path
  // beside the program: by its name alone, the loader would hand back a
  // component of the same name that COM had already loaded from another
  // folder, and the tests would register and control that one.
  static const unique_hmodule module = [] {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dll(path, n);
    dll = dll.substr(0, dll.find_last_of(L"\\/") + 1) + L"zelk_test_component.dll";
    unique_hmodule m(LoadLibraryW(dll.c_str()));
    if (!m) throw std::runtime_error("cannot load zelk_test_component.dll beside the program");
    return m;
  }();
  return module.get();
}

template <typename F>
F function(const char* name) {
  auto f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(component(), name)));
  if (f == nullptr) throw std::runtime_error(std::string("test component lacks ") + name);
  return f;
}

void run_regsvr32(const std::wstring& dll) {
  std::wstring command = L"regsvr32.exe /s \"" + dll + L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    throw std::runtime_error("cannot start regsvr32");
  }
  const unique_win32_handle process(pi.hProcess);
  const unique_win32_handle thread(pi.hThread);
  if (WaitForSingleObject(process.get(), 60000) != WAIT_OBJECT_0) {
    // Left running, it could register the component at any later moment.
    TerminateProcess(process.get(), 1);
    throw std::runtime_error("regsvr32 did not end within 60 s");
  }
  DWORD code = 1;
  GetExitCodeProcess(process.get(), &code);
  if (code != 0) throw std::runtime_error("regsvr32 failed to register the test component");
}

}  // namespace

received_call::~received_call() {
  for (VARIANT& v : args) VariantClear(&v);
}

void test_component::ensure_registered() {
  static const bool registered = (register_again(), true);
  (void)registered;
}

void test_component::register_again() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(component(), path, MAX_PATH);
  run_regsvr32(path);
}

void test_component::reset() { function<void (*)()>("tc_reset")(); }

void test_component::set_reply(const std::wstring& method, HRESULT hr, const VARIANT* result) {
  function<void (*)(const wchar_t*, HRESULT, const VARIANT*)>("tc_set_reply")(method.c_str(), hr,
                                                                              result);
}

void test_component::set_text_reply(const std::wstring& method, const std::wstring& text) {
  unique_variant v;
  v.get()->vt = VT_BSTR;
  v.get()->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  set_reply(method, S_OK, v.get());
}

void test_component::set_echo_reply(const std::wstring& method) {
  function<void (*)(const wchar_t*)>("tc_set_echo")(method.c_str());
}

void test_component::remove_method(const std::wstring& method) {
  function<void (*)(const wchar_t*)>("tc_remove_method")(method.c_str());
}

std::vector<received_call> test_component::calls() {
  const int count = function<int (*)()>("tc_call_count")();
  auto get = function<int (*)(int, int*, wchar_t*, int, VARIANT*, int)>("tc_call");
  std::vector<received_call> out;
  for (int i = 0; i < count; ++i) {
    received_call c;
    wchar_t method[256];
    VARIANT args[64];
    const int n = get(i, &c.class_index, method, 256, args, 64);
    if (n < 0) break;
    c.method = method;
    c.args.assign(args, args + (n < 64 ? n : 64));
    out.push_back(std::move(c));
  }
  return out;
}

class_counts test_component::counts(int index) {
  class_counts c{};
  function<void (*)(int, long*, long*, long*)>("tc_class_stats")(index, &c.attempts, &c.created,
                                                                 &c.alive);
  return c;
}

void test_component::set_create_delay(int ms) {
  function<void (*)(int)>("tc_set_create_delay")(ms);
}

void test_component::hold_creation() { function<void (*)()>("tc_hold_creation")(); }

bool test_component::wait_creation_started(int ms) {
  return function<BOOL (*)(int)>("tc_wait_creation_started")(ms) != 0;
}

void test_component::release_creation() { function<void (*)()>("tc_release_creation")(); }

LONG_PTR test_component::key_callback() { return function<LONG_PTR (*)()>("tc_key_callback")(); }

fire_result test_component::fire_key_events(const std::vector<int>& types) {
  return static_cast<fire_result>(function<int (*)(const int*, int)>("tc_fire_key_events")(
      types.data(), static_cast<int>(types.size())));
}

// ---- Calls that take their time ----
void test_component::set_call_delay(const std::wstring& method, int ms) {
  function<void (*)(const wchar_t*, int)>("tc_set_call_delay")(method.c_str(), ms);
}

call_overlap test_component::overlap(int index) {
  call_overlap o{};
  function<void (*)(int, long*, long*)>("tc_call_overlap")(index, &o.most_at_once, &o.threads);
  return o;
}

void test_component::register_main_class_as(const wchar_t* model) {
  const wchar_t* text = main_class_braced;
  if (FAILED(register_classes(&text, 1, component(), model))) {
    throw std::runtime_error("cannot register the main class");
  }
}

}  // namespace testing
}  // namespace zelkapp
