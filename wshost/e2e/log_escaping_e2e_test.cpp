// What a page sends reaches the logs with its control characters escaped,
// through the real host: a request whose identifier, method or argument holds
// line breaks, escape sequences or bytes that are not UTF-8 occupies the
// request log's lines that a plain request of the same shape occupies; a close
// reason, an Origin or a Host header takes one line of the host's log, the
// event's own; and neither log holds a raw control byte.
#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "common/text_encoding.h"
#include "wshost/e2e/client.h"
#include "wshost/e2e/hosted.h"
#include "wshost/e2e/raw_client.h"

namespace zelkapp {
namespace e2e {
namespace {

// Each text carries a forged log line behind its control characters. The
// WebSocket protocol wants text messages and close reasons in UTF-8, and
// HTTP lets no control byte but a tab into a header value: what the host
// refuses for that never reaches a log.
struct hostile_text {
  const char* name;
  std::string text;
  bool utf8;             // a text frame or a close frame may carry it
  bool in_header_value;  // an HTTP header value may carry it
};

const std::string forged = "2027-01-01 00:00:00 wshost: forged";

const hostile_text hostile_texts[] = {
    {"LF", "\n" + forged, true, false},
    {"CR", "\r" + forged, true, false},
    {"CR LF", "\r\n" + forged, true, false},
    {"erase screen", "\x1b[2J" + forged, true, false},
    {"BEL", "\a" + forged, true, false},
    {"NUL", std::string(1, '\0') + forged, true, false},
    {"DEL", "\x7f" + forged, true, false},
    {"tab", "\t" + forged, true, true},
    {"U+2028", "\xe2\x80\xa8" + forged, true, true},
    {"C1 control sequence introducer",
     "\xc2\x9b"
     "2J" +
         forged,
     true, true},
    {"invalid UTF-8", "\xff\xc0\xaf\xe2\x80" + forged, false, true},
    // A request's JSON may name any character by its escape; the module shows
    // a long value by the start of its decoded text, and the reply repeats
    // the identifier decoded.
    {"U+2028 as a JSON escape", "\\u2028" + forged, true, true},
    {"ESC as a JSON escape", "\\u001b[2J" + forged, true, true},
    {"a lone surrogate as a JSON escape", "\\udc00" + forged, true, true},
};

const hostile_text plain_text = {"plain", "-" + forged, true, true};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int line_count(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string shown_bytes(const std::string& text, std::size_t at) {
  std::string shown;
  const std::size_t begin = at < 40 ? 0 : at - 40;
  for (std::size_t i = begin; i < text.size() && i < at + 40; ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    char hex[8];
    std::snprintf(hex, sizeof hex, "<%02x>", b);
    shown += b >= 0x20 && b < 0x7f ? std::string(1, static_cast<char>(b)) : hex;
  }
  return shown;
}

// What a terminal could take for a control, and where; empty when the log
// holds none. A line end (LF, or CR LF as Windows writes it) is the log's own.
std::string raw_control_in(const std::string& log) {
  for (std::size_t i = 0; i < log.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(log[i]);
    const bool line_end = b == '\n' || (b == '\r' && i + 1 < log.size() && log[i + 1] == '\n');
    const unsigned char next = i + 1 < log.size() ? static_cast<unsigned char>(log[i + 1]) : 0;
    if ((b < 0x20 && !line_end) || b == 0x7f || (b == 0xc2 && next >= 0x80 && next <= 0x9f) ||
        log.compare(i, 3, "\xe2\x80\xa8") == 0 || log.compare(i, 3, "\xe2\x80\xa9") == 0) {
      return "a control at byte " + std::to_string(i) + ": " + shown_bytes(log, i);
    }
  }
  const std::string valid = valid_utf8(log);
  if (valid != log) {
    std::size_t at = 0;
    while (at < log.size() && at < valid.size() && log[at] == valid[at]) ++at;
    return "bytes that are not UTF-8 at byte " + std::to_string(at) + ": " + shown_bytes(log, at);
  }
  return std::string();
}

// A request with the text in one place; the reply names it by id.
struct request_place {
  const char* name;
  std::string (*make)(const std::string& id, const std::string& text);
};

std::string with_identifier(const std::string& id, const std::string& text) {
  return "{\"call_cmd_id\":\"" + id + text +
         "\",\"zelk_func_name\":\"SOF_GetVersion\",\"param\":[]}";
}
std::string with_method(const std::string& id, const std::string& text) {
  return "{\"call_cmd_id\":\"" + id + "\",\"zelk_func_name\":\"" + text + "\",\"param\":[]}";
}
std::string with_argument(const std::string& id, const std::string& text) {
  return "{\"call_cmd_id\":\"" + id + "\",\"zelk_func_name\":\"SOF_GetVersion\",\"param\":[\"" +
         text + "\"]}";
}
// Shown by its start and its size.
std::string with_long_identifier(const std::string& id, const std::string& text) {
  return with_identifier(id, text + std::string(300, 'x'));
}

const request_place request_places[] = {
    {"identifier", with_identifier},
    {"method", with_method},
    {"argument", with_argument},
    {"long identifier", with_long_identifier},
};

class log_escaping : public hosted {
 protected:
  static void SetUpTestSuite() {
    folder_ = fs::temp_directory_path() /
              ("wshost_e2e_escaping_" + std::to_string(std::random_device{}()));
    fs::create_directories(folder_);
    start({"--request-log", request_log().string()});
  }
  static void TearDownTestSuite() {
    hosted::TearDownTestSuite();
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  static fs::path request_log() { return folder_ / "requests.log"; }

  // Sends one request on a connection of its own; true when it was answered,
  // else the host's close code is in close_code.
  bool send_request_alone(const std::string& message, int& close_code) {
    bool answered = false;
    auto task = [&]() -> awaitable<void> {
      ws_client client(co_await net::this_coro::executor);
      EXPECT_FALSE(co_await client.connect(port(), own_origin(port())));
      EXPECT_FALSE(co_await client.send(message));
      std::string reply;
      const beast::error_code ec = co_await client.receive(reply);
      if (!ec) {
        answered = true;
        co_await client.close();
      } else {
        close_code = client.reason().code;
      }
    };
    run_test(task());
    return answered;
  }

  // The request log once it holds the whole entry whose reply names id.
  static std::string request_log_with(const std::string& id) {
    const std::string marker = "\"call_cmd_id\" : \"" + id;
    std::string log;
    for (int i = 0; i < 400; ++i) {
      log = read_file(request_log());
      const std::size_t at = log.find(marker);
      const std::size_t ret_val = at == std::string::npos ? at : log.find("\"retVal\"", at);
      const std::size_t end = ret_val == std::string::npos ? ret_val : log.find('}', ret_val);
      if (end != std::string::npos && log.find('\n', end) != std::string::npos) return log;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "no reply naming " << id << " in the request log:\n" << log;
    return log;
  }

  static fs::path folder_;
};
fs::path log_escaping::folder_;

TEST_F(log_escaping, a_hostile_request_occupies_the_lines_of_a_plain_one) {
  int count = 0;
  // The lines that the request's entry adds to the request log; -1 when the
  // host refused the message.
  const auto lines_of_request = [&](const request_place& place, const hostile_text& t) {
    const std::string id = "q" + std::to_string(++count) + "-";
    const std::size_t before = line_count(read_file(request_log()));
    int close_code = 0;
    if (!send_request_alone(place.make(id, t.text), close_code)) {
      EXPECT_FALSE(t.utf8) << place.name << ", " << t.name << ": closed with " << close_code;
      EXPECT_EQ(close_code, 1007) << place.name << ", " << t.name;
      return -1;
    }
    return static_cast<int>(line_count(request_log_with(id)) - before);
  };
  for (const request_place& place : request_places) {
    const int plain = lines_of_request(place, plain_text);
    EXPECT_GT(plain, 0) << place.name;
    for (const hostile_text& t : hostile_texts) {
      const int lines = lines_of_request(place, t);
      if (lines < 0) continue;
      EXPECT_EQ(lines, plain) << "the " << place.name << " holds " << t.name;
      std::printf("[ figures  ] request with %s in its %s: %d request log lines (plain: %d)\n",
                  t.name, place.name, lines, plain);
    }
  }
  const std::string log = read_file(request_log());
  EXPECT_EQ(raw_control_in(log), "");
  // The forged lines stayed inside the entries they came with.
  for (const std::string& line : lines_of(log)) {
    if (line.find("forged") == std::string::npos) continue;
    EXPECT_NE(line.find("call_cmd_id"), std::string::npos) << shown_bytes(line, 0);
  }
}

// The lines of the host's log that hold text.
std::vector<std::string> lines_holding(const std::string& log, const std::string& text) {
  std::vector<std::string> found;
  for (const std::string& line : lines_of(log)) {
    if (line.find(text) != std::string::npos) found.push_back(line);
  }
  return found;
}

// The lines from the first that holds start to the first that holds end; 0
// when either is missing.
int lines_spanned(const std::string& log, const std::string& start, const std::string& end) {
  const std::vector<std::string> lines = lines_of(log);
  std::size_t first = lines.size(), last = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (first == lines.size() && lines[i].find(start) != std::string::npos) first = i;
    if (last == lines.size() && lines[i].find(end) != std::string::npos) last = i;
  }
  if (first == lines.size() || last == lines.size()) return 0;
  return static_cast<int>(last - first + 1);
}

// The host logs a connection's end after its on_close, a moment after the
// page's close frame is answered.
void wait_until_every_connection_closed(const host_process& host) {
  for (int i = 0; i < 400 && host.count_in_log("closed #") < host.count_in_log("opened #"); ++i) {
    std::this_thread::sleep_for(50ms);
  }
}

TEST_F(log_escaping, a_close_reason_takes_one_line_of_the_host_log) {
  const std::size_t from = host_->log().size();
  int count = 0;
  for (const hostile_text& t : hostile_texts) {
    const std::string start = "c" + std::to_string(++count) + "<";
    const std::string end = ">c" + std::to_string(count);
    wait_until_every_connection_closed(*host_);
    const int closed_before = host_->count_in_log("closed #");
    host_message answer;
    auto task = [&]() -> awaitable<void> {
      raw_client client(co_await net::this_coro::executor);
      EXPECT_FALSE(co_await client.connect(port()));
      EXPECT_FALSE(co_await client.write(upgrade_request(port(), own_origin(port()))));
      EXPECT_EQ(co_await client.read_handshake(), 101u);
      EXPECT_FALSE(
          co_await client.write(masked_frame(8, close_payload(1000, start + t.text + end))));
      EXPECT_FALSE(co_await client.read_message(answer));
    };
    run_test(task());
    // A reason that is not UTF-8 is a protocol error.
    EXPECT_EQ(answer.close_code(), t.utf8 ? 1000 : 1002) << t.name;
    ASSERT_TRUE(host_->wait_for_log("closed #", closed_before + 1, 20s)) << host_->log();
    const std::string log = host_->log();
    const int spanned = lines_spanned(log, start, end);
    std::printf("[ figures  ] close reason with %s: %d host log line(s)\n", t.name, spanned);
    if (!t.utf8) {
      EXPECT_TRUE(lines_holding(log, start).empty()) << t.name;
      continue;
    }
    const std::vector<std::string> lines = lines_holding(log, start);
    ASSERT_EQ(lines.size(), 1u) << t.name << "\n" << log;
    EXPECT_EQ(spanned, 1) << t.name << ": " << lines[0];
    EXPECT_TRUE(has_host_log_line(lines[0], "closed #")) << lines[0];
  }
  EXPECT_EQ(raw_control_in(host_->log_from(from)), "");
}

// A header whose value the host names when it refuses the request.
struct header_place {
  const char* name;
  std::string (*request)(unsigned short port, const std::string& value);
  const char* refusal;  // how the host's line begins
};

std::string with_origin(unsigned short port, const std::string& value) {
  return upgrade_request(port, value);
}
std::string with_host(unsigned short, const std::string& value) {
  return "GET / HTTP/1.1\r\nHost: " + value + "\r\n\r\n";
}

const header_place header_places[] = {
    {"Origin", with_origin, "refused a WebSocket"},
    {"Host", with_host, "refused a request"},
};

TEST_F(log_escaping, a_header_value_takes_one_line_of_the_host_log) {
  const std::size_t from = host_->log().size();
  int count = 0;
  for (const header_place& place : header_places) {
    for (const hostile_text& t : hostile_texts) {
      const std::string start = "http://h" + std::to_string(++count) + "<";
      const std::string end = ">h" + std::to_string(count);
      const int refused_before = host_->count_in_log(place.refusal);
      unsigned status = 0;
      auto task = [&]() -> awaitable<void> {
        raw_client client(co_await net::this_coro::executor);
        EXPECT_FALSE(co_await client.connect(port()));
        EXPECT_FALSE(co_await client.write(place.request(port(), start + t.text + end)));
        status = co_await client.read_handshake();
      };
      run_test(task());
      int spanned = 0;
      if (t.in_header_value) {
        EXPECT_EQ(status, 403u) << place.name << ", " << t.name;
        ASSERT_TRUE(host_->wait_for_log(place.refusal, refused_before + 1, 20s)) << host_->log();
        const std::string log = host_->log();
        const std::vector<std::string> lines = lines_holding(log, start);
        spanned = lines_spanned(log, start, end);
        ASSERT_EQ(lines.size(), 1u) << place.name << ", " << t.name << "\n" << log;
        EXPECT_EQ(spanned, 1) << place.name << ", " << t.name << ": " << lines[0];
        EXPECT_TRUE(has_host_log_line(lines[0], place.refusal)) << lines[0];
      } else {
        // HTTP ends the header there, or refuses it: no answer, and no line.
        EXPECT_NE(status, 101u) << place.name << ", " << t.name;
        EXPECT_TRUE(lines_holding(host_->log(), start).empty())
            << place.name << ", " << t.name << "\n"
            << host_->log();
      }
      std::printf("[ figures  ] %s with %s: answered %u, %d host log line(s)\n", place.name, t.name,
                  status, spanned);
    }
  }
  EXPECT_EQ(raw_control_in(host_->log_from(from)), "");
}

}  // namespace
}  // namespace e2e
}  // namespace zelkapp
