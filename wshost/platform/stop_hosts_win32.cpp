#include <windows.h>

#include <algorithm>
#include <set>

#include "common/win32_handles.h"
#include "wshost/platform/stop_hosts.h"
#include "wshost/platform/stop_window.h"

namespace zelkapp {
namespace wshost {
namespace {

namespace fs = std::filesystem;

// A host that has not ended this long after it was ended is left as it is.
constexpr DWORD terminate_wait_ms = 5000;
// WM_CLOSE is answered at once by a host's window thread; one that does not
// answer is hung, and is waited for like one that does.
constexpr UINT close_send_timeout_ms = 5000;
// A bound on the windows looked at, against a window list that keeps changing.
constexpr int most_windows = 256;

std::wstring without_trailing_separators(std::wstring path) {
  while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

std::string error_text(DWORD error) { return "error " + std::to_string(error); }

fs::path image_of(HANDLE process) {
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(process, 0, &path[0], &size)) return {};
  path.resize(size);
  return fs::path(path);
}

// The next stop window after `after` whose process is not this one nor one of done.
HWND next_stop_window(HWND after, const std::set<DWORD>& done, DWORD& process_id) {
  while ((after = FindWindowExW(nullptr, after, stop_window_class, nullptr)) != nullptr) {
    process_id = 0;
    GetWindowThreadProcessId(after, &process_id);
    if (process_id != 0 && process_id != GetCurrentProcessId() && done.count(process_id) == 0)
      return after;
  }
  return nullptr;
}

// Closes the host through its window, then waits; ends it when it does not end in time.
void stop_one(HWND window, HANDLE process, std::chrono::milliseconds wait, host_stop& stop) {
  DWORD_PTR answer = 0;
  SendMessageTimeoutW(window, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, close_send_timeout_ms, &answer);
  if (WaitForSingleObject(process, static_cast<DWORD>(wait.count())) == WAIT_OBJECT_0) {
    stop.result = host_stop::outcome::stopped;
    return;
  }
  if (!TerminateProcess(process, 1)) {
    stop.reason = "it did not end and cannot be ended (" + error_text(GetLastError()) + ")";
    return;
  }
  if (WaitForSingleObject(process, terminate_wait_ms) != WAIT_OBJECT_0) {
    stop.reason = "it was ended but has not gone";
    return;
  }
  stop.result = host_stop::outcome::ended;
  stop.reason = "it did not end within " + std::to_string(wait.count() / 1000) + " s";
}

}  // namespace

bool program_in_folder(const fs::path& program, const fs::path& folder) {
  const std::wstring parent = without_trailing_separators(program.parent_path().wstring());
  const std::wstring wanted = without_trailing_separators(folder.wstring());
  if (parent.empty() || wanted.empty()) return false;
  return CompareStringOrdinal(parent.c_str(), static_cast<int>(parent.size()), wanted.c_str(),
                              static_cast<int>(wanted.size()), TRUE) == CSTR_EQUAL;
}

std::vector<host_stop> stop_hosts_of_folder(const fs::path& folder,
                                            std::chrono::milliseconds wait) {
  std::vector<host_stop> stops;
  std::set<DWORD> done;
  HWND window = nullptr;
  for (int seen = 0; seen < most_windows; ++seen) {
    DWORD process_id = 0;
    window = next_stop_window(window, done, process_id);
    if (window == nullptr) break;
    unique_win32_handle process(OpenProcess(
        SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, process_id));
    const DWORD open_error = process ? 0 : GetLastError();
    if (!process) process.reset(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
    const fs::path program = process ? image_of(process.get()) : fs::path();
    if (!program_in_folder(program, folder)) continue;
    done.insert(process_id);
    host_stop stop;
    stop.process_id = process_id;
    stop.program = program;
    if (open_error != 0) {
      stop.reason = "it cannot be waited for (" + error_text(open_error) + ")";
    } else {
      stop_one(window, process.get(), wait, stop);
    }
    stops.push_back(std::move(stop));
    // Its window may be gone: look through the windows from the start again.
    window = nullptr;
  }
  return stops;
}

}  // namespace wshost
}  // namespace zelkapp
