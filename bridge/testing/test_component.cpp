// An in-process COM server that stands in for the certificate component in
// tests. Its objects answer any method that a test has configured, record the
// VARIANTs of every call in the order received, and return what the test asked
// for. Tests drive it through the plain C functions at the end of this file.
// All state is guarded by state_lock.
#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>
#include <olectl.h>

#include <map>
#include <string>
#include <vector>

#include "bridge/testing/inproc_registration.h"

namespace {

HMODULE this_module = nullptr;

struct class_entry {
  CLSID clsid;
  const wchar_t* text;
  bool creation_fails;
};

// Index 0 is the main class; index 2 is registered but cannot be created.
const class_entry classes[] = {
    {{0x5A3C2B1D, 0x7E4F, 0x4A6B, {0x9C, 0x8D, 0x0E, 0x1F, 0x2A, 0x3B, 0x4C, 0x5D}},
     L"{5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D}", false},
    {{0x6B4D3C2E, 0x8F5A, 0x4B7C, {0xAD, 0x9E, 0x1F, 0x2A, 0x3B, 0x4C, 0x5D, 0x6E}},
     L"{6B4D3C2E-8F5A-4B7C-AD9E-1F2A3B4C5D6E}", false},
    {{0x7C5E4D3F, 0x9A6B, 0x4C8D, {0xBE, 0xAF, 0x2A, 0x3B, 0x4C, 0x5D, 0x6E, 0x7F}},
     L"{7C5E4D3F-9A6B-4C8D-BEAF-2A3B4C5D6E7F}", true},
    {{0x8D6F5E4A, 0xAB7C, 0x4D9E, {0x8F, 0xB0, 0x3B, 0x4C, 0x5D, 0x6E, 0x7F, 0x80}},
     L"{8D6F5E4A-AB7C-4D9E-8FB0-3B4C5D6E7F80}", false},
};
const int class_count = sizeof classes / sizeof classes[0];

struct reply {
  HRESULT hr = S_OK;
  bool fill = false;
  VARIANT result;
};

struct call_record {
  int class_index;
  std::wstring method;
  std::vector<VARIANT> args;  // as received: the last argument first
};

struct class_stats {
  long attempts = 0;
  long created = 0;
  long alive = 0;
};

CRITICAL_SECTION state_lock;
std::vector<std::wstring> method_names;  // DISPID - 1 indexes it; never shrinks
std::map<std::wstring, reply> replies;
std::vector<call_record> calls;
class_stats stats[class_count];
DWORD create_delay_ms = 0;
LONG_PTR key_callback = 0;

class lock_guard {
 public:
  lock_guard() { EnterCriticalSection(&state_lock); }
  ~lock_guard() { LeaveCriticalSection(&state_lock); }
};

class test_object : public IDispatch {
 public:
  explicit test_object(int class_index) : class_index_(class_index) {}
  virtual ~test_object() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) {
      {
        lock_guard lk;
        --stats[class_index_].alive;
      }
      delete this;
    }
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    if (count != 1) return E_INVALIDARG;
    lock_guard lk;
    if (replies.count(names[0]) == 0) {
      ids[0] = DISPID_UNKNOWN;
      return DISP_E_UNKNOWNNAME;
    }
    for (size_t i = 0; i < method_names.size(); ++i) {
      if (method_names[i] == names[0]) {
        ids[0] = static_cast<DISPID>(i + 1);
        return S_OK;
      }
    }
    method_names.push_back(names[0]);
    ids[0] = static_cast<DISPID>(method_names.size());
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO*, UINT*) override {
    lock_guard lk;
    if (id < 1 || static_cast<size_t>(id) > method_names.size()) return DISP_E_MEMBERNOTFOUND;
    if (flags != DISPATCH_METHOD || params == nullptr || params->cNamedArgs != 0) return E_INVALIDARG;
    const std::wstring& name = method_names[id - 1];
    call_record record{class_index_, name, {}};
    for (UINT i = 0; i < params->cArgs; ++i) {
      VARIANT copy;
      VariantInit(&copy);
      VariantCopy(&copy, &params->rgvarg[i]);
      record.args.push_back(copy);
    }
    if (name == L"SOF_ListenUKey" && params->cArgs == 1 && params->rgvarg[0].vt == VT_I4) {
      key_callback = params->rgvarg[0].lVal;
    }
    calls.push_back(record);
    const auto found = replies.find(name);
    if (found == replies.end()) return DISP_E_MEMBERNOTFOUND;
    if (found->second.fill && result != nullptr) VariantCopy(result, &found->second.result);
    return found->second.hr;
  }

 private:
  LONG refs_ = 1;
  int class_index_;
};

