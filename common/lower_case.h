// Job: the one way text is lower-cased for comparison (file extensions,
// origins, setting names, DLL names): byte by byte, as the "C" locale does.
// Owner: none. Threads: any thread may call it.
#ifndef ZELKAPP_COMMON_LOWER_CASE_H_
#define ZELKAPP_COMMON_LOWER_CASE_H_

#include <cctype>
#include <string>

namespace zelkapp {

// text with A-Z as a-z; bytes outside ASCII, as in UTF-8, stay as they are.
inline std::string lower_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace zelkapp

#endif  // ZELKAPP_COMMON_LOWER_CASE_H_
