// The path of one text message from the host to the reply text: session step,
// the request on standard output, the request handler, the reply on standard
// output (both as the request log shows them), the session cookie. The message
// is read once for all of them (host/message_reading.h), and what standard
// output shows for it goes out as one text (host/shown_output.h): a console or
// another character device, to which the C runtime hands an unbuffered
// stream's text a byte at a time, gets it whole, and the texts of messages on
// other threads never fall between a request and its reply. Keeps nothing
// between calls; the callbacks wrap it so that nothing it throws reaches the
// host.
#ifndef ZELKAPP_HOST_MESSAGE_PATH_H_
#define ZELKAPP_HOST_MESSAGE_PATH_H_

#include <cstdio>
#include <string>

namespace zelkapp {

// Returns the text to send back; out receives the request and the reply.
std::string reply_and_show(const char* data, int len, std::FILE* out);

// The same without the writing: shown receives what out would, and holds the
// request alone when the handler throws.
std::string reply_with_shown_text(const char* data, int len, std::string& shown);

}  // namespace zelkapp

#endif  // ZELKAPP_HOST_MESSAGE_PATH_H_
