// Job: the form in which a text from outside (a page's request, a close reason, a header value)
// goes into a log: its control characters escaped, so that it stays on its line and carries no
// terminal control.
// Owner: none; keeps no state.
// Threads: any.
#ifndef ZELKAPP_COMMON_LOG_SAFE_TEXT_H_
#define ZELKAPP_COMMON_LOG_SAFE_TEXT_H_

#include <string>
#include <string_view>

namespace zelkapp {

// Whether the text's line feeds are its own or its writer's.
enum class line_feeds {
  escaped,  // from outside, as every other control character
  kept,     // a writer's own line breaks, in a text whose values are escaped already
};

// Appends text to out with every C0 control character (NUL included), DEL, C1 control character
// (U+0080 to U+009F, in UTF-8), U+2028 and U+2029 written as JSON writes them: \n, \r and \t,
// the others as \u and four lower-case hex digits (\u001b). A byte that is not part of
// well-formed UTF-8 is written as \x and two lower-case hex digits, so that no byte of the text
// reaches the log raw that a terminal could take for a control. Everything else, backslashes
// included, is copied as it is: a text without such characters is logged byte for byte.
void append_log_safe(std::string& out, std::string_view text,
                     line_feeds feeds = line_feeds::escaped);

// The same as a string of its own.
std::string log_safe_text(std::string_view text, line_feeds feeds = line_feeds::escaped);

}  // namespace zelkapp

#endif  // ZELKAPP_COMMON_LOG_SAFE_TEXT_H_
