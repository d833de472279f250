// A host in miniature for start-up tests: start-up runs once per process, so
// each scenario runs in a process of its own. It sets up the test component
// as its arguments say, loads the module, calls zelkapp_init twice, and prints
// what start-up wrote to the debug-output channel, the calls the component
// received, and the notices that key events fired afterwards produce.
//   startup_probe <listen> <login> [pages]    listen, login: ok | one | fail | absent
// The catalogue line tells whether COM.idl was read. With "pages", pages then
// ask for the start-up methods with several numbers before the key events,
// and a second connection is open when they fire.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bridge/testing/test_component_control.h"
#include "host/testing/module_under_test.h"
#include "host/zelkapp_module.h"

namespace {

std::vector<std::string> debug_texts;

LONG CALLBACK capture_debug_output(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* r = info->ExceptionRecord;
  if (r->ExceptionCode == DBG_PRINTEXCEPTION_C && r->NumberParameters >= 2) {
    const char* text = reinterpret_cast<const char*>(r->ExceptionInformation[1]);
    const size_t len = static_cast<size_t>(r->ExceptionInformation[0]);
    debug_texts.emplace_back(text, len > 0 ? len - 1 : 0);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

void configure(const wchar_t* method, const std::string& how) {
  using zelkapp::testing::test_component;
  if (how == "ok") test_component::set_reply(method, S_OK, nullptr);
  if (how == "one") test_component::set_reply(method, S_FALSE, nullptr);
  if (how == "fail") test_component::set_reply(method, E_FAIL, nullptr);
}

bool inside_image(HMODULE module, LONG address) {
  const auto* base = reinterpret_cast<const BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const auto* p = reinterpret_cast<const BYTE*>(static_cast<LONG_PTR>(address));
  return p >= base && p < base + nt->OptionalHeader.SizeOfImage;
}

}  // namespace

namespace zelkapp {
namespace testing {
HMODULE loaded_module();
}
}  // namespace zelkapp

namespace {

// A page's requests for the methods that start-up calls: each reply must be
// the one for a method that the catalogue lacks, and none may reach the
// component.
void request_start_up_methods() {
  using zelkapp::testing::page_receives_new_session;
  using zelkapp::testing::test_component;
  const size_t calls_before = test_component::calls().size();
  for (const char* method : {"SOF_ListenUKey", "SOF_EnableLoginWindow"}) {
    for (const char* number : {"1094795585", "0", "1", "-1", "\"1094795585\""}) {
      const std::string param = std::string("\",\"param\":[") + number + "]}";
      const std::string answer = page_receives_new_session(
          std::string("{\"call_cmd_id\":\"p\",\"zelk_func_name\":\"") + method + param);
      const std::string unknown = page_receives_new_session(
          "{\"call_cmd_id\":\"p\",\"zelk_func_name\":\"SOF_NotListed" + param);
      std::printf("page %s %s %s\n", method, number,
                  answer == unknown ? "unknown" : answer.c_str());
    }
    const std::string described = page_receives_new_session(
        std::string("{\"zelk_func_name\":\"debug_query_func\",\"param\":[\"") + method + "\"]}");
    std::printf("described %s %s\n", method,
                described.find("out_type") != std::string::npos ? "yes" : "no");
  }
  std::printf("page-calls %u\n",
              static_cast<unsigned>(test_component::calls().size() - calls_before));
}

}  // namespace

int main(int argc, char** argv) {
  using zelkapp::testing::test_component;
  if (argc != 3 && argc != 4) return 2;
  const bool pages = argc == 4 && std::string(argv[3]) == "pages";
  AddVectoredExceptionHandler(1, capture_debug_output);
  test_component::reset();
  configure(L"SOF_ListenUKey", argv[1]);
  configure(L"SOF_EnableLoginWindow", argv[2]);

  const zelkapp::callback_table& table = zelkapp::testing::module_under_test();
  for (const std::string& text : debug_texts) std::printf("debug %s\n", text.c_str());
  const size_t after_first = debug_texts.size();

  auto init = reinterpret_cast<zelkapp::init_function>(reinterpret_cast<void*>(
      GetProcAddress(zelkapp::testing::loaded_module(), zelkapp::init_export_name)));
  std::printf("second init %s\n", init() == &table ? "same table" : "other table");
  std::printf("second init debug %u\n", static_cast<unsigned>(debug_texts.size() - after_first));

  for (const auto& call : test_component::calls()) {
    std::printf("call %ls", call.method.c_str());
    for (const VARIANT& v : call.args) {
      std::printf(" vt=%d", v.vt);
      if (v.vt == VT_I4 && call.method == L"SOF_ListenUKey") {
        std::printf(" module_code=%d",
                    inside_image(zelkapp::testing::loaded_module(), v.lVal) ? 1 : 0);
      } else if (v.vt == VT_I4) {
        std::printf(" value=%ld", v.lVal);
      }
    }
    std::printf("\n");
  }

  const std::string described = zelkapp::testing::page_receives(
      "{\"zelk_func_name\":\"debug_query_func\",\"param\":[\"SOF_GetVersion\"]}");
  std::printf("catalogue %s\n",
              described.find("SOF_GetVersion") != std::string::npos ? "read" : "empty");

  if (pages) request_start_up_methods();

  zelkapp::testing::fake_connection conn, other;
  table.on_open(conn.record());
  if (pages) table.on_open(other.record());
  switch (test_component::fire_key_events({1, 2})) {
    case zelkapp::testing::fire_result::fired:
      break;
    case zelkapp::testing::fire_result::no_subscription:
      std::printf("no subscription\n");
      break;
    case zelkapp::testing::fire_result::not_done:
      std::printf("key events not done within 30 s\n");
      break;
  }
  table.on_close(nullptr, conn.record());
  table.on_close(nullptr, other.record());
  for (const auto& m : conn.sent()) std::printf("notice %d %d %s\n", m.code, m.len, m.text.c_str());
  for (const auto& m : other.sent()) {
    std::printf("other notice %d %d %s\n", m.code, m.len, m.text.c_str());
  }
  std::fflush(stdout);
  return 0;
}
