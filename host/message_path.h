// Job: the path of one text message from the host to the reply text.
// Owner: keeps nothing between calls.
// Threads: any host thread; the session store and the shown output lock
// themselves. The callbacks wrap it so that nothing it throws reaches the host.
#ifndef ZELKAPP_HOST_MESSAGE_PATH_H_
#define ZELKAPP_HOST_MESSAGE_PATH_H_

#include <cstdio>
#include <string>

#include "bridge/func_catalogue.h"

namespace zelkapp {

// Returns the text to send back; out receives the request and the reply as
// one text (host/shown_output.h), so that a console gets it whole and the
// texts of messages on other threads never fall between a request and its
// reply.
std::string reply_and_show(const char* data, int len, std::FILE* out);

// The same without the writing: the session step, the request handler (from
// catalogue) and the session cookie, on one reading of the message
// (host/message_reading.h). shown receives what out would, masked
// (host/masked_text.h), and holds the request alone when the handler throws.
std::string reply_with_shown_text(const char* data, int len, std::string& shown,
                                  const catalogue_map& catalogue = func_catalogue);

}  // namespace zelkapp

#endif  // ZELKAPP_HOST_MESSAGE_PATH_H_
