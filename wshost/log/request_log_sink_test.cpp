// The sink between standard output's pipe and the request log's destination:
// a destination that stops taking lines never holds up the side writing them
// (the oldest lines are dropped, counted and reported instead), lines arrive
// whole and in order however the pipe splits them, and stopping never waits
// for a destination that is stuck.
#include "wshost/log/request_log_sink.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <numeric>

#include "common/mutex.h"
#include "common/testing/case_name.h"
#include "common/thread_annotations.h"
#include "wshost/log/testing/recording_destination.h"

namespace zelkapp {
namespace wshost {
namespace {

using namespace std::chrono_literals;
using lines = std::vector<std::string>;
using zelkapp::testing::case_name;
using zelkapp::testing::recorder;
using zelkapp::testing::recording_destination;

// Stands in for the pipe: the test writes chunks, the drain reads them.
class fake_pipe {
 public:
  // An empty chunk must not be written: read() would take 0 bytes from it and return 0, which the
  // sink reads as the end of input.
  void write(std::string chunk) {
    mutex_lock lk(lock_);
    chunks_.push_back(std::move(chunk));
    changed_.notify_all();
  }
  // Chunks still queued are handed out first; read() returns 0 only once the queue is empty.
  void close() {
    mutex_lock lk(lock_);
    closed_ = true;
    changed_.notify_all();
  }
  std::size_t read(char* buffer, std::size_t n) {
    mutex_lock lk(lock_);
    // Set and announced before the wait, as wait_until_read() needs both signs: an empty queue
    // alone could mean the reader is still handling the last chunk.
    waiting_ = true;
    changed_.notify_all();
    changed_.wait(lock_, [this]() ZELK_REQUIRES(lock_) { return !chunks_.empty() || closed_; });
    waiting_ = false;
    if (chunks_.empty()) return 0;
    std::string& front = chunks_.front();
    const std::size_t taken = std::min(n, front.size());
    front.copy(buffer, taken);
    front.erase(0, taken);
    if (front.empty()) chunks_.pop_front();
    return taken;
  }
  // True once the reader has taken every chunk and asks for more: whatever
  // it read has been handled.
  bool wait_until_read(std::chrono::milliseconds limit) {
    mutex_lock lk(lock_);
    // Of use only before close(): the read that reports the end clears waiting_, so a later call
    // would run into its limit.
    return changed_.wait_for(lock_, limit,
                             [this]() ZELK_REQUIRES(lock_) { return chunks_.empty() && waiting_; });
  }

 private:
  mutex lock_;
  // Shared by the reader waiting for chunks and the test waiting for the reader, hence notify_all
  // at each change.
  std::condition_variable_any changed_;
  std::deque<std::string> chunks_ ZELK_GUARDED_BY(lock_);
  bool closed_ ZELK_GUARDED_BY(lock_) = false;
  bool waiting_ ZELK_GUARDED_BY(lock_) = false;
};

// The host log's lines.
class log_lines {
 public:
  void add(const std::string& line) {
    mutex_lock lk(lock_);
    lines_.push_back(line);
    changed_.notify_all();
  }
  int count(const std::string& text) {
    mutex_lock lk(lock_);
    return count_locked(text);
  }
  // Waits for at least n matching lines; a test that needs the exact number calls count()
  // afterwards.
  bool wait_for(const std::string& text, int n, std::chrono::milliseconds limit) {
    mutex_lock lk(lock_);
    return changed_.wait_for(lock_, limit,
                             [&]() ZELK_REQUIRES(lock_) { return count_locked(text) >= n; });
  }
  lines all() {
    mutex_lock lk(lock_);
    return lines_;
  }

 private:
  int count_locked(const std::string& text) ZELK_REQUIRES(lock_) {
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
    }));
  }
  mutex lock_;
  std::condition_variable_any changed_;
  lines lines_ ZELK_GUARDED_BY(lock_);
};

// A sink wired to the fakes; the fakes outlive any thread the sink leaves.
struct sink_fixture {
  explicit sink_fixture(request_log_sink::limits l = small_limits()) {
    // The callbacks hold shared pointers of their own instead of this, because a thread left
    // running after stop() returns false may call them when the fixture is gone.
    auto p = pipe;
    auto log = host_log;
    sink =
        std::make_unique<request_log_sink>([p](char* b, std::size_t n) { return p->read(b, n); },
                                           std::make_unique<recording_destination>(destination),
                                           [log](const std::string& line) { log->add(line); }, l);
  }
  static request_log_sink::limits small_limits() {
    // Small enough that a few hundred short lines overflow the buffer; the one-hour interval lets
    // a test see the first report and the one made by stopping, with none between.
    request_log_sink::limits l;
    l.buffer_bytes = 1000;
    l.longest_line = 100;
    l.report_interval = 1h;
    return l;
  }
  std::shared_ptr<fake_pipe> pipe = std::make_shared<fake_pipe>();
  std::shared_ptr<recorder> destination = std::make_shared<recorder>();
  std::shared_ptr<log_lines> host_log = std::make_shared<log_lines>();
  std::unique_ptr<request_log_sink> sink;
};

