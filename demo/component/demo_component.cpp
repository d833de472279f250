// A demonstration certificate component: an in-process automation server with
// one user, one certificate and a hardware key that can be "inserted" and
// "removed" on request, so the module and the demo page can be tried without
// real hardware. Its signatures are checksums, not cryptography. State is
// guarded by state_lock.
#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>
#include <olectl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bridge/testing/inproc_registration.h"

namespace {

HMODULE this_module = nullptr;
const CLSID main_class = {0x5A3C2B1D, 0x7E4F, 0x4A6B, {0x9C, 0x8D, 0x0E, 0x1F, 0x2A, 0x3B, 0x4C, 0x5D}};
const wchar_t main_class_text[] = L"{5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D}";

const wchar_t demo_user[] = L"DEMO0001";
const wchar_t demo_pin[] = L"123456";
const wchar_t demo_certificate[] =
    L"MIIBdemoCERTIFICATEzelkappDEMO0001AQAB";  // a placeholder, not a real certificate

CRITICAL_SECTION state_lock;
bool logged_in = false;  // guarded by state_lock
LONG retries = 6;        // guarded by state_lock
LONG sign_method = 1;    // guarded by state_lock
LONG_PTR key_callback = 0;  // guarded by state_lock

class lock_guard {
 public:
  lock_guard() { EnterCriticalSection(&state_lock); }
  ~lock_guard() { LeaveCriticalSection(&state_lock); }
};

const wchar_t* const method_names[] = {
    L"SOF_GetVersion",        L"SOF_GetUserList",   L"SOF_Login",
    L"SOF_Logout",            L"SOF_GetPinRetryCount", L"SOF_ExportUserCert",
    L"SOF_SignData",          L"SOF_VerifySignedData", L"SOF_SetSignMethod",
    L"SOF_ListenUKey",        L"SOF_EnableLoginWindow", L"Demo_SimulateKey"};
const int method_count = sizeof method_names / sizeof method_names[0];

std::wstring checksum(const std::wstring& user, const std::wstring& data) {
  std::uint64_t h = 1469598103934665603ull;
  for (wchar_t c : user + L"\n" + data) {
    h ^= static_cast<std::uint16_t>(c);
    h *= 1099511628211ull;
  }
  wchar_t text[32];
  wsprintfW(text, L"%08lX%08lX", static_cast<unsigned long>(h >> 32),
            static_cast<unsigned long>(h & 0xFFFFFFFFu));
  return std::wstring(L"DEMO-SIG-") + text;
}

// Positional arguments arrive last-first.
bool text_arg(DISPPARAMS* p, UINT index, std::wstring& out) {
  if (index >= p->cArgs) return false;
  const VARIANT& v = p->rgvarg[p->cArgs - 1 - index];
  if (v.vt != VT_BSTR) return false;
  out.assign(v.bstrVal ? v.bstrVal : L"", v.bstrVal ? SysStringLen(v.bstrVal) : 0);
  return true;
}

bool long_arg(DISPPARAMS* p, UINT index, LONG& out) {
  if (index >= p->cArgs) return false;
  VARIANT v;
  VariantInit(&v);
  if (FAILED(VariantChangeType(&v, &p->rgvarg[p->cArgs - 1 - index], 0, VT_I4))) return false;
  out = v.lVal;
  return true;
}

void set_text(VARIANT* r, const std::wstring& text) {
  if (r == nullptr) return;
  VariantInit(r);
  r->vt = VT_BSTR;
  r->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}
void set_bool(VARIANT* r, bool b) {
  if (r == nullptr) return;
  VariantInit(r);
  r->vt = VT_BOOL;
  r->boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
}
void set_long(VARIANT* r, LONG n) {
  if (r == nullptr) return;
  VariantInit(r);
  r->vt = VT_I4;
  r->lVal = n;
}

DWORD WINAPI key_thread(void* param) {
  const int type = static_cast<int>(reinterpret_cast<INT_PTR>(param));
  LONG_PTR callback;
  {
    lock_guard lk;
    callback = key_callback;
  }
  if (callback != 0) reinterpret_cast<void(__cdecl*)(int, int)>(callback)(0, type);
  return 0;
}

HRESULT call(int method, DISPPARAMS* p, VARIANT* result) {
  std::wstring user, data, signature;
  LONG n = 0;
  lock_guard lk;
  switch (method) {
    case 0: set_text(result, L"2.1.0 demo"); return S_OK;
    case 1: set_text(result, std::wstring(L"Demo User||") + demo_user); return S_OK;
    case 2:
      if (!text_arg(p, 0, user) || !text_arg(p, 1, data)) return DISP_E_TYPEMISMATCH;
      if (user == demo_user && data == demo_pin && retries > 0) {
        logged_in = true;
        retries = 6;
      } else if (user == demo_user && retries > 0) {
        --retries;
      }
      set_bool(result, logged_in && user == demo_user);
      return S_OK;
    case 3: logged_in = false; set_bool(result, true); return S_OK;
    case 4:
      if (!text_arg(p, 0, user)) return DISP_E_TYPEMISMATCH;
      set_long(result, user == demo_user ? retries : -1);
      return S_OK;
    case 5:
      if (!text_arg(p, 0, user)) return DISP_E_TYPEMISMATCH;
      set_text(result, user == demo_user ? demo_certificate : L"");
      return S_OK;
    case 6:
      if (!text_arg(p, 0, user) || !text_arg(p, 1, data)) return DISP_E_TYPEMISMATCH;
      if (!logged_in || user != demo_user) return E_ACCESSDENIED;  // sign only after a login
      set_text(result, checksum(user, data));
      return S_OK;
    case 7:
      if (!text_arg(p, 0, user) || !text_arg(p, 1, data) || !text_arg(p, 2, signature)) {
        return DISP_E_TYPEMISMATCH;
      }
      set_bool(result, user == demo_certificate && signature == checksum(demo_user, data));
      return S_OK;
    case 8:
      if (!long_arg(p, 0, n)) return DISP_E_TYPEMISMATCH;
      set_long(result, sign_method);
      sign_method = n;
      return S_OK;
    case 9:
      if (!long_arg(p, 0, n)) return DISP_E_TYPEMISMATCH;
      key_callback = n;
      return S_OK;
    case 10: return S_OK;
    case 11: {
      if (!long_arg(p, 0, n)) return DISP_E_TYPEMISMATCH;
      const bool fired = key_callback != 0;
      if (fired) {
        // A real key reports from a thread of the driver's, never the caller's.
        HANDLE t = CreateThread(nullptr, 0, key_thread, reinterpret_cast<void*>(static_cast<INT_PTR>(n)), 0, nullptr);
        if (t != nullptr) CloseHandle(t);
      }
      set_bool(result, fired);
      return S_OK;
    }
  }
  return DISP_E_MEMBERNOTFOUND;
}

class certificate_object : public IDispatch {
 public:
  virtual ~certificate_object() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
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
    if (left == 0) delete this;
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
    for (int i = 0; i < method_count; ++i) {
      if (lstrcmpW(names[0], method_names[i]) == 0) {
        ids[0] = i + 1;
        return S_OK;
      }
    }
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO*, UINT*) override {
    if (id < 1 || id > method_count || params == nullptr) return DISP_E_MEMBERNOTFOUND;
    return call(id - 1, params, result);
  }

 private:
  LONG refs_ = 1;
};

class class_factory : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* object = new certificate_object();
    const HRESULT hr = object->QueryInterface(riid, out);
    object->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

class_factory factory;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) {
    this_module = instance;
    InitializeCriticalSection(&state_lock);
  }
  return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  if (IsEqualCLSID(clsid, main_class)) return factory.QueryInterface(riid, out);
  *out = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }
extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  const wchar_t* texts[] = {main_class_text};
  return zelkapp::testing::register_classes(texts, 1, this_module);
}
extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  const wchar_t* texts[] = {main_class_text};
  return zelkapp::testing::unregister_classes(texts, 1);
}
