// Start-up as the host sees it: each scenario runs the probe program in a
// fresh process and working directory, and checks what start-up wrote to the
// debug-output channel, what the component received, and whether key events
// reach an open connection afterwards.
#include <windows.h>

#include <gtest/gtest.h>
#include <tlhelp32.h>
#include <wrl/client.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/testing/test_component_control.h"
#include "bridge/testing/threading_model_classes.h"
#include "common/main_class.h"
#include "common/win32_handles.h"

namespace zelkapp {
namespace {

using testing::test_component;

std::wstring program_folder() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p = path;
  return p.substr(0, p.find_last_of(L"\\/") + 1);
}

std::wstring make_working_folder(bool with_idl) {
  static int counter = 0;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring folder = std::wstring(temp) + L"zelkapp_startup_" +
                              std::to_wstring(GetCurrentProcessId()) + L"_" +
                              std::to_wstring(++counter);
  CreateDirectoryW(folder.c_str(), nullptr);
  if (with_idl) {
    FILE* idl = _wfopen((folder + L"\\COM.idl").c_str(), L"w");
    if (idl == nullptr) throw std::runtime_error("cannot write COM.idl");
    // A vendor's file may well list the start-up methods as callable.
    std::fputs("[uuid(" ZELKAPP_MAIN_CLASS_ID
               ")]\n"
               "HRESULT SOF_GetVersion([out, retval] BSTR* version);\n"
               "HRESULT SOF_ListenUKey([in] LONG lCallback, [out, retval] LONG* plResult);\n"
               "HRESULT SOF_EnableLoginWindow([in] LONG lEnable, [out, retval] LONG* plResult);\n",
               idl);
    std::fclose(idl);
  }
  return folder;
}

// The probe is done when its process has ended, whatever its pipe does: under
// Wine, a process that the probe starts keeps a copy of the probe's standard
// error (the desktop's explorer does, when the probe is the first program to
// need the desktop), and the pipe then stays open after the probe has ended.
const auto probe_limit = std::chrono::seconds(60);

// Appends what the pipe holds now, without waiting for more.
void read_available(HANDLE pipe, std::string& out) {
  DWORD available = 0;
  while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
    char buffer[4096];
    DWORD got = 0;
    const DWORD want = available < sizeof buffer ? available : DWORD{sizeof buffer};
    if (!ReadFile(pipe, buffer, want, &got, nullptr) || got == 0) return;
    out.append(buffer, got);
  }
}

// Runs the probe and returns its standard output, line by line.
std::vector<std::string> run_probe(const std::string& listen, const std::string& login,
                                   bool with_idl, const std::string& mode = "") {
  const std::wstring folder = make_working_folder(with_idl);
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  unique_win32_handle read_end, write_end;
  if (!CreatePipe(read_end.put(), write_end.put(), &sa, 0)) throw std::runtime_error("no pipe");
  SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  std::wstring command = L"\"" + program_folder() + L"startup_probe.exe\" " +
                         std::wstring(listen.begin(), listen.end()) + L" " +
                         std::wstring(login.begin(), login.end()) + L" " +
                         std::wstring(mode.begin(), mode.end());
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write_end.get();
  si.hStdError = write_end.get();
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(), &si,
                      &pi)) {
    throw std::runtime_error("cannot start the probe");
  }
  const unique_win32_handle process(pi.hProcess);
  const unique_win32_handle thread(pi.hThread);
  write_end.reset();
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + probe_limit;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    read_available(read_end.get(), out);
    ended = WaitForSingleObject(process.get(), 10) == WAIT_OBJECT_0;
  }
  read_available(read_end.get(), out);  // what it wrote as it ended
  if (!ended) {
    TerminateProcess(process.get(), 1);
    ADD_FAILURE() << "the probe did not end within 60 s; its output so far:\n" << out;
    return {};
  }
  DWORD code = 1;
  GetExitCodeProcess(process.get(), &code);
  EXPECT_EQ(code, 0u) << out;
  std::vector<std::string> lines;
  std::istringstream s(out);
  for (std::string line; std::getline(s, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The probe's output as a failure shows it.
std::string shown(const std::vector<std::string>& lines) {
  std::string out = "the probe wrote:";
  for (const std::string& l : lines) out += "\n  " + l;
  return out;
}

std::vector<std::string> with_prefix(const std::vector<std::string>& lines,
                                     const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
  }
  return out;
}

const std::string inserted =
    "0 86 {\"call_cmd_id\":\"onUsbkeyChange\", \"retVal\":\"insert\", \"ErrorCode\":\"0\", "
    "\"QUMASESSION\":\"\"}";
const std::string removed =
    "0 86 {\"call_cmd_id\":\"onUsbkeyChange\", \"retVal\":\"remove\", \"ErrorCode\":\"0\", "
    "\"QUMASESSION\":\"\"}";

struct startup_case {
  const char* name;
  const char* listen;  // how the component answers each start-up call
  const char* login;
  bool with_idl;
  std::vector<std::string> debug;
  std::vector<std::string> calls;
  bool subscribed;
};

class component_startup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_component::ensure_registered(); }
};

