// Job: a file read line by line as the Windows C runtime reads it in text mode.
// Owner: the object owns the open file.
// Threads: one object is used by one thread.
#ifndef ZELKAPP_BRIDGE_TEXT_MODE_FILE_H_
#define ZELKAPP_BRIDGE_TEXT_MODE_FILE_H_

#include <cstdio>

namespace zelkapp {

// As fopen with "r" on Windows, on every system: CR LF arrives as one line
// feed before the bytes of a line are counted, and a Ctrl-Z (0x1A) ends the
// file; a folder cannot be opened. On Windows the runtime does this itself;
// elsewhere this class does the same, so a COM.idl written on either system
// gives the same lines on both.
class text_mode_file {
 public:
  explicit text_mode_file(const char* path);
  ~text_mode_file();
  text_mode_file(const text_mode_file&) = delete;
  text_mode_file& operator=(const text_mode_file&) = delete;

  bool is_open() const { return file_ != nullptr; }

  // As fgets: reads the bytes up to and including the next line feed, at most
  // size - 1 of them, into buffer and adds a NUL. A longer line is thereby read
  // in pieces. False, with buffer untouched, when nothing was left to read.
  bool read_line(char* buffer, int size);

 private:
  std::FILE* file_;
#ifndef _WIN32
  bool ended_ = false;  // a Ctrl-Z was read
#endif
};

}  // namespace zelkapp

#endif  // ZELKAPP_BRIDGE_TEXT_MODE_FILE_H_
