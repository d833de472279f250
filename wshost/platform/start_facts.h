// Job: what the host finds at start that decides whether pages will get answers: COM.idl, main
// class.
// Owner: the caller owns the results.
// Threads: taken once on the main thread, then only read; no lock.
#ifndef ZELKAPP_WSHOST_PLATFORM_START_FACTS_H_
#define ZELKAPP_WSHOST_PLATFORM_START_FACTS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zelkapp {
namespace wshost {

struct com_idl_facts {
  bool exists = false;      // something of that name is there
  bool read = false;        // and it was opened and read to its end
  std::size_t methods = 0;  // that a page can call: start-up's own two are not counted
  // UTF-16 text, which the module reads byte by byte and so finds no method in
  // (asked only when it found none).
  bool utf16 = false;
};

// Reads the file at path (relative to the current folder, as the module reads
// it) with the module's own reader, so the count is the module's.
com_idl_facts read_com_idl(const std::string& path);

// Whether text, a file's beginning, is UTF-16: a byte order mark of either
// order, or, without one, NUL bytes at every other place of its first lines
// (the high bytes of ASCII text), all at even or all at odd offsets.
bool looks_like_utf16(const std::string& text);

// What keeps pages from their methods, in a word a script can compare:
// "missing", "unreadable", "utf-16", "no methods"; empty when none does.
std::string com_idl_problem(const com_idl_facts& idl);

struct class_registration {
  bool looked_up = false;     // false where there is no COM (the native build)
  bool registered = false;    // an in-process server is named for the class
  bool machine_wide = false;  // under HKLM; else in the user's classes only
  std::string server;         // the InprocServer32 path, UTF-8
};

// Looks the class up as the registry shows it to this (32-bit) program:
// HKLM\Software\Classes\CLSID\{id}\InprocServer32, then the HKCR view, which
// adds the user's own classes. braced_id is "{XXXXXXXX-...}".
class_registration find_class_registration(const std::wstring& braced_id);

// The same for the main component class (common/main_class.h), which the
// module needs to create its object.
class_registration main_class_registration();

// What the host knows at start besides its settings, for /health and the
// banner. Taken once, after the host has entered the working folder and
// before the module starts.
struct start_facts {
  std::string version;
  com_idl_facts com_idl;
  class_registration main_class;
  // Lines the request log has lost so far; none when empty.
  std::function<std::uint64_t()> request_log_dropped;
};

// The banner's lines, each of which the host logs: the settings file
// (config_path, when there is one), the working folder, COM.idl, the main
// class and the allowed origins.
std::vector<std::string> start_banner(const start_facts& facts, const std::string& config_path,
                                      const std::string& work_dir,
                                      const std::vector<std::string>& allowed_origins);

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_PLATFORM_START_FACTS_H_
