// The message path in process: times on_message for a request without a
// cookie and for one with a live session cookie, with the module's standard
// output on a file, on a pipe that a thread drains and on a character device,
// against the floor of the same request: one jsoncpp parse, the same component
// call made directly and one styled write of its reply. Module and floor are
// timed in the same process, in alternating rounds, and a module round ends
// once its standard output is written; each figure is the median of the
// rounds, printed as a RESULT line (tab-separated: id, measured, unit,
// reference name, reference value, ratio, target). Printed only, with no
// reference: one write call of a request's shown text on the device through
// the C runtime, the part of every figure that the device itself takes.
//
//   message_path_bench [--rounds N] [--quick]          every device, a process each
//   message_path_bench --device file|pipe|chardev [--rounds N] [--quick]
//
// Each device gets a process of its own whose standard output is redirected
// before anything writes to it, because the C runtime chooses the buffering of
// standard output at its first write, as it does for a module whose host hands
// it a console, a pipe or a file. The Windows build loads the real DLL and
// answers from the test component; the portable build links the core, which
// has no component, so its floor is the parse and the write. Runs in the
// folder ZELKAPP_BENCH_WORKDIR, which holds the sample COM.idl.
// One thread measures; the pipe's drain thread only reads.
#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/testing/module_under_test.h"
#include "host/zelkapp_module.h"

#ifdef _WIN32
#include <windows.h>

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <oleauto.h>
#include <process.h>
#include <sys/stat.h>
#include <wrl/client.h>

#include "bridge/testing/test_component_control.h"
#include "bridge/unique_variant.h"
#include "common/main_class.h"
#include "common/text_encoding.h"
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

#ifdef _WIN32
int dup_fd(int fd) { return _dup(fd); }
int dup2_fd(int from, int to) { return _dup2(from, to); }
int close_fd(int fd) { return _close(fd); }
int read_fd(int fd, char* buffer, unsigned size) { return _read(fd, buffer, size); }
int write_fd(int fd, const char* text, unsigned size) { return _write(fd, text, size); }
int open_output(const char* path) {
  // Text mode, as the C runtime gives a console program's standard output.
  return _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_TEXT, _S_IREAD | _S_IWRITE);
}
int make_pipe(int fds[2]) { return _pipe(fds, 65536, _O_TEXT); }
const char* const character_device = "NUL";
#else
int dup_fd(int fd) { return dup(fd); }
int dup2_fd(int from, int to) { return dup2(from, to); }
int close_fd(int fd) { return close(fd); }
int read_fd(int fd, char* buffer, unsigned size) {
  return static_cast<int>(read(fd, buffer, size));
}
int write_fd(int fd, const char* text, unsigned size) {
  return static_cast<int>(write(fd, text, size));
}
int open_output(const char* path) { return open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600); }
int make_pipe(int fds[2]) { return pipe(fds); }
const char* const character_device = "/dev/null";
#endif

const int stdout_fd = 1;
const char* const capture_file = "message_path_bench_stdout.txt";

// Where the module's standard output goes while the child measures. The
// pipe's read end is drained by a thread until the last write end closes.
class redirected_stdout {
 public:
  explicit redirected_stdout(const std::string& device) {
    int fd = -1;
    if (device == "file") {
      fd = open_output(capture_file);
    } else if (device == "chardev") {
      fd = open_output(character_device);
    } else if (device == "pipe") {
      int fds[2];
      if (make_pipe(fds) != 0) throw std::runtime_error("cannot make a pipe");
      fd = fds[1];
      const int read_end = fds[0];
      drain_ = std::thread([read_end] {
        static char buffer[65536];
        while (read_fd(read_end, buffer, sizeof buffer) > 0) {
        }
        close_fd(read_end);
      });
    } else {
      throw std::runtime_error("unknown device " + device);
    }
    if (fd < 0) throw std::runtime_error("cannot open the output for " + device);
    dup2_fd(fd, stdout_fd);
    close_fd(fd);
    file_ = device == "file";
  }
  ~redirected_stdout() {
    std::fflush(stdout);
    // The pipe's last write end: the drain thread then reads its end.
    close_fd(stdout_fd);
    if (drain_.joinable()) drain_.join();
    if (file_) std::remove(capture_file);
  }
  redirected_stdout(const redirected_stdout&) = delete;
  redirected_stdout& operator=(const redirected_stdout&) = delete;

 private:
  std::thread drain_;
  bool file_ = false;
};

// The host's side of a connection: a record with send at its tenth word;
// send keeps the last text, as a host copies it into its queue.
std::string last_sent;

int ZELK_STDCALL keep_sent(const zelkapp::WebSocketServer*, int, const char* text, int len) {
  last_sent.assign(text, static_cast<std::size_t>(len));
  return 0;
}

class connection_record {
 public:
  connection_record() { layout_.send = keep_sent; }
  const zelkapp::WebSocketServer* get() const { return layout_.conn(); }

 private:
  zelkapp::connection_record_layout layout_;
};

#ifdef _WIN32
const wchar_t* const method = L"SOF_GetVersion";
const wchar_t* const version = L"3.1.4.1";

