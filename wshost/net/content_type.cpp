/*
 * Reduces a path to its last name, takes what follows the last dot in lower case and looks it up
 * in a fixed table: "docs/INDEX.HTM" becomes "INDEX.HTM", then "htm". The views returned refer to
 * string literals, so they outlive the path passed in.
 */
#include "wshost/net/content_type.h"

#include <string>

#include "common/lower_case.h"

namespace zelkapp {
namespace wshost {

std::string_view content_type_for(std::string_view path) {
  const std::string_view::size_type slash = path.find_last_of('/');
  // Without this cut the dot in "folder.js/file" would make a script of a file that has no
  // extension.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::string_view::size_type dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // "archive.tar.gz" gives "gz", and "trailing." gives an empty extension; neither is in the
  // table.
  const std::string ext = lower_case(std::string(name.substr(dot + 1)));

  struct entry {
    const char* ext;
    const char* type;
  };
  // Extensions here must be lower case and without the dot, or the comparison below can't match
  // them.
  static const entry types[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"idl", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/vnd.microsoft.icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"wasm", "application/wasm"},
  };
  for (const entry& e : types) {
    if (ext == e.ext) return e.type;
  }
  return "application/octet-stream";
}

}  // namespace wshost
}  // namespace zelkapp