std::string numbered(int i) { return "line " + std::to_string(i) + "\n"; }

TEST(request_log_sink, a_blocked_destination_drops_the_oldest_lines_and_counts_them) {
  sink_fixture f;
  f.destination->set_blocked(true);
  f.pipe->write(numbered(0));
  ASSERT_TRUE(f.destination->wait_for_writes(1, 10s)) << "the writer took the first line";
  constexpr int n = 1000;
  // Ten lines per chunk means 100 reads instead of 1000, so the drain's pause after each read adds
  // up to far less.
  for (int i = 1; i <= n; i += 10) {
    std::string chunk;
    for (int j = i; j < i + 10 && j <= n; ++j) chunk += numbered(j);
    f.pipe->write(chunk);
  }
  // Every line was read while the destination took none.
  ASSERT_TRUE(f.pipe->wait_until_read(20s));
  const std::uint64_t dropped = f.sink->dropped();
  // The buffer's 1000 bytes hold about 110 of the last lines, at 9 or 10 bytes each, so nearly 890
  // of the 1000 are dropped; the bound leaves some slack.
  EXPECT_GT(dropped, 800u);
  EXPECT_TRUE(f.host_log->wait_for("lines dropped", 1, 10s));

  f.destination->set_blocked(false);
  f.pipe->close();
  EXPECT_TRUE(f.sink->stop(20s));
  EXPECT_EQ(f.sink->dropped(), dropped) << "nothing is dropped once the lines are read";
  const lines got = f.destination->received();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0], numbered(0));
  EXPECT_EQ(got[1], request_log_sink::dropped_notice(dropped));
  EXPECT_NE(got[1].find(std::to_string(dropped) + " lines of the request log dropped"),
            std::string::npos);
  // The newest lines follow, in order, up to the last one.
  const int first_kept = static_cast<int>(dropped) + 1;
  ASSERT_EQ(got.size() - 2, static_cast<std::size_t>(n - first_kept + 1));
  for (std::size_t k = 2; k < got.size(); ++k)
    ASSERT_EQ(got[k], numbered(first_kept + static_cast<int>(k) - 2));
}

TEST(request_log_sink, reports_drops_in_the_host_log_at_most_once_per_interval) {
  sink_fixture f;
  f.destination->set_blocked(true);
  f.pipe->write(numbered(0));
  ASSERT_TRUE(f.destination->wait_for_writes(1, 10s));
  auto flood = [&](int from) {
    // Each wave is over 2000 bytes against a buffer of 1000, so both waves drop lines.
    for (int i = from; i < from + 300; ++i) f.pipe->write(numbered(i));
    ASSERT_TRUE(f.pipe->wait_until_read(20s));
  };
  flood(1);
  ASSERT_TRUE(f.host_log->wait_for("lines dropped", 1, 10s));
  flood(301);
  // A report that should not come cannot be waited for. The pause gives a wrong one time to
  // appear, and a slow machine cannot make a correct sink fail here.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(f.host_log->count("lines dropped"), 1) << "the second wave waits for the interval";
  f.destination->set_blocked(false);
  f.pipe->close();
  EXPECT_TRUE(f.sink->stop(20s));
  // Stopping tells what was not told yet.
  ASSERT_EQ(f.host_log->count("lines dropped"), 2);
  EXPECT_NE(f.host_log->all().back().find(" (" + std::to_string(f.sink->dropped()) + " in all)"),
            std::string::npos)
      << f.host_log->all().back();
}

struct chunking_case {
  const char* name;
  std::size_t chunk;  // bytes per write into the pipe
};

const chunking_case chunking_cases[] = {
    {"byte by byte", 1},
    {"odd pieces", 7},
    {"pieces longer than lines", 333},
    {"one piece", 1000000},
};

class request_log_sink_chunking : public ::testing::TestWithParam<chunking_case> {};

