// A demonstration certificate component: an in-process automation server with
// one user and a virtual hardware key that can be "inserted" and "removed" on
// request, so the module and the demo page can be tried without real hardware.
// The key holds a software ECDSA P-256 key pair (made at first use, kept for
// the process) and its self-signed certificate; it signs the UTF-8 bytes of a
// text, SHA-256, raw r||s in base64, as WebCrypto checks them. Its PIN has
// six tries before it locks for the life of the process. State is guarded by
// state_lock, which every method runs under.
#include <windows.h>

#include <oaidl.h>
#include <oleauto.h>
#include <olectl.h>

#include <memory>
#include <string>

#include "common/com_object.h"
#include "common/critical_section_lock.h"
#include "common/inproc_registration.h"
#include "common/main_class.h"
#include "common/no_destructor.h"
#include "demo/component/certificate.h"
#include "demo/component/cng_key.h"
#include "demo/component/encodings.h"

namespace {

using zelkapp::auto_lock;
namespace demo = zelkapp::demo;

HMODULE this_module = nullptr;

const wchar_t demo_user[] = L"DEMO0001";
const char demo_user_name[] = "DEMO0001";  // the certificate's subject
const wchar_t demo_pin[] = L"123456";
const LONG pin_tries = 6;

// The key's key pair and certificate, made together.
struct demo_key {
  demo::p256_key pair;
  demo::bytes certificate;
};

zelkapp::critical_section_lock state_lock;
bool plugged ZELK_GUARDED_BY(state_lock) = true;
bool logged_in ZELK_GUARDED_BY(state_lock) = false;
LONG retries ZELK_GUARDED_BY(state_lock) = pin_tries;
LONG sign_method ZELK_GUARDED_BY(state_lock) = 1;
LONG_PTR key_callback ZELK_GUARDED_BY(state_lock) = 0;
// Never destroyed: its destructor would call into CNG from the loader's lock.
zelkapp::no_destructor<std::unique_ptr<demo_key>> the_key ZELK_GUARDED_BY(state_lock);

// The key, made on first use; null while CNG cannot make it (the next call
// tries again).
const demo_key* key() ZELK_REQUIRES(state_lock) {
  if (!*the_key) {
    auto made = std::make_unique<demo_key>();
    if (!made->pair.generate()) return nullptr;
    made->certificate = demo::make_self_signed_certificate(made->pair, demo_user_name);
    if (made->certificate.empty()) return nullptr;
    *the_key = std::move(made);
  }
  return the_key->get();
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

// A failing login: the key's absence, an unknown user, a locked PIN or a
// wrong one (which takes a try) all answer false.
HRESULT login(DISPPARAMS* p, VARIANT* result) ZELK_REQUIRES(state_lock) {
  std::wstring user, pin;
  if (!text_arg(p, 0, user) || !text_arg(p, 1, pin)) return DISP_E_TYPEMISMATCH;
  if (plugged && user == demo_user && retries > 0) {
    logged_in = pin == demo_pin;
    retries = logged_in ? pin_tries : retries - 1;
    set_bool(result, logged_in);
  } else {
    set_bool(result, false);
  }
  return S_OK;
}

HRESULT logout(DISPPARAMS*, VARIANT* result) ZELK_REQUIRES(state_lock) {
  logged_in = false;
  set_bool(result, true);
  return S_OK;
}

// The tries left (0: locked), or -1 without the key or for an unknown user.
HRESULT get_pin_retry_count(DISPPARAMS* p, VARIANT* result) ZELK_REQUIRES(state_lock) {
  std::wstring user;
  if (!text_arg(p, 0, user)) return DISP_E_TYPEMISMATCH;
  set_long(result, plugged && user == demo_user ? retries : -1);
  return S_OK;
}

// The certificate in base64 DER, or the empty text without the key or for an
// unknown user. A locked key still shows it: it is public.
HRESULT export_user_cert(DISPPARAMS* p, VARIANT* result) ZELK_REQUIRES(state_lock) {
  std::wstring user;
  if (!text_arg(p, 0, user)) return DISP_E_TYPEMISMATCH;
  const demo_key* k = plugged && user == demo_user ? key() : nullptr;
  set_text(result, k != nullptr ? demo::to_base64(k->certificate) : std::wstring());
  return S_OK;
}

// Signs only with the key plugged, after a login; a failure is a failing call.
HRESULT sign_data(DISPPARAMS* p, VARIANT* result) ZELK_REQUIRES(state_lock) {
  std::wstring user, data;
  if (!text_arg(p, 0, user) || !text_arg(p, 1, data)) return DISP_E_TYPEMISMATCH;
  if (!plugged) return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
  if (!logged_in || retries == 0 || user != demo_user) return E_ACCESSDENIED;
  const demo_key* k = key();
  if (k == nullptr) return E_FAIL;
  const demo::bytes signature = k->pair.sign(demo::utf8_bytes(data));
  if (signature.empty()) return E_FAIL;
  set_text(result, demo::to_base64(signature));
  return S_OK;
}

// Checks with the certificate's key alone, so it needs neither the key nor a
// login; anything malformed is simply not a valid signature.
HRESULT verify_signed_data(DISPPARAMS* p, VARIANT* result) {
  std::wstring certificate, data, signature;
  if (!text_arg(p, 0, certificate) || !text_arg(p, 1, data) || !text_arg(p, 2, signature)) {
    return DISP_E_TYPEMISMATCH;
  }
  const demo::bytes point = demo::certificate_p256_point(demo::from_base64(certificate));
  set_bool(result, demo::p256_verify(point, demo::utf8_bytes(data), demo::from_base64(signature)));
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

// 1 plugs the key in, 2 pulls it out (which ends the login), anything else
// changes nothing; each is reported to the listener all the same.
HRESULT simulate_key(DISPPARAMS* p, VARIANT* result) ZELK_REQUIRES(state_lock) {
  LONG n = 0;
  if (!long_arg(p, 0, n)) return DISP_E_TYPEMISMATCH;
  if (n == 1) plugged = true;
  if (n == 2) {
    plugged = false;
    logged_in = false;
  }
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
  return zelkapp::register_classes(texts, 1, this_module);
}
// The main class is also the vendor's component's: a registration that names
// another file than this DLL is the vendor's, and stays.
extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  const wchar_t* texts[] = {zelkapp::main_class_braced};
  return zelkapp::unregister_classes_of(texts, 1, this_module);
}
