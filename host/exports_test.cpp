// The built DLL as the host sees it: its export directory, what it imports, and
// the calling convention of each callback.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/lower_case.h"
#include "host/testing/module_under_test.h"
#include "host/zelkapp_module.h"

namespace zelkapp {
namespace testing {
HMODULE loaded_module();
}

namespace {

const BYTE* image_base() { return reinterpret_cast<const BYTE*>(testing::loaded_module()); }

const IMAGE_DATA_DIRECTORY& directory(int entry) {
  const BYTE* base = image_base();
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  return nt->OptionalHeader.DataDirectory[entry];
}

TEST(exports, are_the_two_decorated_names_at_ordinals_one_and_two) {
  const BYTE* base = image_base();
  const IMAGE_DATA_DIRECTORY& dir = directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
  ASSERT_NE(dir.VirtualAddress, 0u);
  const auto* exp = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  EXPECT_STREQ(reinterpret_cast<const char*>(base + exp->Name), "mod_websocket_zelkapp.dll");
  EXPECT_EQ(exp->Base, 1u);
  EXPECT_EQ(exp->NumberOfFunctions, 2u);
  ASSERT_EQ(exp->NumberOfNames, 2u);
  const auto* names = reinterpret_cast<const DWORD*>(base + exp->AddressOfNames);
  const auto* ordinals = reinterpret_cast<const WORD*>(base + exp->AddressOfNameOrdinals);
  std::map<std::string, DWORD> by_name;
  for (DWORD i = 0; i < exp->NumberOfNames; ++i) {
    by_name[reinterpret_cast<const char*>(base + names[i])] = ordinals[i] + exp->Base;
  }
  // The names deployed hosts look up, spelt out: the header's names must stay these.
  EXPECT_EQ(by_name,
            (std::map<std::string, DWORD>{{"_zelkapp_init@0", 1}, {"_zelkapp_timer@0", 2}}));

  HMODULE m = testing::loaded_module();
  EXPECT_EQ(GetProcAddress(m, MAKEINTRESOURCEA(1)), GetProcAddress(m, init_export_name));
  EXPECT_EQ(GetProcAddress(m, MAKEINTRESOURCEA(2)), GetProcAddress(m, timer_export_name));
  EXPECT_EQ(GetProcAddress(m, "zelkapp_init"), nullptr);
  EXPECT_EQ(GetProcAddress(m, "zelkapp_timer"), nullptr);
}

TEST(exports, the_dll_imports_system_dlls_only) {
  const BYTE* base = image_base();
  const IMAGE_DATA_DIRECTORY& dir = directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
  std::vector<std::string> imported;
  for (const auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
       d->Name != 0; ++d) {
    imported.push_back(lower_case(reinterpret_cast<const char*>(base + d->Name)));
  }
  ASSERT_FALSE(imported.empty());
  for (const std::string& name : imported) {
    EXPECT_NE(name.rfind("lib", 0), 0u) << name << " is a runtime DLL, not a system one";
    wchar_t path[MAX_PATH];
    const std::wstring wide(name.begin(), name.end());
    EXPECT_GT(SearchPathW(nullptr, wide.c_str(), nullptr, MAX_PATH, path, nullptr), 0u)
        << name << " is not on the system's path";
  }
}

// Pushes `words` zero words, calls fn and measures how many bytes the callee
// took off the stack: stdcall callees remove their own arguments.
int callee_removed_bytes(const void* fn, int words) {
  int removed;
  __asm__ volatile(
      "movl %[fn], %%edx\n\t"
      "movl %[w], %%ecx\n\t"
      "movl %%esp, %%esi\n\t"
      "1: testl %%ecx, %%ecx\n\t"
      "jz 2f\n\t"
      "pushl $0\n\t"
      "decl %%ecx\n\t"
      "jmp 1b\n\t"
      "2: movl %%esp, %%edi\n\t"
      "call *%%edx\n\t"
      "movl %%esp, %%eax\n\t"
      "subl %%edi, %%eax\n\t"
      "movl %%esi, %%esp\n\t"
      : "=a"(removed)
      : [fn] "m"(fn), [w] "m"(words)
      : "ecx", "edx", "esi", "edi", "memory", "cc");
  return removed;
}

TEST(callback_table, callbacks_remove_4_4_24_and_8_bytes) {
  const auto* words = reinterpret_cast<const DWORD*>(&testing::module_under_test());
  EXPECT_EQ(words[0], 24u);
  EXPECT_EQ(words[1], 0u);
  EXPECT_EQ(callee_removed_bytes(reinterpret_cast<const void*>(words[2]), 1), 4);
  EXPECT_EQ(callee_removed_bytes(reinterpret_cast<const void*>(words[3]), 1), 4);
  EXPECT_EQ(callee_removed_bytes(reinterpret_cast<const void*>(words[4]), 6), 24);
  EXPECT_EQ(callee_removed_bytes(reinterpret_cast<const void*>(words[5]), 2), 8);
  const void* timer =
      reinterpret_cast<const void*>(GetProcAddress(testing::loaded_module(), timer_export_name));
  EXPECT_EQ(callee_removed_bytes(timer, 0), 0);
}

TEST(callback_table, init_returns_the_same_table_every_time) {
  auto init = reinterpret_cast<init_function>(
      reinterpret_cast<void*>(GetProcAddress(testing::loaded_module(), init_export_name)));
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(init(), &testing::module_under_test());
}

}  // namespace
}  // namespace zelkapp