class class_factory : public IClassFactory {
 public:
  explicit class_factory(int class_index) : class_index_(class_index) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // static lifetime
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    DWORD delay;
    {
      lock_guard lk;
      ++stats[class_index_].attempts;
      delay = create_delay_ms;
    }
    if (delay != 0) Sleep(delay);  // widens the window for racing first requests
    if (classes[class_index_].creation_fails) return E_FAIL;
    test_object* object = new test_object(class_index_);
    {
      lock_guard lk;
      ++stats[class_index_].created;
      ++stats[class_index_].alive;
    }
    const HRESULT hr = object->QueryInterface(riid, out);
    object->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  int class_index_;
};

class_factory factories[class_count] = {class_factory(0), class_factory(1), class_factory(2),
                                        class_factory(3)};

struct fire_request {
  std::vector<int> types;
  LONG_PTR callback;
};

DWORD WINAPI fire_thread(void* param) {
  auto* request = static_cast<fire_request*>(param);
  auto callback = reinterpret_cast<void(__cdecl*)(int, int)>(request->callback);
  for (int type : request->types) callback(0, type);
  return 0;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) {
    this_module = instance;
    InitializeCriticalSection(&state_lock);
  }
  return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  for (int i = 0; i < class_count; ++i) {
    if (IsEqualCLSID(clsid, classes[i].clsid)) return factories[i].QueryInterface(riid, out);
  }
  *out = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }
extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  const wchar_t* texts[class_count];
  for (int i = 0; i < class_count; ++i) texts[i] = classes[i].text;
  return zelkapp::testing::register_classes(texts, class_count, this_module);
}
extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  const wchar_t* texts[class_count];
  for (int i = 0; i < class_count; ++i) texts[i] = classes[i].text;
  return zelkapp::testing::unregister_classes(texts, class_count);
}

// The test's side. Method names are known to the objects only once a reply is
// set for them; result == nullptr leaves the caller's result VARIANT untouched.
extern "C" void tc_reset() {
  lock_guard lk;
  for (auto& r : replies) VariantClear(&r.second.result);
  replies.clear();
  for (auto& c : calls) {
    for (VARIANT& v : c.args) VariantClear(&v);
  }
  calls.clear();
  create_delay_ms = 0;
}

extern "C" void tc_set_reply(const wchar_t* method, HRESULT hr, const VARIANT* result) {
  lock_guard lk;
  reply& r = replies[method];
  VariantClear(&r.result);
  VariantInit(&r.result);
  r.hr = hr;
  r.fill = result != nullptr;
  if (result != nullptr) VariantCopy(&r.result, const_cast<VARIANT*>(result));
}

extern "C" void tc_remove_method(const wchar_t* method) {
  lock_guard lk;
  const auto found = replies.find(method);
  if (found == replies.end()) return;
  VariantClear(&found->second.result);
  replies.erase(found);
}

extern "C" int tc_call_count() {
  lock_guard lk;
  return static_cast<int>(calls.size());
}

// Copies call `index` out; returns its argument count, or -1 without such call.
extern "C" int tc_call(int index, int* class_index, wchar_t* method, int method_cap, VARIANT* args,
                       int args_cap) {
  lock_guard lk;
  if (index < 0 || static_cast<size_t>(index) >= calls.size()) return -1;
  const call_record& c = calls[index];
  *class_index = c.class_index;
  lstrcpynW(method, c.method.c_str(), method_cap);
  for (int i = 0; i < static_cast<int>(c.args.size()) && i < args_cap; ++i) {
    VariantInit(&args[i]);
    VariantCopy(&args[i], const_cast<VARIANT*>(&c.args[i]));
  }
  return static_cast<int>(c.args.size());
}

extern "C" void tc_class_stats(int class_index, long* attempts, long* created, long* alive) {
  lock_guard lk;
  *attempts = stats[class_index].attempts;
  *created = stats[class_index].created;
  *alive = stats[class_index].alive;
}

extern "C" void tc_set_create_delay(int ms) {
  lock_guard lk;
  create_delay_ms = static_cast<DWORD>(ms);
}

extern "C" LONG_PTR tc_key_callback() {
  lock_guard lk;
  return key_callback;
}

// Calls the subscribed key-event function once per type, in order, on a
// thread of the component's own, and waits until it is done. False without a
// subscription.
extern "C" BOOL tc_fire_key_events(const int* types, int count) {
  fire_request request;
  {
    lock_guard lk;
    request.callback = key_callback;
  }
  if (request.callback == 0) return FALSE;
  request.types.assign(types, types + count);
  HANDLE thread = CreateThread(nullptr, 0, fire_thread, &request, 0, nullptr);
  if (thread == nullptr) return FALSE;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return TRUE;
}
