// Job: what the message-path tests drive (the module's callback table, linked
// into the test program or obtained from the real DLL through its export, and
// the catalogue it answers from) and the host's test doubles.
// Owner: the test that makes each double.
// Threads: the doubles record under a lock of their own.
#ifndef ZELKAPP_HOST_TESTING_MODULE_UNDER_TEST_H_
#define ZELKAPP_HOST_TESTING_MODULE_UNDER_TEST_H_

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/func_catalogue.h"
#include "host/zelkapp_module.h"

namespace zelkapp {
namespace testing {

const callback_table& module_under_test();

// Makes the module under test write all it has still to show on standard
// output, and forget what standard output is, as whoever replaces standard
// output must: the captures below call it before they replace it and before
// they give it back. The linked module is asked directly. The DLL is asked as
// a host asks it, by the close of its last connection: a connection opened
// and closed again, which asks it only while no other connection of the test
// is open. Nothing is asked of a DLL not yet started.
void finish_module_output();

// While alive, the module under test answers from the catalogue of the sample
// COM.idl in the working directory: the DLL read that file itself at
// zelkapp_init; the linked module builds func_catalogue from it as start-up
// does, once per process.
class sample_catalogue {
 public:
  sample_catalogue();
  ~sample_catalogue();
  sample_catalogue(const sample_catalogue&) = delete;
  sample_catalogue& operator=(const sample_catalogue&) = delete;
};

struct sent_message {
  unsigned long sequence;  // order of all sends in the process
  const WebSocketServer* conn;
  int code;
  std::string text;  // the bytes the text pointer held, up to len
  int len;
  bool terminated;  // a NUL followed the len bytes
};

// A connection record as the host lays it out. Calls to send are recorded per
// record.
class fake_connection {
 public:
  fake_connection();
  const WebSocketServer* record() const { return record_.conn(); }
  std::vector<sent_message> sent() const;
  void clear();
  // The value send returns.
  void set_send_result(int result);
  // Runs inside send, on the sending thread, before the call is recorded.
  void set_on_send(std::function<void()> action);

 private:
  connection_record_layout record_;
};

// The identifier that the reply's "set-cookie" member hands out, or the empty
// text when the reply has none.
std::string set_cookie_id(const std::string& reply);
// A styled reply as the page receives it with a new session: "set-cookie"
// added as the last member.
std::string with_set_cookie(const std::string& reply, const std::string& id);

// Redirects the process's standard output (the C runtime's, which the DLL
// shares) into a file while alive; text() ends the capture. A test failure
// reported meanwhile goes into the capture: a capture that saw one writes
// what it captured to standard error, so that the failure is not lost.
class stdout_capture {
 public:
  stdout_capture();
  ~stdout_capture();
  std::string text();

 private:
  int saved_fd_ = -1;
  std::string path_;
  bool done_ = false;
  int failures_before_ = 0;
};

// Redirects standard output into a pipe while alive, as a host that reads the
// module's output does. Nothing reads the pipe until start_reading, so a
// reader that stops can be shown; text() ends the capture and returns what
// the pipe received, and shows it on standard error as stdout_capture does. On Windows the pipe's
// descriptor is in binary mode, or in the C runtime's text mode when text_mode is set.
class stdout_pipe {
 public:
  explicit stdout_pipe(bool text_mode = false);
  ~stdout_pipe();
  stdout_pipe(const stdout_pipe&) = delete;
  stdout_pipe& operator=(const stdout_pipe&) = delete;
  void start_reading();
  std::string text();

 private:
  void end();

  int saved_fd_ = -1;
  int read_fd_ = -1;
  int failures_before_ = 0;
  std::thread reader_;
  std::string received_;  // the reader's until it is joined
};

// Delivers one message to the module as the host does and returns what the
// page received: the text of the one send (empty when there was none). What
// standard output shows is dropped.
std::string page_receives(const std::string& message);

// A styled answer as it stands inside the reply's "retVal" string.
std::string escaped(const std::string& text);

// The styled reply to the request with this call_cmd_id whose result, as it
// stands inside the "retVal" string, is ret.
std::string reply(const std::string& cmd_id, const std::string& ret);

// The same for a page without a session: the reply must end with a fresh
// "set-cookie" member, which a test failure reports when it is missing; the
// text is returned without it.
std::string page_receives_new_session(const std::string& message);
// The linked module only (host/testing/catalogue_path.cpp): the same, answered from catalogue
// instead of func_catalogue; what standard output would show is dropped.
std::string page_receives_new_session(const catalogue_map& catalogue, const std::string& message);
// The linked module only (host/testing/catalogue_path.cpp): on_message as the callback table's,
// answered from catalogue instead of func_catalogue; what standard output would show is dropped.
// Returns what send returned.
int on_message_with(const catalogue_map& catalogue, const WebSocketServer* conn, int code,
                    const std::string& message);
// A received reply without its last member, a fresh "set-cookie", which a test
// failure reports when it is missing.
std::string without_new_session_cookie(const std::string& received);

}  // namespace testing
}  // namespace zelkapp

#endif  // ZELKAPP_HOST_TESTING_MODULE_UNDER_TEST_H_
