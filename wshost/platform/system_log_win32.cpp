#include <windows.h>

#include "common/text_encoding.h"
#include "common/unique_handle.h"
#include "wshost/platform/system_log.h"

namespace zelkapp {
namespace wshost {

namespace {

// Wrapped: the address of a function imported from a DLL is no constant for every compiler.
void deregister(HANDLE source) { DeregisterEventSource(source); }
using unique_event_source = unique_handle<closed_by<HANDLE, deregister>>;

std::wstring wide(const std::string& text) {
  const wide_string w = utf8_to_wide(text);
  return std::wstring(w.begin(), w.end());
}

}  // namespace

bool report_to_event_log(const std::string& text) {
  const unique_event_source source(RegisterEventSourceW(nullptr, event_source));
  if (!source) return false;
  const std::wstring message = wide(text);
  const wchar_t* strings[] = {message.c_str()};
  return ReportEventW(source.get(), EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr) !=
         FALSE;
}

void report_to_debugger(const std::string& text) { OutputDebugStringW(wide(text + "\n").c_str()); }

}  // namespace wshost
}  // namespace zelkapp
