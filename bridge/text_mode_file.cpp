#include "bridge/text_mode_file.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace zelkapp {

text_mode_file::text_mode_file(const char* path) : file_(std::fopen(path, "r")) {
#ifndef _WIN32
  // Windows opens no folder as a file; here fopen would, and reading it fail.
  struct stat info;
  if (file_ != nullptr && fstat(fileno(file_), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(file_);
    file_ = nullptr;
  }
#endif
}

text_mode_file::~text_mode_file() {
  if (file_ != nullptr) std::fclose(file_);
}

#ifdef _WIN32

bool text_mode_file::read_line(char* buffer, int size) {
  return file_ != nullptr && std::fgets(buffer, size, file_) != nullptr;
}

#else

bool text_mode_file::read_line(char* buffer, int size) {
  const int ctrl_z = 0x1A;
  if (file_ == nullptr) return false;
  int count = 0;
  while (!ended_ && count < size - 1) {
    int c = std::getc(file_);
    if (c == EOF) break;
    if (c == ctrl_z) {
      // The bytes before it on its line still make a line.
      ended_ = true;
      break;
    }
    if (c == '\r') {
      // Only CR LF is translated; a CR before anything else, or at the end of
      // the file, stays.
      const int next = std::getc(file_);
      if (next == '\n') {
        c = '\n';
      } else if (next != EOF) {
        std::ungetc(next, file_);
      }
    }
    buffer[count++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  if (count == 0) return false;
  buffer[count] = '\0';
  return true;
}

#endif

}  // namespace zelkapp