TEST_P(request_log_sink_chunking, hands_on_lines_whole_and_in_order) {
  // The default limits: the whole text fits in the buffer, so nothing is dropped however late the
  // writer runs.
  request_log_sink::limits l;
  sink_fixture f(l);
  lines expected;
  std::string text;
  for (int i = 0; i < 500; ++i) {
    // Lengths run from 0 to 60, so bare "\r\n" lines occur too, and the changing letter shows up
    // lines that are swapped or merged.
    expected.push_back(std::string(static_cast<std::size_t>(i % 61), 'a' + i % 26) + "\r\n");
    text += expected.back();
  }
  // Without a line end, this goes out only because the input ends, and it must arrive with nothing
  // added.
  expected.push_back("unfinished");
  text += expected.back();
  for (std::size_t at = 0; at < text.size(); at += GetParam().chunk)
    f.pipe->write(text.substr(at, GetParam().chunk));
  f.pipe->close();
  EXPECT_TRUE(f.sink->stop(20s));
  EXPECT_EQ(f.sink->dropped(), 0u);
  EXPECT_EQ(f.destination->received(), expected);
}

INSTANTIATE_TEST_SUITE_P(cases, request_log_sink_chunking, ::testing::ValuesIn(chunking_cases),
                         case_name<chunking_case>);

TEST(request_log_sink, stop_leaves_a_destination_that_never_takes_a_line) {
  sink_fixture f;
  f.destination->set_blocked(true);
  f.pipe->write("a\n");
  ASSERT_TRUE(f.destination->wait_for_writes(1, 10s));
  f.pipe->write("b\n");
  // Ending the input lets the drain finish, so the stuck writer is all that stop() can be waiting
  // for.
  f.pipe->close();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(f.sink->stop(100ms));
  // Far above the 100ms limit, so that a loaded machine passes; it only shows that stop() returns.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  // The writer left behind finishes once its destination takes text again.
  f.destination->set_blocked(false);
  EXPECT_TRUE(f.destination->wait_for_writes(2, 10s));
}

TEST(request_log_sink, stop_does_not_wait_for_an_input_that_never_ends) {
  sink_fixture f;
  f.pipe->write("a\n");
  EXPECT_TRUE(f.destination->wait_for_writes(1, 10s));
  // The line is already written; it is the drain, still inside read(), that makes this false.
  EXPECT_FALSE(f.sink->stop(100ms));
  f.pipe->close();  // lets the drain left behind end
}

TEST(request_log_sink, tells_a_failing_destination_once_until_it_recovers) {
  sink_fixture f;
  f.destination->set_failing(true);
  for (int i = 0; i < 3; ++i) {
    f.pipe->write(numbered(i));
    // Waiting after each line keeps the writes apart; lines gathered into one batch would give
    // fewer writes than are counted here.
    ASSERT_TRUE(f.destination->wait_for_writes(i + 1, 10s));
  }
  f.destination->set_failing(false);
  f.pipe->write(numbered(3));
  ASSERT_TRUE(f.destination->wait_for_writes(4, 10s));
  f.destination->set_failing(true);
  f.pipe->write(numbered(4));
  f.pipe->close();
  EXPECT_TRUE(f.sink->stop(20s));
  EXPECT_EQ(f.host_log->count("cannot write the request log: the disk is full"), 2);
  // The lines it lost count as dropped, and where writing resumed a notice says so.
  EXPECT_EQ(f.sink->dropped(), 4u);
  EXPECT_EQ(f.destination->received(), (lines{request_log_sink::dropped_notice(3), numbered(3)}));
  EXPECT_EQ(f.host_log->count("lines dropped (4 in all): the disk is full"), 1)
      << ::testing::PrintToString(f.host_log->all());
}

TEST(request_log_sink, heads_each_line_and_waits_for_a_destination_attached_later) {
  request_log_sink::limits l = sink_fixture::small_limits();
  // The head has no trailing space; the sink puts one between it and the line.
  l.head = [] { return std::string("T"); };
  auto pipe = std::make_shared<fake_pipe>();
  auto destination = std::make_shared<recorder>();
  request_log_sink sink([pipe](char* b, std::size_t n) { return pipe->read(b, n); }, nullptr,
                        [](const std::string&) {}, l);
  pipe->write(numbered(0) + numbered(1));
  // Both lines are in the sink before it has a destination, so the test covers lines that had to
  // wait. Coming in one chunk, they also show that the head goes on each line, not each read.
  ASSERT_TRUE(pipe->wait_until_read(10s));
  sink.attach(std::make_unique<recording_destination>(destination));
  ASSERT_TRUE(destination->wait_for_writes(1, 10s));
  pipe->write(numbered(2));
  pipe->close();
  EXPECT_TRUE(sink.stop(20s));
  EXPECT_EQ(destination->received(),
            (lines{"T " + numbered(0), "T " + numbered(1), "T " + numbered(2)}));
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