// The component as the module reaches it, called without the module: the
// object made once, then per call the name's DISPID, the call and the result
// as UTF-8.
class direct_component {
 public:
  direct_component() {
    CoInitialize(nullptr);
    CLSID clsid;
    if (FAILED(CLSIDFromString(zelkapp::main_class_braced, &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(object_.GetAddressOf())))) {
      throw std::runtime_error("cannot create the test component's main object");
    }
  }
  std::string call() {
    LPOLESTR names[1] = {const_cast<LPOLESTR>(method)};
    DISPID id = 0;
    if (FAILED(object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return {};
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    zelkapp::unique_variant result;
    if (object_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, result.get(),
                        nullptr, nullptr) != S_OK ||
        (*result).vt != VT_BSTR) {
      return {};
    }
    const BSTR text = (*result).bstrVal;
    return zelkapp::wide_to_utf8(text, SysStringLen(text));
  }

 private:
  Microsoft::WRL::ComPtr<IDispatch> object_;
};

// The test component answers the method with the version text and records
// every call; a fresh start each round keeps its record small.
void prepare_component() {
  using zelkapp::testing::test_component;
  test_component::reset();
  test_component::set_text_reply(method, version);
}

void register_component() { zelkapp::testing::test_component::ensure_registered(); }
#else
// No component where there is no COM: the module answers with an empty result.
class direct_component {
 public:
  std::string call() { return std::string(); }
};
void prepare_component() {}
void register_component() {}
#endif

// The floor: what answering the request takes at the least.
std::string floor_reply(const std::string& message, direct_component& component,
                        const std::string* set_cookie) {
  Json::Value root;
  Json::Reader reader;
  if (!reader.parse(message.data(), message.data() + message.size(), root)) return {};
  Json::Value reply(Json::objectValue);
  reply["call_cmd_id"] = root["call_cmd_id"];
  reply["retVal"] = component.call();
  if (set_cookie != nullptr) reply["set-cookie"] = *set_cookie;
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#elif defined(_MSC_VER)
#pragma warning(push)
#pragma warning(disable : 4996)
#endif
  Json::StyledWriter writer;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#elif defined(_MSC_VER)
#pragma warning(pop)
#endif
  return writer.write(reply);
}

struct settings {
  std::string device;  // empty: run every device in a child process
  int rounds = 5;
  bool quick = false;  // a few calls per round: shows that it runs, measures nothing
};

// Microseconds per call of f, over count calls.
template <typename F>
double microseconds_per_call(F&& f, int count, const std::function<void()>& finish = nullptr) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) f();
  if (finish) finish();
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / count;
}