TEST_F(component_startup, reports_each_outcome_on_the_debug_channel) {
  const std::string listen_call = "SOF_ListenUKey vt=3 module_code=1";
  const std::string login_call = "SOF_EnableLoginWindow vt=3 value=0";
  const startup_case cases[] = {
      {"both calls succeed",
       "ok",
       "ok",
       true,
       {"[debug]SOF_ListenUKey", "[debug]SOF_EnableLoginWindow"},
       {listen_call, login_call},
       true},
      {"without COM.idl",
       "ok",
       "ok",
       false,
       {"[debug]SOF_ListenUKey", "[debug]SOF_EnableLoginWindow"},
       {listen_call, login_call},
       true},
      {"subscription answers 1",
       "one",
       "ok",
       true,
       {"[debug]SOF_EnableLoginWindow"},
       {listen_call, login_call},
       true},
      {"login window answers 1",
       "ok",
       "one",
       true,
       {"[debug]SOF_ListenUKey"},
       {listen_call, login_call},
       true},
      {"both fail", "fail", "fail", true, {}, {listen_call, login_call}, true},
      {"no subscription method",
       "absent",
       "ok",
       true,
       {"[debug]SOF_EnableLoginWindow"},
       {login_call},
       false},
  };
  for (const startup_case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lines = run_probe(c.listen, c.login, c.with_idl);
    SCOPED_TRACE(shown(lines));
    EXPECT_EQ(with_prefix(lines, "debug "), c.debug);
    EXPECT_EQ(with_prefix(lines, "call "), c.calls);
    EXPECT_EQ(with_prefix(lines, "second init "),
              (std::vector<std::string>{"same table", "debug 0"}));
    EXPECT_EQ(with_prefix(lines, "catalogue "),
              std::vector<std::string>{c.with_idl ? "read" : "empty"});
    if (c.subscribed) {
      EXPECT_EQ(with_prefix(lines, "notice "), (std::vector<std::string>{inserted, removed}));
    } else {
      EXPECT_EQ(with_prefix(lines, "no subscription").size(), 1u);
      EXPECT_TRUE(with_prefix(lines, "notice ").empty());
    }
  }
}

// A page that could call the subscription would choose the address the
// component jumps to on the next key event, and end the notices for everyone.
TEST_F(component_startup, pages_never_reach_the_methods_start_up_calls) {
  const auto lines = run_probe("ok", "ok", true, "pages");
  SCOPED_TRACE(shown(lines));
  EXPECT_EQ(with_prefix(lines, "call "),
            (std::vector<std::string>{"SOF_ListenUKey vt=3 module_code=1",
                                      "SOF_EnableLoginWindow vt=3 value=0"}));
  std::vector<std::string> unknown;
  for (const char* method : {"SOF_ListenUKey", "SOF_EnableLoginWindow"}) {
    for (const char* number : {"1094795585", "0", "1", "-1", "\"1094795585\""}) {
      unknown.push_back(std::string(method) + " " + number + " unknown");
    }
  }
  EXPECT_EQ(with_prefix(lines, "page "), unknown);
  EXPECT_EQ(with_prefix(lines, "page-calls "), std::vector<std::string>{"0"});
  EXPECT_EQ(with_prefix(lines, "described "),
            (std::vector<std::string>{"SOF_ListenUKey yes", "SOF_EnableLoginWindow yes"}));
  EXPECT_EQ(with_prefix(lines, "notice "), (std::vector<std::string>{inserted, removed}));
  EXPECT_EQ(with_prefix(lines, "other notice "), (std::vector<std::string>{inserted, removed}));
}

bool class_registered(const std::wstring& key) {
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    unique_hkey k;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, k.put()) == ERROR_SUCCESS) return true;
  }
  return false;
}

