// The text that standard output shows for a request. Pages pass PINs and
// passwords as method arguments and send their whole cookie string, so the
// value of every "param" element and of "cookie" is replaced by "***"; the rest
// stays as the page sent it. A message whose structure cannot be read
// unambiguously is shown only by its length.
#ifndef ZELKAPP_HOST_REQUEST_LOG_H_
#define ZELKAPP_HOST_REQUEST_LOG_H_

#include <string>

namespace zelkapp {

// The shown text ends at the message's first NUL byte and holds no NUL.
std::string request_log_text(const char* data, std::size_t len);

}  // namespace zelkapp

#endif  // ZELKAPP_HOST_REQUEST_LOG_H_