// Enough calls for a round of about a fifth of a second.
template <typename F>
int calls_per_round(F&& f, const settings& s) {
  if (s.quick) return 5;
  const double guess = microseconds_per_call(f, 5);
  return std::max(20, std::min(50000, static_cast<int>(200000.0 / (guess + 0.01))));
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string set_cookie_id(const std::string& reply) {
  const std::string member = "\"set-cookie\" : \"websocketsession=";
  const std::size_t at = reply.find(member);
  if (at == std::string::npos) return std::string();
  const std::size_t begin = at + member.size();
  return reply.substr(begin, reply.find('"', begin) - begin);
}

struct figure {
  const char* request;  // "nocookie" or "cookie"
  double module_us, floor_us;
};

// One request, module and floor in alternating rounds.
figure measure(const char* name, const std::string& message, bool new_session, const settings& s,
               direct_component& component) {
  const zelkapp::callback_table& table = zelkapp::testing::module_under_test();
  connection_record conn;
  table.on_open(conn.get());
  // A round ends when standard output has had all of it: the close of the
  // last open connection waits for that, so output that falls behind counts.
  const auto output_written = [&] {
    table.on_close(nullptr, conn.get());
    table.on_open(conn.get());
  };
  const auto module_call = [&] {
    table.on_message(nullptr, conn.get(), nullptr, 1, message.data(),
                     static_cast<int>(message.size()));
  };
  prepare_component();
  module_call();
  // The floor writes the cookie the module hands out, at the same length.
  const std::string id = set_cookie_id(last_sent);
  if (id.empty() == new_session) {
    throw std::runtime_error(std::string(name) +
                             ": the module's reply is not as expected: " + last_sent);
  }
  const std::string cookie = "websocketsession=" + id;
  const std::string* set_cookie = new_session ? &cookie : nullptr;
  const auto floor_call = [&] { floor_reply(message, component, set_cookie); };
  if (floor_reply(message, component, set_cookie).size() != last_sent.size()) {
    throw std::runtime_error(std::string(name) + ": the floor's reply differs from the module's");
  }

  const int module_count = calls_per_round(module_call, s);
  const int floor_count = calls_per_round(floor_call, s);
  std::vector<double> module_us, floor_us;
  for (int round = 0; round < s.rounds; ++round) {
    prepare_component();
    floor_us.push_back(microseconds_per_call(floor_call, floor_count));
    prepare_component();
    module_us.push_back(microseconds_per_call(module_call, module_count, output_written));
  }
  table.on_close(nullptr, conn.get());
  return {name, median(module_us), median(floor_us)};
}

std::string plain_request() {
  return "{\"call_cmd_id\":\"123456\",\"zelk_func_name\":\"SOF_GetVersion\"}";
}

std::string request_with_cookie(const std::string& id) {
  return "{\"call_cmd_id\":\"123456\",\"zelk_func_name\":\"SOF_GetVersion\",\"cookie\":"
         "\"websocketsession=" +
         id + "\"}";
}

// What the module's one write call per message costs on the device: the same
// C runtime call with a text as long as what the module shows for a request.
double write_microseconds(const settings& s) {
  const std::string shown =
      plain_request() + "{\n   \"call_cmd_id\" : \"123456\",\n   \"retVal\" : \"*** 7 bytes\"\n}\n";
  const auto write_call = [&] {
    std::fflush(stdout);
    write_fd(stdout_fd, shown.data(), static_cast<unsigned>(shown.size()));
  };
  const int count = calls_per_round(write_call, s);
  std::vector<double> rounds;
  for (int round = 0; round < s.rounds; ++round) {
    rounds.push_back(microseconds_per_call(write_call, count));
  }
  return median(rounds);
}

#ifdef _WIN32
const char* const platform_prefix = "";
const char* const target = "<=1.5";
#else
// The portable core has no component; its figures are printed only.
const char* const platform_prefix = "native.";
const char* const target = "-";
#endif

int run_device(const settings& s) {
  // The results go to standard output as it was given; the module gets the device.
  const int results_fd = dup_fd(stdout_fd);
#ifdef _WIN32
  std::FILE* results = _fdopen(results_fd, "w");
#else
  std::FILE* results = fdopen(results_fd, "w");
#endif
  if (results == nullptr) throw std::runtime_error("cannot keep standard output");
  std::vector<figure> figures;
  double write_us = 0;
  {
    redirected_stdout output(s.device);
    register_component();
    prepare_component();
    const zelkapp::testing::sample_catalogue catalogue;
    direct_component component;
    const std::string plain = plain_request();
    if (plain.size() != 58) throw std::runtime_error("the plain request is not 58 bytes");
    figures.push_back(measure("nocookie", plain, true, s, component));
    // A live session: the cookie that the module has just handed out.
    connection_record conn;
    zelkapp::testing::module_under_test().on_message(nullptr, conn.get(), nullptr, 1, plain.data(),
                                                     static_cast<int>(plain.size()));
    figures.push_back(
        measure("cookie", request_with_cookie(set_cookie_id(last_sent)), false, s, component));
    write_us = write_microseconds(s);
  }
  for (const figure& f : figures) {
    const std::string id = std::string("onmsg.") + platform_prefix + f.request + "." + s.device;
    std::fprintf(results, "RESULT\t%s\t%.2f\tus\tfloor\t%.2f\t%.2f\t%s\n", id.c_str(), f.module_us,
                 f.floor_us, f.module_us / f.floor_us, target);
  }
  // Printed only: the part of each figure that the device takes.
  std::fprintf(results, "RESULT\tonmsg.%swrite.%s\t%.2f\tus\t-\t-\t-\t-\n", platform_prefix,
               s.device.c_str(), write_us);
  std::fflush(results);
  return 0;
}

// The same program once per device, standard output and errors inherited.
int run_child(const char* self, const settings& s, const std::string& device) {
  const std::string rounds = std::to_string(s.rounds);
  std::vector<const char*> args = {self, "--device", device.c_str(), "--rounds", rounds.c_str()};
  if (s.quick) args.push_back("--quick");
  args.push_back(nullptr);
  std::fflush(stdout);
#ifdef _WIN32
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  const intptr_t status = _spawnv(_P_WAIT, path, args.data());
  return status == 0 ? 0 : 1;
#else
  pid_t pid = 0;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, const_cast<char* const*>(args.data()),
                  environ) != 0) {
    return 1;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
#endif
}

settings read_settings(int argc, char** argv) {
  settings s;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--device" && i + 1 < argc) {
      s.device = argv[++i];
    } else if (arg == "--rounds" && i + 1 < argc) {
      s.rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--quick") {
      s.quick = true;
    } else {
      throw std::runtime_error(
          "usage: message_path_bench [--device file|pipe|chardev] "
          "[--rounds N] [--quick]");
    }
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const settings s = read_settings(argc, argv);
#ifdef _WIN32
    if (_chdir(ZELKAPP_BENCH_WORKDIR) != 0) throw std::runtime_error("no " ZELKAPP_BENCH_WORKDIR);
#else
    if (chdir(ZELKAPP_BENCH_WORKDIR) != 0) throw std::runtime_error("no " ZELKAPP_BENCH_WORKDIR);
#endif
    if (!s.device.empty()) return run_device(s);
    int failures = 0;
    for (const char* device : {"file", "pipe", "chardev"}) {
      failures += run_child(argv[0], s, device);
    }
    return failures == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "message_path_bench: %s\n", e.what());
    return 1;
  }
}
