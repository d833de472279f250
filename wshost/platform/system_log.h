// Job: the host's last witnesses on Windows, for a reason it has no log file to write: an event
// of its own source in the Application event log, and the debugger's output.
// Owner: none; each call opens and closes what it uses.
// Threads: any; no lock.
#ifndef ZELKAPP_WSHOST_PLATFORM_SYSTEM_LOG_H_
#define ZELKAPP_WSHOST_PLATFORM_SYSTEM_LOG_H_

#ifdef _WIN32

#include <string>

namespace zelkapp {
namespace wshost {

// The source the events name. It needs no registration: the Event Viewer then shows the text
// as the event's only insertion string, under a note that the source's messages are missing.
inline constexpr wchar_t event_source[] = L"zelkapp-wshost";

// An error event in the Application log with text (UTF-8); false when the log refused it.
bool report_to_event_log(const std::string& text);

// text (UTF-8) as one line of the debugger's output (DebugView, a debugger attached).
void report_to_debugger(const std::string& text);

}  // namespace wshost
}  // namespace zelkapp

#endif  // _WIN32

#endif  // ZELKAPP_WSHOST_PLATFORM_SYSTEM_LOG_H_
