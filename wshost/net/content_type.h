// The Content-Type of a static file, chosen by its extension (ASCII case
// ignored). Text types carry "charset=utf-8"; unknown extensions are served as
// application/octet-stream, which browsers neither render nor run.
#ifndef ZELKAPP_WSHOST_NET_CONTENT_TYPE_H_
#define ZELKAPP_WSHOST_NET_CONTENT_TYPE_H_

#include <string_view>

namespace zelkapp {
namespace wshost {

std::string_view content_type_for(std::string_view path);

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_NET_CONTENT_TYPE_H_
