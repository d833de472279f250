// Job: the masked texts that standard output shows for a request and its reply.
// Owner: nothing of a message is kept; the readers are pooled for later messages.
// Threads: any; the reader pool has a lock of its own.
#ifndef ZELKAPP_HOST_MASKED_TEXT_H_
#define ZELKAPP_HOST_MASKED_TEXT_H_

#include <json/value.h>

#include <cstddef>
#include <string>

#include "protocol/request.h"

namespace zelkapp {

// Values of more bytes than this are shown by their start.
inline constexpr std::size_t longest_shown_value = 256;
// A request line of more bytes than this, after masking, is cut.
inline constexpr std::size_t longest_shown_request = 4096;

// Reads text as the masking does: comments allowed, a key given twice
// refused. False when the text does not read so (root is then unspecified).
bool read_for_masking(const std::string& text, Json::Value& root);
// The shown text of a message that read_for_masking read into root, or
// refused (null root). Pages pass PINs and passwords as method arguments and
// send their whole cookie string, so the value of every "param" element and
// of "cookie" is replaced by "***". Any other value longer than
// longest_shown_value is shown as its start and its size, and the whole line
// is capped at longest_shown_request, so what a request writes stays small
// whatever a page sends. A refused message is shown only by its length. Its
// control characters (NUL, line breaks, escape sequences, bytes that are not
// UTF-8) are escaped (common/log_safe_text.h), so the shown text is one line
// whatever the page sent; the cap counts the escaped text.
std::string masked_request_text(const std::string& text, const Json::Value* root);

// The reply as the handler wrote it, with "retVal" shown as "*** N bytes":
// results can be secret too (a decrypted text, a one-time code). The
// identifier's control characters are escaped as in the request.
std::string masked_reply_text(const reply_values& values);

}  // namespace zelkapp

#endif  // ZELKAPP_HOST_MASKED_TEXT_H_
