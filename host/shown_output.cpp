#include "host/shown_output.h"

#include <cstdint>
#include <vector>

#include "common/mutex.h"
#include "common/no_destructor.h"
#include "common/thread_annotations.h"

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>

#include "common/win32_handles.h"
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#endif

namespace zelkapp {
namespace {

// How a descriptor's text goes out.
enum class route : unsigned {
  at_once,  // a file: the caller writes it, through the C runtime
  runtime,  // the writer writes it through the C runtime (a console keeps its handling)
  pipe,     // the writer writes it to the system itself, in the descriptor's mode
};

#ifdef _WIN32
int descriptor_of(std::FILE* out) { return _fileno(out); }

// The C runtime's own write: a descriptor in text mode still gets CR LF.
long write_some(int fd, const char* text, std::size_t size) {
  const unsigned most = 1u << 30;
  return _write(fd, text, static_cast<unsigned>(size < most ? size : most));
}

// The C runtime tells a descriptor's mode only by changing it. Asked for text
// mode first, a descriptor in text mode (the C runtime's default) is never
// changed at all; one in another mode is set back at once. Only the writer
// asks, so that no other thread of the module sees a mode set for a moment.
int mode_of(int fd) {
  const int mode = _setmode(fd, _O_TEXT);
  if (mode != -1 && mode != _O_TEXT) _setmode(fd, mode);
  return mode;
}

// Asking what a handle is costs a round trip to the system, so the answer is
// kept for the descriptor's handle, which changes when the descriptor is
// redirected; a handle is a multiple of four, so its two lowest bits hold the
// route. Windows hands a closed handle's value to the next object it opens,
// and nothing short of asking the system tells the two apart: whoever
// replaces standard output calls forget_shown_destination first, so that the
// route of an object never serves the next one. Zero: nothing kept.
std::atomic<std::uintptr_t> kept_route{0};

route route_of(int fd) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return route::at_once;
  const std::uintptr_t value = reinterpret_cast<std::uintptr_t>(handle);
  const std::uintptr_t last = kept_route.load(std::memory_order_relaxed);
  if ((last & ~std::uintptr_t{3}) == value) return static_cast<route>(last & 3);
  route r = route::at_once;
  switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR:
      r = route::runtime;
      break;
    case FILE_TYPE_PIPE:
      r = route::pipe;
      break;
  }
  kept_route.store(value | static_cast<std::uintptr_t>(r), std::memory_order_relaxed);
  return r;
}

// The whole text in one call of the system, where the C runtime in text mode
// makes one per kilobyte or so, each a round trip to the Wine server on a pipe.
void write_to_system(int fd, bool crlf, const std::string& text) {
  std::string lines;
  if (crlf) {
    lines.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
      if (c == '\n') lines += '\r';
      lines += c;
    }
  }
  const std::string& out = crlf ? lines : text;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t left = out.size() - at;
    const DWORD most = left < (1u << 30) ? static_cast<DWORD>(left) : (1u << 30);
    DWORD written = 0;
    if (!WriteFile(handle, out.data() + at, most, &written, nullptr) || written == 0) return;
    at += written;
  }
}
#else
int descriptor_of(std::FILE* out) { return fileno(out); }

long write_some(int fd, const char* text, std::size_t size) {
  long written;
  do {
    written = static_cast<long>(write(fd, text, size));
  } while (written < 0 && errno == EINTR);
  return written;
}

// Asked every time: fstat costs no round trip here.
route route_of(int fd) {
  struct stat about {};
  return fstat(fd, &about) != 0 || S_ISREG(about.st_mode) ? route::at_once : route::runtime;
}
#endif

void write_all(int fd, const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const long written = write_some(fd, text.data() + at, text.size() - at);
    if (written <= 0) return;  // the text is lost, as fwrite loses it
    at += static_cast<std::size_t>(written);
  }
}

void write_by(route r, int fd, const std::string& text) {
#ifdef _WIN32
  if (r == route::pipe) {
    // The wide-text modes stay with the C runtime.
    const int mode = mode_of(fd);
    if (mode == _O_TEXT || mode == _O_BINARY) {
      write_to_system(fd, mode == _O_TEXT, text);
      return;
    }
  }
#endif
  (void)r;
  write_all(fd, text);
}

// Texts for one descriptor, handed over one after another.
struct waiting_text {
  int fd;
  route how;
  std::string text;
};

bool start_writer_thread();

// A host may unload the module, which the writer's code is part of, on
// Windows; the writer then lets go of it while it has nothing to do. Elsewhere
// the module is linked into its host, and the writer, once started, stays:
// starting a thread again later could meet a process out of resources.
#ifdef _WIN32
constexpr bool writer_ends_when_idle = true;
#else
constexpr bool writer_ends_when_idle = false;
#endif

