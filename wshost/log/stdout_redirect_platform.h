// Job: what stdout_redirect needs from the system, one source file for each
// (stdout_redirect_posix.cpp, stdout_redirect_win32.cpp).
// Owner: the caller owns every handle these functions return.
// Threads: no lock: only stdout_redirect calls them, from the threads stdout_redirect.h names.
#ifndef ZELKAPP_WSHOST_LOG_STDOUT_REDIRECT_PLATFORM_H_
#define ZELKAPP_WSHOST_LOG_STDOUT_REDIRECT_PLATFORM_H_

#include <cstddef>
#include <string>

#ifdef _WIN32
#include "common/win32_handles.h"
#else
#include "common/unique_fd.h"
#endif

namespace zelkapp {
namespace wshost {
// The kind of handle, making the pipe, copying standard output and putting another in its place,
// reading, writing and the reason the last call failed. The steps that are the same everywhere
// are in stdout_redirect.cpp.
namespace stdout_platform {

// Empty where the process has no standard output.
#ifdef _WIN32
using os_handle = unique_win32_handle;
#else
using os_handle = unique_fd;
#endif

// A copy of the process's standard output that no child process inherits;
// empty when there is none. It stays usable after standard output changes.
os_handle copy_standard_output();
// The same of standard error.
os_handle copy_standard_error();
// Another copy of h, of the same kind; empty when h is.
os_handle own_copy(const os_handle& h);
// False when no pipe could be made. Either end may still come back empty
// when it could not be kept where it has to be.
bool make_pipe(os_handle& read_end, os_handle& write_end);
// Makes h the process's standard output; false when that failed.
bool make_standard_output(os_handle h);
// Makes original the standard output again (the null device when original is
// empty), or leaves the process without one when neither can be.
void restore_standard_output(const os_handle& original);
// Up to n bytes from h; waits for some; 0 once every write end is closed.
std::size_t read_some(const os_handle& h, char* buffer, std::size_t n);
// Writes a start of the size bytes at data to h and returns how many; 0 when
// it could write nothing (error_text then says why).
std::size_t write_some(const os_handle& h, const char* data, std::size_t size);
// what, followed by the reason the last system call failed.
std::string error_text(const char* what);

}  // namespace stdout_platform
}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_LOG_STDOUT_REDIRECT_PLATFORM_H_
