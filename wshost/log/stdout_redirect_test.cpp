// Whatever this process writes to standard output while it is taken lands in
// the pipe, whether through the C runtime's stdout, its descriptor 1 or (on
// Windows) the standard output handle; giving it back ends the pipe's input.
// The checks run after the release, as gtest itself writes to stdout.
#include "wshost/log/stdout_redirect.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// The C runtime's descriptors.
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <string>

namespace zelkapp {
namespace wshost {
namespace {

#ifdef _WIN32
// Descriptor 1 is in text mode, as it is for the module.
const std::string runtime_line_end = "\r\n";
#else
const std::string runtime_line_end = "\n";
#endif

std::string read_to_end(stdout_redirect& capture) {
  std::string text;
  char buffer[256];
  for (std::size_t n; (n = capture.read(buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  return text;
}

TEST(stdout_redirect, every_way_to_standard_output_lands_in_the_pipe) {
  std::string error;
  std::unique_ptr<stdout_redirect> capture = stdout_redirect::take(error);
  ASSERT_TRUE(capture) << error;
  std::printf("printf %d\n", 1);
  std::fwrite("fwrite\n", 1, 7, stdout);
  std::fflush(stdout);
#ifdef _WIN32
  _write(1, "descriptor\n", 11);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "handle\n", 7, &written, nullptr);
#else
  ssize_t ignored = write(1, "descriptor\n", 11);
  (void)ignored;
#endif
  std::printf("buffered, flushed by the release\n");
  capture->release();
  std::fflush(stdout);  // after the release: not in the pipe
  const std::string text = read_to_end(*capture);
  std::string expected =
      "printf 1" + runtime_line_end + "fwrite" + runtime_line_end + "descriptor" + runtime_line_end;
#ifdef _WIN32
  expected += "handle\n";
#endif
  expected += "buffered, flushed by the release" + runtime_line_end;
  EXPECT_EQ(text, expected);
}

TEST(stdout_redirect, the_original_stays_usable_after_the_release) {
  std::string error;
  std::unique_ptr<stdout_redirect> capture = stdout_redirect::take(error);
  ASSERT_TRUE(capture) << error;
  std::unique_ptr<line_destination> original = capture->original();
  capture.reset();
  EXPECT_TRUE(original->write({"[ original ] written after the capture ended\n"}, error)) << error;
  std::printf("[ stdout   ] standard output is back\n");
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
