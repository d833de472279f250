// Prints the demo component's certificate and its signature of a fixed
// payment text, each in base64 on a line of its own ("certificate ...",
// "signature ..."), for check_with_openssl.sh to check outside Wine with
// another library. Loads the DLL beside it, as the component tests do, and
// calls it by name as the module does. Exits 1 when a call fails.
#include <windows.h>

#include <wrl/client.h>

#include <cstdio>
#include <string>

#include "bridge/clsid.h"
#include "bridge/invoke_by_name.h"
#include "bridge/unique_variant.h"
#include "common/main_class.h"
#include "common/win32_handles.h"

namespace {

using namespace zelkapp;

// "Zahlung 100 € an 山田": the script signs its own UTF-8 of the same text.
const wchar_t payment[] = L"Zahlung 100 \u20AC an \u5C71\u7530";

Microsoft::WRL::ComPtr<IDispatch> create_component(HMODULE dll) {
  Microsoft::WRL::ComPtr<IDispatch> object;
  using get_class = HRESULT(__stdcall*)(REFCLSID, REFIID, void**);
  auto get = dll == nullptr ? nullptr
                            : reinterpret_cast<get_class>(reinterpret_cast<void*>(
                                  GetProcAddress(dll, "DllGetClassObject")));
  Microsoft::WRL::ComPtr<IClassFactory> factory;
  if (get != nullptr && get(parse_clsid(main_class_id), IID_IClassFactory,
                            reinterpret_cast<void**>(factory.GetAddressOf())) == S_OK) {
    factory->CreateInstance(nullptr, IID_IDispatch,
                            reinterpret_cast<void**>(object.GetAddressOf()));
  }
  return object;
}

// The text a call answers, or false when it fails or answers no text.
bool text_of(IDispatch* object, const char16_t* name, const wchar_t* first, const wchar_t* second,
             std::wstring& out) {
  const UINT count = second != nullptr ? 2 : 1;
  variant_array args(count);
  args[count - 1].vt = VT_BSTR;
  args[count - 1].bstrVal = SysAllocString(first);
  if (second != nullptr) {
    args[0].vt = VT_BSTR;
    args[0].bstrVal = SysAllocString(second);
  }
  unique_variant result;
  if (invoke_by_name(object, name, args.data(), count, result.get()) != S_OK) return false;
  if ((*result).vt == VT_BOOL) {
    out = (*result).boolVal ? L"true" : L"false";
    return true;
  }
  if ((*result).vt != VT_BSTR || (*result).bstrVal == nullptr) return false;
  out.assign((*result).bstrVal, SysStringLen((*result).bstrVal));
  return true;
}

}  // namespace

int main() {
  const unique_hmodule dll(LoadLibraryA("zelk_demo_component.dll"));
  const Microsoft::WRL::ComPtr<IDispatch> object = create_component(dll.get());
  std::wstring logged_in, signature, certificate;
  if (object == nullptr ||
      !text_of(object.Get(), u"SOF_Login", L"DEMO0001", L"123456", logged_in) ||
      logged_in != L"true" ||
      !text_of(object.Get(), u"SOF_SignData", L"DEMO0001", payment, signature) ||
      !text_of(object.Get(), u"SOF_ExportUserCert", L"DEMO0001", nullptr, certificate) ||
      signature.empty() || certificate.empty()) {
    std::fprintf(stderr, "signature_sample: the demo component did not sign\n");
    return 1;
  }
  // Base64 is ASCII.
  std::printf("certificate %s\n", std::string(certificate.begin(), certificate.end()).c_str());
  std::printf("signature %s\n", std::string(signature.begin(), signature.end()).c_str());
  return 0;
}
