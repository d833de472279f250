// The native host of the soak: wshost_linked (the module's core linked into
// the server, under the sanitizers) with a stand-in for the demo component's
// key events, which Linux has no component to give. A request for
// Demo_SimulateKey with 1, 2 or 3 still takes the module's whole path and gets
// its reply, and a thread of this file's own then reports the key event to the
// module, as the demo component does from a thread of its own. The queue of
// events to report is guarded by its mutex; the thread ends with the library.
// The rest of the platform's part is wshost_linked's (native_program.cpp).
#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

#include "common/json/json_reading.h"
#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "host/callbacks.h"
#include "host/connection_registry.h"
#include "wshost/platform/module_library.h"

namespace zelkapp {
namespace wshost {

namespace {

class key_source {
 public:
  key_source() : thread_([this] { run(); }) {}
  ~key_source() {
    {
      mutex_lock lk(lock_);
      ending_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  key_source(const key_source&) = delete;
  key_source& operator=(const key_source&) = delete;

  void report(int type) ZELK_EXCLUDES(lock_) {
    {
      mutex_lock lk(lock_);
      queued_.push_back(type);
    }
    wake_.notify_one();
  }

 private:
  // The next type to report; 0 once the source is ending and nothing is left.
  int next() ZELK_EXCLUDES(lock_) {
    mutex_lock lk(lock_);
    while (!ending_ && queued_.empty()) wake_.wait(lock_);
    if (queued_.empty()) return 0;
    const int type = queued_.front();
    queued_.pop_front();
    return type;
  }
  void run() {
    // Reported without the lock: the module sends to every page meanwhile.
    for (int type = next(); type != 0; type = next()) on_usbkey_change(0, type);
  }

  mutex lock_;
  std::condition_variable_any wake_;
  std::deque<int> queued_ ZELK_GUARDED_BY(lock_);
  bool ending_ ZELK_GUARDED_BY(lock_) = false;
  std::thread thread_;  // last: it starts once the members above exist
};

// The source of the running library; set before the host's threads start and
// cleared after they ended.
std::atomic<key_source*> running_source{nullptr};

// The key event a request asks for, 0 when it asks for none.
int simulated_key(const char* data, int len) {
  Json::Value root;
  if (data == nullptr || len <= 0 || !parse_json(std::string(data, len), root)) return 0;
  if (string_member(root, "zelk_func_name") != "Demo_SimulateKey") return 0;
  const Json::Value& param = root.get("param", Json::Value());
  if (!param.isArray() || param.size() != 1 || !param[0].isInt()) return 0;
  const int type = param[0].asInt();
  return type >= 1 && type <= 3 ? type : 0;
}

int ZELK_STDCALL on_message(void* value1, const WebSocketServer* conn, void* value3, int code,
                            const char* data, int len) {
  const int result = module_callbacks.on_message(value1, conn, value3, code, data, len);
  key_source* source = running_source.load();
  const int type = simulated_key(data, len);
  if (type != 0 && source != nullptr) source->report(type);
  return result;
}

}  // namespace

struct module_library::state {
  key_source source;
};

std::unique_ptr<module_library> module_library::load(const std::filesystem::path&, std::string&) {
  return std::unique_ptr<module_library>(new module_library);
}

const void* module_library::start() {
  static const callback_table table = {
      sizeof(callback_table),   0,          module_callbacks.on_idle_notice,
      module_callbacks.on_open, on_message, module_callbacks.on_close};
  state_ = std::make_unique<state>();
  running_source = &state_->source;
  table_ = &table;
  started_ = true;
  return table_;
}

module_library::~module_library() { running_source = nullptr; }

}  // namespace wshost
}  // namespace zelkapp
