#include "bridge/component_objects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bridge/clsid.h"
#include "bridge/invoke_by_name.h"
#include "bridge/testing/test_component_control.h"
#include "bridge/testing/threading_model_classes.h"
#include "bridge/unique_variant.h"

namespace zelkapp {
namespace {

using Microsoft::WRL::ComPtr;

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

HRESULT fake_create(const GUID& clsid, const class_threading&, void** out) {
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
  const ComPtr<IDispatch> first = cache.get("1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D");
  ASSERT_NE(first.Get(), nullptr);
  EXPECT_EQ(first.Get(), &object);
  EXPECT_EQ(last_clsid.Data1, 0x1A2B3C4Du);
  EXPECT_EQ(cache.get("1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D").Get(), first.Get());
  EXPECT_EQ(creations, 1);
  // Both classes' objects are the one counted object here, so the second
  // creation is what tells the keys apart.
  EXPECT_NE(cache.get("uuid(1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D)").Get(), nullptr);
  EXPECT_EQ(creations, 2) << "keyed by text";
}

TEST(component_cache, hands_out_counted_references_and_releases_its_own_when_destroyed) {
  creations = 0;
  next_result = S_OK;
  const LONG refs_before = object.refs;
  {
    component_cache cache(fake_create);
    ComPtr<IDispatch> held = cache.get("1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D");
    ASSERT_EQ(held.Get(), &object);
    EXPECT_EQ(object.refs, refs_before + 2) << "the cache's reference and the caller's";
    held.Reset();
    EXPECT_EQ(object.refs, refs_before + 1) << "the cache keeps its own";
    EXPECT_EQ(cache.get("1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D").Get(), &object);
    EXPECT_EQ(object.refs, refs_before + 1) << "a dropped answer gives its reference back";
  }
  EXPECT_EQ(object.refs, refs_before) << "the destroyed cache released its object";
  EXPECT_EQ(creations, 1);
}

TEST(component_cache, any_result_but_zero_is_a_failure_and_releases_the_interface) {
  for (HRESULT hr : {S_FALSE, static_cast<HRESULT>(2), E_FAIL, REGDB_E_CLASSNOTREG}) {
    creations = 0;
    next_result = hr;
    const LONG refs_before = object.refs;
    component_cache cache(fake_create);
    EXPECT_EQ(cache.get("1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D").Get(), nullptr) << hr;
    EXPECT_EQ(object.refs, refs_before) << "the interface the call stored is given back";
    EXPECT_EQ(cache.get("1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D").Get(), nullptr);
    EXPECT_EQ(creations, 2) << "nothing is cached after a failure";
  }
}

// A creation that hangs, as one of a server that does not start: creations of
// the held class wait on an event, for a bounded time so that a cache that
// makes other requests wait on it ends the test with a failure, not a hang.
const char* const held_text = "2B3C4D5E-6F7A-4B8C-9D0E-1F2A3B4C5D6E";
const char* const other_text = "3C4D5E6F-7A8B-4C9D-8E1F-2A3B4C5D6E7F";
const char* const third_text = "4D5E6F7A-8B9C-4DAE-9F20-3B4C5D6E7F80";
const DWORD held_limit_ms = 20000;

counted_object held_object;
counted_object other_object;
HANDLE held_started;   // manual-reset: a creation of the held class has begun
HANDLE held_released;  // manual-reset: the test lets it go
std::atomic<int> held_creations{0};
std::atomic<int> other_creations{0};
std::atomic<bool> held_finished{false};  // a creation of the held class has returned

HRESULT held_create(const GUID& clsid, const class_threading&, void** out) {
  if (clsid.Data1 == 0x2B3C4D5Eu) {
    ++held_creations;
    SetEvent(held_started);
    const bool released = WaitForSingleObject(held_released, held_limit_ms) == WAIT_OBJECT_0;
    held_object.AddRef();
    *out = static_cast<IDispatch*>(&held_object);
    held_finished = true;
    return released ? S_OK : E_FAIL;
  }
  ++other_creations;
  other_object.AddRef();
  *out = static_cast<IDispatch*>(&other_object);
  return S_OK;
}

class held_creation : public ::testing::Test {
 protected:
  void SetUp() override {
    held_started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    held_released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(held_started, nullptr);
    ASSERT_NE(held_released, nullptr);
    held_creations = 0;
    other_creations = 0;
    held_finished = false;
  }
  // Whatever failed, the held creation is let go and every thread ends
  // before the cache they use is destroyed.
  void TearDown() override {
    finish();
    if (held_started != nullptr) CloseHandle(held_started);
    if (held_released != nullptr) CloseHandle(held_released);
    held_started = held_released = nullptr;
  }

