// Job: maps the target of an HTTP request to a file below the web root.
// Owner: none; plain functions.
// Threads: any; stateless.
#ifndef ZELKAPP_WSHOST_NET_WEB_ROOT_H_
#define ZELKAPP_WSHOST_NET_WEB_ROOT_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelkapp {
namespace wshost {

// The lexical step: it refuses anything that could leave the root or name something other than a
// plain file on Windows (".." segments, encoded or not, backslashes, drive and stream colons,
// device names such as CON).
// The target's path, percent-decoded, as '/'-separated segments without a
// leading '/', query and fragment dropped; "index.html" appended when the path
// ends with '/'. Empty optional: refused (answered with 400).
std::optional<std::string> relative_file_path(std::string_view target);

// The serving step: it checks that the file it found still lies inside the root.
// The file to serve for a relative path: root/relative, or its index.html when
// that is a folder, and only when it is a regular file inside root (after
// links are followed). Empty optional: nothing to serve (answered with 404).
std::optional<std::filesystem::path> file_below_root(const std::filesystem::path& root,
                                                     const std::string& relative);

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_NET_WEB_ROOT_H_
