// The path of one text message from the host to the reply text: session step,
// the request on standard output, the request handler, the reply on standard
// output (both as the request log shows them), the session cookie. Keeps
// nothing between calls; the callbacks wrap it so that nothing it throws
// reaches the host.
#ifndef ZELKAPP_HOST_MESSAGE_PATH_H_
#define ZELKAPP_HOST_MESSAGE_PATH_H_

#include <cstdio>
#include <string>

namespace zelkapp {

// Returns the text to send back; out receives the request and the reply.
std::string process_message(const char* data, int len, std::FILE* out);

}  // namespace zelkapp

#endif  // ZELKAPP_HOST_MESSAGE_PATH_H_
