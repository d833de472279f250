/*
 * Checks unique_handle and closed_by with stand-alone pointers as handles, whose close function
 * writes to a list, so that the number and order of closes can be compared. The list is global
 * because closed_by takes a plain function as template argument, which has no state of its own.
 * The fixture empties it before each test. On Windows a further test holds real system handles.
 */
#include "common/win32_handles.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace zelkapp {
namespace {

// Handles are the addresses of these slots; closing one records it.
int slots[3];
// In the order of closing; a handle closed twice would stand here twice.
std::vector<int*> closed;
void record_close(int* handle) { closed.push_back(handle); }
using unique_slot = unique_handle<closed_by<int*, record_close>>;

class unique_handle_test : public ::testing::Test {
 protected:
  void SetUp() override { closed.clear(); }
};

TEST_F(unique_handle_test, closes_once_when_destroyed_and_never_when_empty) {
  { unique_slot empty; }
  EXPECT_TRUE(closed.empty());
  {
    unique_slot held(&slots[0]);
    EXPECT_TRUE(held);
    EXPECT_EQ(held.get(), &slots[0]);
  }
  EXPECT_EQ(closed, std::vector<int*>{&slots[0]});
}

TEST_F(unique_handle_test, reset_and_put_close_what_was_held_and_release_hands_it_on) {
  unique_slot held(&slots[0]);
  held.reset(&slots[1]);
  EXPECT_EQ(closed, std::vector<int*>{&slots[0]});
  // Without the close inside put, writing through slot would overwrite slots[1] and leave it
  // unclosed.
  int** slot = held.put();
  // The outer parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(closed, (std::vector<int*>{&slots[0], &slots[1]}));
  EXPECT_FALSE(held);
  *slot = &slots[2];
  EXPECT_EQ(held.get(), &slots[2]) << "what an out-parameter stored is held";
  EXPECT_EQ(held.release(), &slots[2]);
  EXPECT_FALSE(held);
  EXPECT_EQ(closed.size(), 2u) << "a released handle is not closed";
}

TEST_F(unique_handle_test, moving_hands_the_handle_on_and_closes_the_one_replaced) {
  unique_slot a(&slots[0]);
  unique_slot b(std::move(a));
  EXPECT_FALSE(a);
  EXPECT_EQ(b.get(), &slots[0]);
  unique_slot c(&slots[1]);
  c = std::move(b);
  EXPECT_EQ(closed, std::vector<int*>{&slots[1]});
  EXPECT_FALSE(b);
  EXPECT_EQ(c.get(), &slots[0]);
  c.reset();
  EXPECT_EQ(closed, (std::vector<int*>{&slots[1], &slots[0]}));
}

#ifdef _WIN32
TEST(win32_handles, hold_a_registry_key_and_a_system_message_buffer) {
  unique_hkey key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, key.put()), ERROR_SUCCESS);
  DWORD subkeys = 0;
  // Succeeds only with an open key, so the slot that put gave out is the one that get reads.
  EXPECT_EQ(RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);

  unique_local_memory<wchar_t> text;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer,
  // hence the cast.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, ERROR_FILE_NOT_FOUND, 0, reinterpret_cast<wchar_t*>(text.put()), 0, nullptr);
  ASSERT_NE(n, 0u);
  EXPECT_NE(text.get(), nullptr);

  // Loading a module that is already in the process adds a reference, and the holder's FreeLibrary
  // gives back just that one.
  unique_hmodule module(LoadLibraryA("kernel32.dll"));
  EXPECT_NE(GetProcAddress(module.get(), "GetCurrentProcessId"), nullptr);
}
#endif

}  // namespace
}  // namespace zelkapp
