// The demo component, created straight from its DLL (no registration), called
// by name as the module calls it.
#include <windows.h>

#include <gtest/gtest.h>
#include <wrl/client.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bridge/clsid.h"
#include "bridge/invoke_by_name.h"
#include "bridge/unique_variant.h"
#include "common/main_class.h"
#include "common/win32_handles.h"

namespace zelkapp {
namespace {

// Loaded once and freed as the program ends, not after each test: the thread a
// simulated key starts may still be returning into the DLL when a test ends.
HMODULE demo_dll() {
  static const unique_hmodule dll(LoadLibraryA("zelk_demo_component.dll"));
  return dll.get();
}

class demo_component : public ::testing::Test {
 protected:
  void SetUp() override {
    const HMODULE dll = demo_dll();
    ASSERT_NE(dll, nullptr);
    using get_class = HRESULT(__stdcall*)(REFCLSID, REFIID, void**);
    auto get = reinterpret_cast<get_class>(
        reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
    ASSERT_NE(get, nullptr);
    const CLSID main_class = parse_clsid(main_class_id);
    Microsoft::WRL::ComPtr<IClassFactory> factory;
    ASSERT_EQ(get(main_class, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf())),
              S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch,
                                      reinterpret_cast<void**>(object_.GetAddressOf())),
              S_OK);
  }

  // Arguments in the page's order.
  HRESULT call(const char16_t* name, std::vector<std::wstring> texts, unique_variant& result) {
    variant_array args(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
      VARIANT& v = args[texts.size() - 1 - i];
      v.vt = VT_BSTR;
      v.bstrVal = SysAllocString(texts[i].c_str());
    }
    return invoke_by_name(object_.Get(), name, args.data(), static_cast<UINT>(texts.size()),
                          result.get());
  }

  Microsoft::WRL::ComPtr<IDispatch> object_;
};

TEST_F(demo_component, signs_only_after_a_login_with_the_demo_pin) {
  unique_variant r1, r2, r3, r4;
  EXPECT_NE(call(u"SOF_SignData", {L"DEMO0001", L"hello"}, r1), S_OK);
  ASSERT_EQ(call(u"SOF_Login", {L"DEMO0001", L"000000"}, r2), S_OK);
  EXPECT_EQ((*r2).boolVal, VARIANT_FALSE);
  ASSERT_EQ(call(u"SOF_Login", {L"DEMO0001", L"123456"}, r3), S_OK);
  EXPECT_EQ((*r3).boolVal, VARIANT_TRUE);
  ASSERT_EQ(call(u"SOF_SignData", {L"DEMO0001", L"hello"}, r4), S_OK);
  ASSERT_EQ((*r4).vt, VT_BSTR);
  const std::wstring signature((*r4).bstrVal);
  EXPECT_EQ(signature.rfind(L"DEMO-SIG-", 0), 0u);
  unique_variant cert, valid, invalid;
  ASSERT_EQ(call(u"SOF_ExportUserCert", {L"DEMO0001"}, cert), S_OK);
  ASSERT_EQ(call(u"SOF_VerifySignedData", {(*cert).bstrVal, L"hello", signature}, valid), S_OK);
  EXPECT_EQ((*valid).boolVal, VARIANT_TRUE);
  ASSERT_EQ(call(u"SOF_VerifySignedData", {(*cert).bstrVal, L"hellO", signature}, invalid), S_OK);
  EXPECT_EQ((*invalid).boolVal, VARIANT_FALSE);
}

std::atomic<int> last_key_event{0};
std::atomic<DWORD> key_thread{0};
void __cdecl record_key_event(int, int type) {
  key_thread = GetCurrentThreadId();
  last_key_event = type;
}

TEST_F(demo_component, simulated_keys_are_reported_from_a_thread_of_its_own) {
  unique_variant ignored, fired;
  variant_array callback(1);
  callback[0].vt = VT_I4;
  callback[0].lVal = static_cast<LONG>(reinterpret_cast<INT_PTR>(&record_key_event));
  ASSERT_EQ(invoke_by_name(object_.Get(), u"SOF_ListenUKey", callback.data(), 1, ignored.get()),
            S_OK);
  variant_array type(1);
  type[0].vt = VT_I2;
  type[0].iVal = 2;
  ASSERT_EQ(invoke_by_name(object_.Get(), u"Demo_SimulateKey", type.data(), 1, fired.get()), S_OK);
  EXPECT_EQ((*fired).boolVal, VARIANT_TRUE);
  for (int i = 0; i < 500 && last_key_event.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(last_key_event.load(), 2);
  EXPECT_NE(key_thread.load(), GetCurrentThreadId());
}

}  // namespace
}  // namespace zelkapp
