// windows.h first: the other two build on its types (this comment keeps
// clang-format from sorting it after them).
#include <windows.h>
// COM initialisation of the module's threads; the command line as UTF-16.
#include <objbase.h>
#include <shellapi.h>

#include <cwchar>
#include <future>
#include <thread>

#include "common/text_encoding.h"
#include "common/win32_handles.h"
#include "host/zelkapp_module.h"
#include "wshost/platform/module_library.h"

namespace zelkapp {
namespace wshost {

namespace {

std::string utf8(const wchar_t* text) { return wide_to_utf8(text, std::wcslen(text)); }

std::string system_message(DWORD code) {
  unique_local_memory<wchar_t> text;
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(text.put()), 0, nullptr);
  std::string message = text ? utf8(text.get()) : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message + " (error " + std::to_string(code) + ")";
}

// Through a plain function pointer type, which any function pointer converts to.
using any_function = void (*)();
any_function export_of(HMODULE dll, const char* name) {
  return reinterpret_cast<any_function>(GetProcAddress(dll, name));
}

}  // namespace

const char* const module_file_name = "mod_websocket_zelkapp.dll";

struct module_library::state {
  HMODULE dll = nullptr;
  init_function init = nullptr;
  timer_function timer = nullptr;
  std::thread thread;
  DWORD thread_id = 0;
};

std::unique_ptr<module_library> module_library::load(const std::filesystem::path& path,
                                                     std::string& error) {
  const std::string name = path.u8string();
  // The module's own dependencies are looked up beside it.
  unique_hmodule dll(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  if (!dll) {
    error = "cannot load the module " + name + ": " + system_message(GetLastError());
    return nullptr;
  }
  const auto init = reinterpret_cast<init_function>(export_of(dll.get(), init_export_name));
  const auto timer = reinterpret_cast<timer_function>(export_of(dll.get(), timer_export_name));
  if (init == nullptr || timer == nullptr) {
    error = name + " is not the module: it lacks the export " +
            (init == nullptr ? init_export_name : timer_export_name);
    return nullptr;
  }

  std::unique_ptr<module_library> lib(new module_library);
  lib->state_ = std::make_unique<state>();
  // Never freed: see the destructor.
  lib->state_->dll = dll.release();
  lib->state_->init = init;
  lib->state_->timer = timer;
  return lib;
}

const void* module_library::start() {
  if (started_) return table_;
  started_ = true;
  std::promise<std::pair<const void*, DWORD>> started;
  std::future<std::pair<const void*, DWORD>> table = started.get_future();
  const init_function init = state_->init;
  const timer_function timer = state_->timer;
  // The module's start-up makes this thread its COM apartment; the loop keeps
  // the apartment served and calls the timer.
  state_->thread = std::thread([init, timer, &started] {
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the thread's message queue
    started.set_value({init(), GetCurrentThreadId()});
    const UINT_PTR tick = SetTimer(nullptr, 0, 1000, nullptr);
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == WM_TIMER && msg.hwnd == nullptr && msg.wParam == tick) {
        timer();
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    KillTimer(nullptr, tick);
  });
  const auto result = table.get();
  table_ = result.first;
  state_->thread_id = result.second;
  return table_;
}

module_library::~module_library() {
  // The library itself stays loaded: the component may still call into it
  // until the process ends.
  if (state_ && state_->thread.joinable()) {
    PostThreadMessageW(state_->thread_id, WM_QUIT, 0, 0);
    state_->thread.join();
  }
}

std::filesystem::path program_folder() {
  std::wstring path(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
  path.resize(n);
  return std::filesystem::path(path).parent_path();
}

std::vector<std::string> program_arguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  const unique_local_memory<wchar_t*> wide(CommandLineToArgvW(GetCommandLineW(), &count));
  if (!wide) return args;
  for (int i = 1; i < count; ++i) args.push_back(utf8(wide.get()[i]));
  return args;
}

void begin_module_thread() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }

void end_module_thread() { CoUninitialize(); }

}  // namespace wshost
}  // namespace zelkapp
