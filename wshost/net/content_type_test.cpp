// Browsers refuse module scripts and style sheets served with a wrong type,
// and nosniff makes them trust it, so each type the demo uses must be right.
#include "wshost/net/content_type.h"

#include <gtest/gtest.h>

namespace zelkapp {
namespace wshost {
namespace {

TEST(content_type_for, follows_the_extension) {
  struct entry {
    const char* path;
    const char* type;
  } cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"docs/INDEX.HTM", "text/html; charset=utf-8"},
      {"zelkapp.js", "text/javascript; charset=utf-8"},
      {"app.mjs", "text/javascript; charset=utf-8"},
      {"style.css", "text/css; charset=utf-8"},
      {"data.json", "application/json"},
      {"notes.txt", "text/plain; charset=utf-8"},
      {"COM.idl", "text/plain; charset=utf-8"},
      {"logo.svg", "image/svg+xml"},
      {"logo.PNG", "image/png"},
      {"photo.jpeg", "image/jpeg"},
      {"favicon.ico", "image/vnd.microsoft.icon"},
      {"font.woff2", "font/woff2"},
      {"code.wasm", "application/wasm"},
      {"archive.tar.gz", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {"folder.js/file", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
  };
  for (const entry& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