  // Lets the held creation go and waits for the requests in progress.
  void finish() {
    if (held_released != nullptr) SetEvent(held_released);
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

  // A request for the held class on a thread of its own; its answer goes to
  // answers_[slot], which outlives the thread.
  void start(int slot) {
    threads_.emplace_back([this, slot] { answers_[slot] = cache_.get(held_text); });
  }

  component_cache cache_{held_create};
  ComPtr<IDispatch> answers_[2];

 private:
  std::vector<std::thread> threads_;
};

TEST_F(held_creation, holds_up_only_the_requests_for_its_own_class) {
  const ComPtr<IDispatch> other = cache_.get(other_text);
  ASSERT_NE(other.Get(), nullptr);

  start(0);
  ASSERT_EQ(WaitForSingleObject(held_started, held_limit_ms), WAIT_OBJECT_0);

  EXPECT_EQ(cache_.get(other_text).Get(), other.Get())
      << "a created object, while another class is created";
  const ComPtr<IDispatch> third = cache_.get(third_text);
  ASSERT_NE(third.Get(), nullptr) << "a first request for a third class";
  EXPECT_EQ(third.Get(), &other_object);
  EXPECT_FALSE(held_finished) << "those requests waited for the held creation";
  EXPECT_EQ(other_creations, 2);

  start(1);
  // Gives the second request time to reach its wait; the checks below hold
  // however far it got.
  Sleep(100);
  EXPECT_EQ(held_creations, 1);
  finish();

  ASSERT_NE(answers_[0].Get(), nullptr);
  EXPECT_EQ(answers_[0].Get(), &held_object);
  EXPECT_EQ(answers_[1].Get(), answers_[0].Get()) << "the request that waited gets the same object";
  EXPECT_EQ(held_creations, 1);
}

// ---- The test component's classes under each threading model ----
using testing::test_component;
using testing::threading_model_rows;

// What the cache makes of each row's registration, in the rows' order.
const class_threading::kind_type expected_kinds[] = {
    class_threading::apartment, class_threading::single_threaded, class_threading::any_thread,
    class_threading::any_thread};
static_assert(sizeof expected_kinds / sizeof expected_kinds[0] == testing::threading_model_count,
              "one expected kind per row");

bool ends_with(const std::wstring& text, const std::wstring& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(registered_threading, reads_the_model_of_each_class) {
  test_component::ensure_registered();
  for (int k = 0; k < testing::threading_model_count; ++k) {
    const class_threading t =
        registered_threading(parse_clsid(threading_model_rows[k].classes[0].text));
    EXPECT_EQ(t.kind, expected_kinds[k]) << threading_model_rows[k].name;
    if (t.kind == class_threading::single_threaded) {
      EXPECT_TRUE(ends_with(t.server, L"zelk_test_component.dll")) << "the server's file";
    }
  }
  EXPECT_EQ(registered_threading(parse_clsid(testing::unknown_class)).kind,
            class_threading::any_thread)
      << "a class without an in-process server";
}

class cache_with_com : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    test_component::ensure_registered();
    test_component::reset();
    test_component::set_reply(L"Probe", S_OK, nullptr);
  }
  void TearDown() override { test_component::reset(); }
};

// Three threads of the multithreaded apartment (which they never leave, as the
// host's workers do not) reach one object of the class,
// which is called on one thread of its own where the class wants one thread
// and on the callers' threads otherwise; the destroyed cache releases it.
TEST_P(cache_with_com, calls_the_object_where_its_class_wants_and_releases_it) {
  const testing::threading_model_row& row = threading_model_rows[GetParam()];
  const int index = testing::threading_model_class_index(GetParam(), testing::timed_role);
  const long alive_before = test_component::counts(index).alive;
  HRESULT results[3] = {E_FAIL, E_FAIL, E_FAIL};
  {
    component_cache cache(create_with_com);
    std::vector<std::thread> callers;
    for (HRESULT& result : results) {
      callers.emplace_back([&cache, &row, &result] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        const ComPtr<IDispatch> object = cache.get(row.classes[0].text);
        unique_variant ret;
        if (object) result = invoke_by_name(object.Get(), u"Probe", nullptr, 0, ret.get());
      });
    }
    for (std::thread& c : callers) c.join();
    EXPECT_EQ(test_component::counts(index).alive, alive_before + 1) << "one object of the class";
  }
  for (HRESULT result : results) EXPECT_EQ(result, S_OK);
  const testing::call_overlap o = test_component::overlap(index);
  if (row.one_call_at_a_time) {
    EXPECT_EQ(o.threads, 1) << "the class's own thread";
  } else {
    EXPECT_EQ(o.threads, 3) << "the callers' threads";
  }
  EXPECT_EQ(test_component::counts(index).alive, alive_before) << "released with the cache";
}

INSTANTIATE_TEST_SUITE_P(models, cache_with_com,
                         ::testing::Range(0, testing::threading_model_count),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(threading_model_rows[info.param].name);
                         });

}  // namespace
}  // namespace zelkapp
