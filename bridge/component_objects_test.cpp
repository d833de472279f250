#include "bridge/component_objects.h"

#include <gtest/gtest.h>

namespace zelkapp {
namespace {

// An IDispatch that only counts its references.
class counted_object : public IDispatch {
 public:
  LONG refs = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }
};

counted_object object;
HRESULT next_result = S_OK;
int creations = 0;
GUID last_clsid;

HRESULT fake_create(const GUID& clsid, void** out) {
  ++creations;
  last_clsid = clsid;
  object.AddRef();
  *out = static_cast<IDispatch*>(&object);
  return next_result;
}

TEST(component_cache, keeps_the_first_successful_object_per_identifier_text) {
  creations = 0;
  next_result = S_OK;
  component_cache cache(fake_create);
  dispatch_ref* first = cache.get("1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->get(), &object);
  EXPECT_EQ(last_clsid.Data1, 0x1A2B3C4Du);
  EXPECT_EQ(cache.get("1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D"), first);
  EXPECT_EQ(creations, 1);
  EXPECT_NE(cache.get("uuid(1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D)"), first) << "keyed by text";
  EXPECT_EQ(creations, 2);
}

TEST(component_cache, any_result_but_zero_is_a_failure_and_releases_the_interface) {
  for (HRESULT hr : {S_FALSE, static_cast<HRESULT>(2), E_FAIL, REGDB_E_CLASSNOTREG}) {
    creations = 0;
    next_result = hr;
    const LONG refs_before = object.refs;
    component_cache cache(fake_create);
    EXPECT_EQ(cache.get("1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D"), nullptr) << hr;
    EXPECT_EQ(object.refs, refs_before) << "the interface the call stored is given back";
    EXPECT_EQ(cache.get("1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D"), nullptr);
    EXPECT_EQ(creations, 2) << "nothing is cached after a failure";
  }
}

}  // namespace
}  // namespace zelkapp
