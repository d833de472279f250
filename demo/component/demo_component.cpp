// A demonstration certificate component: an in-process automation server with
// one user, one certificate and a hardware key that can be "inserted" and
// "removed" on request, so the module and the demo page can be tried without
// real hardware. Its signatures are checksums, not cryptography. State is
// guarded by state_lock, which every method runs under.
#include <windows.h>

#include <oaidl.h>
#include <oleauto.h>
#include <olectl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bridge/testing/inproc_registration.h"
#include "common/com_object.h"
#include "common/critical_section_lock.h"
#include "common/main_class.h"

namespace {

using zelkapp::auto_lock;

HMODULE this_module = nullptr;

const wchar_t demo_user[] = L"DEMO0001";
const wchar_t demo_pin[] = L"123456";
const wchar_t demo_certificate[] =
    L"MIIBdemoCERTIFICATEzelkappDEMO0001AQAB";  // a placeholder, not a real certificate

zelkapp::critical_section_lock state_lock;
bool logged_in ZELK_GUARDED_BY(state_lock) = false;
LONG retries ZELK_GUARDED_BY(state_lock) = 6;
LONG sign_method ZELK_GUARDED_BY(state_lock) = 1;
LONG_PTR key_callback ZELK_GUARDED_BY(state_lock) = 0;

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
    auto_lock lk(state_lock);
    callback = key_callback;
  }
  if (callback != 0) reinterpret_cast<void(__cdecl*)(int, int)>(callback)(0, type);
  return 0;
}

// The methods, each called with state_lock held; positional arguments are
// read by the page's order.
HRESULT get_version(DISPPARAMS*, VARIANT* result) {
  set_text(result, L"2.1.0 demo");
  return S_OK;
}

HRESULT get_user_list(DISPPARAMS*, VARIANT* result) {
  set_text(result, std::wstring(L"Demo User||") + demo_user);
  return S_OK;
}

HRESULT login(DISPPARAMS* p, VARIANT* result) ZELK_REQUIRES(state_lock) {
  std::wstring user, pin;
  if (!text_arg(p, 0, user) || !text_arg(p, 1, pin)) return DISP_E_TYPEMISMATCH;
  if (user == demo_user && pin == demo_pin && retries > 0) {
    logged_in = true;
    retries = 6;
  } else if (user == demo_user && retries > 0) {
    --retries;
  }
  set_bool(result, logged_in && user == demo_user);
  return S_OK;
}

HRESULT logout(DISPPARAMS*, VARIANT* result) ZELK_REQUIRES(state_lock) {
  logged_in = false;
  set_bool(result, true);
  return S_OK;
}

HRESULT get_pin_retry_count(DISPPARAMS* p, VARIANT* result) ZELK_REQUIRES(state_lock) {
  std::wstring user;
  if (!text_arg(p, 0, user)) return DISP_E_TYPEMISMATCH;
  set_long(result, user == demo_user ? retries : -1);
  return S_OK;
}

HRESULT export_user_cert(DISPPARAMS* p, VARIANT* result) {
  std::wstring user;
  if (!text_arg(p, 0, user)) return DISP_E_TYPEMISMATCH;
  set_text(result, user == demo_user ? demo_certificate : L"");
  return S_OK;
}

HRESULT sign_data(DISPPARAMS* p, VARIANT* result) ZELK_REQUIRES(state_lock) {
  std::wstring user, data;
  if (!text_arg(p, 0, user) || !text_arg(p, 1, data)) return DISP_E_TYPEMISMATCH;
  if (!logged_in || user != demo_user) return E_ACCESSDENIED;  // sign only after a login
  set_text(result, checksum(user, data));
  return S_OK;
}

HRESULT verify_signed_data(DISPPARAMS* p, VARIANT* result) {
  std::wstring certificate, data, signature;
  if (!text_arg(p, 0, certificate) || !text_arg(p, 1, data) || !text_arg(p, 2, signature)) {
    return DISP_E_TYPEMISMATCH;
  }
  set_bool(result, certificate == demo_certificate && signature == checksum(demo_user, data));
  return S_OK;
}

HRESULT set_sign_method(DISPPARAMS* p, VARIANT* result) ZELK_REQUIRES(state_lock) {
  LONG n = 0;
  if (!long_arg(p, 0, n)) return DISP_E_TYPEMISMATCH;
  set_long(result, sign_method);
  sign_method = n;
  return S_OK;
}

HRESULT listen_ukey(DISPPARAMS* p, VARIANT*) ZELK_REQUIRES(state_lock) {
  LONG n = 0;
  if (!long_arg(p, 0, n)) return DISP_E_TYPEMISMATCH;
  key_callback = n;
  return S_OK;
}

HRESULT enable_login_window(DISPPARAMS*, VARIANT*) { return S_OK; }

HRESULT simulate_key(DISPPARAMS* p, VARIANT* result) ZELK_REQUIRES(state_lock) {
  LONG n = 0;
  if (!long_arg(p, 0, n)) return DISP_E_TYPEMISMATCH;
  const bool fired = key_callback != 0;
  if (fired) {
    // A real key reports from a thread of the driver's, never the caller's.
    HANDLE t = CreateThread(nullptr, 0, key_thread,
                            reinterpret_cast<void*>(static_cast<INT_PTR>(n)), 0, nullptr);
    if (t != nullptr) CloseHandle(t);
  }
  set_bool(result, fired);
  return S_OK;
}

struct method {
  const wchar_t* name;
  HRESULT (*handler)(DISPPARAMS* params, VARIANT* result);
};

// A method's DISPID is its index here plus one.
const method methods[] = {
    {L"SOF_GetVersion", get_version},
    {L"SOF_GetUserList", get_user_list},
    {L"SOF_Login", login},
    {L"SOF_Logout", logout},
    {L"SOF_GetPinRetryCount", get_pin_retry_count},
    {L"SOF_ExportUserCert", export_user_cert},
    {L"SOF_SignData", sign_data},
    {L"SOF_VerifySignedData", verify_signed_data},
    {L"SOF_SetSignMethod", set_sign_method},
    {L"SOF_ListenUKey", listen_ukey},
    {L"SOF_EnableLoginWindow", enable_login_window},
    {L"Demo_SimulateKey", simulate_key},
};
const int method_count = sizeof methods / sizeof methods[0];

class certificate_object : public zelkapp::dispatch_object {
 public:
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    if (count != 1) return E_INVALIDARG;
    for (int i = 0; i < method_count; ++i) {
      if (lstrcmpW(names[0], methods[i].name) == 0) {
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
    auto_lock lk(state_lock);
    return methods[id - 1].handler(params, result);
  }
};

zelkapp::class_factory factory([](IUnknown** object) -> HRESULT {
  *object = new certificate_object();
  return S_OK;
});

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) {
    this_module = instance;
  }
  return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  CLSID main_class;
  if (SUCCEEDED(CLSIDFromString(zelkapp::main_class_braced, &main_class)) &&
      IsEqualCLSID(clsid, main_class)) {
    return factory.QueryInterface(riid, out);
  }
  *out = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }
extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  const wchar_t* texts[] = {zelkapp::main_class_braced};
  return zelkapp::testing::register_classes(texts, 1, this_module);
}
extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  const wchar_t* texts[] = {zelkapp::main_class_braced};
  return zelkapp::testing::unregister_classes(texts, 1);
}
