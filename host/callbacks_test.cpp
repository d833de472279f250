// Failures inside the message path must not reach the host: whichever
// allocation fails, the page still receives exactly one send.
// It replaces the global operator new for its whole program, so it runs as a
// program of its own, alloc_failure_tests, apart from the other core tests.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "host/testing/module_under_test.h"

namespace {

// Counts allocations down while armed; the one that reaches zero fails.
std::atomic<long> allocations_until_failure{-1};

void* allocate(std::size_t n) {
  if (allocations_until_failure.load() > 0 && allocations_until_failure.fetch_sub(1) == 1) {
    throw std::bad_alloc();
  }
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace zelkapp {
namespace {

// A send that allocates nothing, so only the module's allocations can fail.
int sends = 0;
char last_text[256];
int ZELK_STDCALL counting_send(const WebSocketServer*, int, const char* text, int len) {
  ++sends;
  std::snprintf(last_text, sizeof last_text, "%.*s", len, text);
  return 0;
}

TEST(on_message, sends_one_empty_answer_when_an_allocation_fails_anywhere) {
  const std::string message =
      "{\"call_cmd_id\":\"a\",\"zelk_func_name\":\"f\",\"param\":[\"1\"],\"cookie\":\"x=1\"}";
  const std::string full_reply = testing::reply("a", "");
  connection_record_layout record;
  record.send = counting_send;
  const WebSocketServer* conn = record.conn();
  int failures_seen = 0;
  for (long k = 1; k < 100000; ++k) {
    sends = 0;
    last_text[0] = '\0';
    bool failed = false;
    {
      testing::stdout_capture capture;
      allocations_until_failure = k;
      testing::module_under_test().on_message(nullptr, conn, nullptr, 9, message.data(),
                                              static_cast<int>(message.size()));
      failed = allocations_until_failure.load() == 0;
      allocations_until_failure = -1;
    }
    const std::string text = last_text;
    ASSERT_EQ(sends, 1) << "allocation " << k;
    // The message presents no session, so the whole answer carries a new one.
    const std::string id = testing::set_cookie_id(text);
    const std::string full_answer = testing::with_set_cookie(full_reply, id);
    if (!failed) {
      EXPECT_FALSE(id.empty()) << text;
      EXPECT_EQ(text, full_answer);
      break;
    }
    ++failures_seen;
    EXPECT_TRUE(text.empty() || (!id.empty() && text == full_answer))
        << "allocation " << k << ": " << text;
  }
  EXPECT_GT(failures_seen, 5);
}

}  // namespace
}  // namespace zelkapp