class writer {
 public:
  // False when no writer could be started; nothing waits then, and the caller
  // writes the text itself.
  bool hand_over(int fd, route how, const std::string& text) ZELK_EXCLUDES(lock_) {
    mutex_lock hold(lock_);
    // However long, one text always fits when nothing else waits.
    while (waiting_bytes_ > 0 && waiting_bytes_ + text.size() > most_waiting_output) {
      changed_.wait(lock_);
    }
    if (!running_) {
      if (!start_writer_thread()) return false;
      running_ = true;
    }
    if (!waiting_.empty() && waiting_.back().fd == fd && waiting_.back().how == how) {
      waiting_.back().text += text;
    } else {
      waiting_.push_back({fd, how, text});
    }
    waiting_bytes_ += text.size();
    ++handed_;
    if (idle_) text_waiting_.notify_one();
    return true;
  }

  bool flush(std::chrono::steady_clock::time_point deadline) ZELK_EXCLUDES(lock_) {
    mutex_lock hold(lock_);
    const std::uint64_t target = handed_;
    while (written_ < target) {
      if (!changed_.wait_until(lock_, deadline)) return written_ >= target;
    }
    return true;
  }

  // The writer thread's whole run.
  void run() ZELK_EXCLUDES(lock_) {
    for (;;) {
      std::vector<waiting_text> batch;
      std::size_t bytes = 0;
      std::uint64_t count = 0;
      if (!take(batch, bytes, count)) return;
      for (const waiting_text& t : batch) write_by(t.how, t.fd, t.text);
      finished(bytes, count);
    }
  }

 private:
  // Waits for text, a second at most where the writer ends when idle; false,
  // with the writer marked stopped, when none came.
  bool take(std::vector<waiting_text>& batch, std::size_t& bytes, std::uint64_t& count)
      ZELK_EXCLUDES(lock_) {
    mutex_lock hold(lock_);
    if (waiting_.empty()) {
      idle_ = true;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      while (waiting_.empty()) {
        if (!writer_ends_when_idle) {
          text_waiting_.wait(lock_);
        } else if (!text_waiting_.wait_until(lock_, deadline)) {
          break;
        }
      }
      idle_ = false;
      if (waiting_.empty()) {
        running_ = false;
        return false;
      }
    }
    batch.swap(waiting_);
    bytes = waiting_bytes_;
    count = handed_ - written_;
    return true;
  }

  void finished(std::size_t bytes, std::uint64_t count) ZELK_EXCLUDES(lock_) {
    mutex_lock hold(lock_);
    waiting_bytes_ -= bytes;
    written_ += count;
    changed_.notify_all();
  }

  mutex lock_;
  wait_condition text_waiting_;  // the writer waits on it for text
  wait_condition changed_;       // callers wait on it for room, or for their text written
  std::vector<waiting_text> waiting_ ZELK_GUARDED_BY(lock_);
  std::size_t waiting_bytes_ ZELK_GUARDED_BY(lock_) = 0;  // also those being written
  std::uint64_t handed_ ZELK_GUARDED_BY(lock_) = 0;       // texts handed over
  std::uint64_t written_ ZELK_GUARDED_BY(lock_) = 0;      // of those, texts written
  bool running_ ZELK_GUARDED_BY(lock_) = false;
  bool idle_ ZELK_GUARDED_BY(lock_) = false;  // the writer waits for text
};

writer& the_writer() {
  static no_destructor<writer> instance;
  return *instance;
}

#ifdef _WIN32
DWORD WINAPI writer_main(void* module) {
  the_writer().run();
  FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
}

bool start_writer_thread() {
  unique_hmodule self;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&writer_main), self.put())) {
    return false;
  }
  const unique_win32_handle thread(CreateThread(nullptr, 0, writer_main, self.get(), 0, nullptr));
  if (!thread) return false;
  self.release();  // the thread lets go of the module as it ends
  return true;
}
#else
bool start_writer_thread() {
  try {
    std::thread([] { the_writer().run(); }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}
#endif

}  // namespace

void write_shown(std::FILE* out, const std::string& text) {
  std::fflush(out);
  const int fd = descriptor_of(out);
  if (fd < 0) {
    // A stream without a descriptor of its own buffers in memory anyway.
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
    return;
  }
  if (text.empty()) return;
  const route how = route_of(fd);
  if (how == route::at_once || !the_writer().hand_over(fd, how, text)) write_all(fd, text);
}

bool flush_shown(std::chrono::milliseconds limit) {
  return the_writer().flush(std::chrono::steady_clock::now() + limit);
}

void forget_shown_destination() {
#ifdef _WIN32
  kept_route.store(0, std::memory_order_relaxed);
#endif
}

}  // namespace zelkapp