std::string running_processes_named(const wchar_t* name) {
  std::string ids;
  const unique_win32_handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snapshot.get() == INVALID_HANDLE_VALUE) return ids;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (_wcsicmp(entry.szExeFile, name) == 0) {
      ids += (ids.empty() ? "" : ", ") + std::to_string(entry.th32ProcessID);
    }
  }
  return ids;
}

// With the class's registration gone, a creation that may use any server
// finds no in-process one and takes a class object that a running COM
// surrogate registered, if there is one: Wine starts a surrogate by itself
// when a program asks for a class's local server (as it does when a creation
// comes before the class's registration). The surrogate's copy of the test
// component has no replies set up. Empty when no surrogate serves the class.
std::string surrogate_serving_the_main_class() {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  CLSID clsid;
  Microsoft::WRL::ComPtr<IClassFactory> factory;
  const bool served = SUCCEEDED(CLSIDFromString(main_class_braced, &clsid)) &&
                      SUCCEEDED(CoGetClassObject(clsid, CLSCTX_LOCAL_SERVER, nullptr,
                                                 IID_PPV_ARGS(factory.GetAddressOf())));
  factory.Reset();
  if (SUCCEEDED(init)) CoUninitialize();
  if (!served) return std::string();
  return "a COM surrogate serves the main class (dllhost.exe running: " +
         running_processes_named(L"dllhost.exe") +
         "): the probe's creation would get the object it serves";
}

// Takes the main class's registration away for a moment: the test runs in a
// prefix of its own, where no other program uses the class.
TEST_F(component_startup, unregistered_component_reports_only_the_failure) {
  const std::wstring key = std::wstring(L"Software\\Classes\\CLSID\\") + main_class_braced;
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
  const bool removed = !class_registered(key);
  // Asked before the probe runs: a surrogate lets go of the class once the
  // object it served is released.
  const std::string surrogate = removed ? surrogate_serving_the_main_class() : std::string();
  const auto lines =
      removed && surrogate.empty() ? run_probe("ok", "ok", true) : std::vector<std::string>();
  const bool registered_meanwhile = removed && class_registered(key);
  test_component::register_again();
  ASSERT_TRUE(removed) << "the main class's registration could not be removed";
  ASSERT_FALSE(registered_meanwhile)
      << "the main class was registered again while the probe ran: another test program "
         "registered the test component on this machine meanwhile";
  ASSERT_EQ(surrogate, "");
  SCOPED_TRACE(shown(lines));
  EXPECT_EQ(with_prefix(lines, "debug "), std::vector<std::string>{"[debug]init zelk faile"});
  EXPECT_TRUE(with_prefix(lines, "call ").empty());
  EXPECT_EQ(with_prefix(lines, "second init "),
            (std::vector<std::string>{"same table", "debug 0"}));
  EXPECT_EQ(with_prefix(lines, "no subscription").size(), 1u);
  EXPECT_EQ(with_prefix(lines, "catalogue "), std::vector<std::string>{"read"});
}

// ---- The main class under each threading model ----
// Start-up makes the main object where its class's objects live: for a class
// that wants one thread, in the class's own apartment, called from start-up's
// thread through a marshalled interface. The class is registered under each
// model in turn, which only a program with a prefix of its own may do: the
// other programs create its objects.
TEST_F(component_startup, key_notices_reach_every_page_under_every_threading_model) {
  for (const testing::threading_model_row& row : testing::threading_model_rows) {
    SCOPED_TRACE(row.name);
    test_component::register_main_class_as(row.registered);
    const auto lines = run_probe("ok", "ok", true, "pages");
    SCOPED_TRACE(shown(lines));
    EXPECT_EQ(with_prefix(lines, "debug "),
              (std::vector<std::string>{"[debug]SOF_ListenUKey", "[debug]SOF_EnableLoginWindow"}));
    EXPECT_EQ(with_prefix(lines, "call "),
              (std::vector<std::string>{"SOF_ListenUKey vt=3 module_code=1",
                                        "SOF_EnableLoginWindow vt=3 value=0"}));
    EXPECT_EQ(with_prefix(lines, "notice "), (std::vector<std::string>{inserted, removed}));
    EXPECT_EQ(with_prefix(lines, "other notice "), (std::vector<std::string>{inserted, removed}));
  }
  test_component::register_again();
}

}  // namespace
}  // namespace zelkapp
