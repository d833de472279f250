// Where the objects of each threading model live, through the real DLL: the
// test component's classes registered under each model
// (threading_model_classes.h), called by pages on threads in the
// multithreaded apartment, as the host's workers are. The working directory's
// COM.idl is bridge/testdata/threading_models.idl; the program runs these
// tests in a prefix of its own (they also register the main class under each
// model, in component_startup_test.cpp).
#include <windows.h>

#include <gtest/gtest.h>
#include <json/reader.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bridge/testing/test_component_control.h"
#include "bridge/testing/threading_model_classes.h"
#include "common/win32_handles.h"
#include "host/testing/module_under_test.h"

namespace zelkapp {
namespace {

using testing::test_component;
using testing::threading_model_row;

std::string ret_val(const testing::fake_connection& conn) {
  const auto sent = conn.sent();
  if (sent.size() != 1) return "(" + std::to_string(sent.size()) + " replies)";
  Json::Value v;
  Json::Reader reader;
  if (!reader.parse(sent[0].text, v)) return "(unreadable reply)";
  return v["retVal"].asString();
}

std::string request(const std::string& method) {
  return "{\"call_cmd_id\":\"m\",\"zelk_func_name\":\"" + method + "\",\"param\":[]}";
}

std::wstring wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Each page's message on a thread of its own, all let go at once; returns
// when every one is answered. The threads join the multithreaded apartment,
// as the host's workers do, and never leave it, as they do not.
void deliver_from_workers(const std::vector<const testing::fake_connection*>& pages,
                          const std::string& message) {
  const unique_win32_handle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::vector<std::thread> workers;
  for (const testing::fake_connection* page : pages) {
    workers.emplace_back([&go, page, &message] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      WaitForSingleObject(go.get(), 30000);
      testing::module_under_test().on_message(nullptr, page->record(), nullptr, 1, message.data(),
                                              static_cast<int>(message.size()));
    });
  }
  SetEvent(go.get());
  for (std::thread& w : workers) w.join();
}

class dll_threading_model : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    test_component::ensure_registered();
    testing::module_under_test();  // start-up's calls come before the ones counted here
    test_component::reset();
  }
  void TearDown() override { test_component::reset(); }

  const threading_model_row& row() const { return testing::threading_model_rows[GetParam()]; }
  int index(testing::threading_role role) const {
    return testing::threading_model_class_index(GetParam(), role);
  }
  std::string method(const char* role) const { return std::string(row().name) + "_" + role; }
};

// Six pages call a 500 ms method of one class at once: the calls overlap
// where the class takes calls from any thread, and run one at a time on one
// thread of the class's own where it wants one thread.
TEST_P(dll_threading_model, calls_to_one_class_overlap_only_where_its_model_allows) {
  const std::string wait = method("Wait");
  test_component::set_text_reply(wide(wait), L"done");
  testing::fake_connection first;
  std::vector<testing::fake_connection> pages(6);
  std::vector<const testing::fake_connection*> callers;
  for (const auto& p : pages) callers.push_back(&p);
  long long took_ms = 0;
  {
    testing::stdout_capture quiet;
    deliver_from_workers({&first}, request(wait));  // the creation, outside the timing
    test_component::reset();
    test_component::set_text_reply(wide(wait), L"done");
    test_component::set_call_delay(wide(wait), 500);
    const auto began = std::chrono::steady_clock::now();
    deliver_from_workers(callers, request(wait));
    took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - began)
                  .count();
  }
  std::printf("[ timing   ] ThreadingModel %s: 6 pages x 500 ms calls took %lld ms\n", row().name,
              took_ms);
  EXPECT_EQ(ret_val(first), "done");
  for (const auto& p : pages) EXPECT_EQ(ret_val(p), "done");
  const testing::call_overlap o = test_component::overlap(index(testing::timed_role));
  if (row().one_call_at_a_time) {
    EXPECT_EQ(o.most_at_once, 1) << "calls to one object of the class overlapped";
    EXPECT_EQ(o.threads, 1) << "the class's calls ran on one thread";
  } else {
    EXPECT_GT(o.most_at_once, 1) << "the calls waited for each other";
    EXPECT_GT(o.threads, 1) << "the calls ran on the pages' threads";
  }
}

// While the creation of one class of the model hangs, a first request for
// another class of the model and calls to a class of every model are
// answered.
TEST_P(dll_threading_model, a_creation_that_hangs_holds_up_no_call_of_another_class) {
  ASSERT_EQ(test_component::counts(index(testing::held_role)).attempts, 0)
      << "the class must be fresh";
  ASSERT_EQ(test_component::counts(index(testing::other_role)).attempts, 0);
  test_component::set_text_reply(wide(method("Held")), L"held");
  test_component::set_text_reply(wide(method("Other")), L"other");
  for (const threading_model_row& r : testing::threading_model_rows) {
    test_component::set_text_reply(wide(std::string(r.name) + "_Wait"), L"done");
  }
  testing::fake_connection held_page;
  testing::fake_connection other_page;
  std::vector<testing::fake_connection> wait_pages(testing::threading_model_count);
  bool started = false;
  bool held_answered_early = true;
  long long others_took_ms = 0;
  {
    testing::stdout_capture quiet;
    test_component::hold_creation();
    std::thread held_request([&] { deliver_from_workers({&held_page}, request(method("Held"))); });
    started = test_component::wait_creation_started(30000);
    if (started) {
      const auto began = std::chrono::steady_clock::now();
      deliver_from_workers({&other_page}, request(method("Other")));
      for (int k = 0; k < testing::threading_model_count; ++k) {
        deliver_from_workers({&wait_pages[k]},
                             request(std::string(testing::threading_model_rows[k].name) + "_Wait"));
      }
      others_took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - began)
                           .count();
      held_answered_early = !held_page.sent().empty();
    }
    test_component::release_creation();
    held_request.join();
  }
  std::printf(
      "[ timing   ] ThreadingModel %s: %d calls to other classes while a creation "
      "hangs took %lld ms\n",
      row().name, 1 + testing::threading_model_count, others_took_ms);
  ASSERT_TRUE(started) << "the request for the held class did not reach its creation";
  EXPECT_EQ(ret_val(other_page), "other");
  for (int k = 0; k < testing::threading_model_count; ++k) {
    EXPECT_EQ(ret_val(wait_pages[k]), "done") << testing::threading_model_rows[k].name;
  }
  EXPECT_FALSE(held_answered_early) << "the request for the held class waits on";
  EXPECT_EQ(ret_val(held_page), "held");
  const auto counts = test_component::counts(index(testing::held_role));
  EXPECT_EQ(counts.attempts, 1);
  EXPECT_EQ(counts.created, 1);
}

INSTANTIATE_TEST_SUITE_P(models, dll_threading_model,
                         ::testing::Range(0, testing::threading_model_count),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(testing::threading_model_rows[info.param].name);
                         });

}  // namespace
}  // namespace zelkapp
