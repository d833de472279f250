// Job: the Content-Type of a static file, chosen by its extension (ASCII case ignored).
// Owner: none; a plain function.
// Threads: any; no state.
#ifndef ZELKAPP_WSHOST_NET_CONTENT_TYPE_H_
#define ZELKAPP_WSHOST_NET_CONTENT_TYPE_H_

#include <string_view>

namespace zelkapp {
namespace wshost {

// Text types carry "charset=utf-8"; unknown extensions are served as application/octet-stream,
// which browsers neither render nor run.
std::string_view content_type_for(std::string_view path);

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_NET_CONTENT_TYPE_H_
