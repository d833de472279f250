#include "wshost/e2e/soak_settings.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>

namespace zelkapp {
namespace e2e {

namespace {

struct setting_row {
  const char* name;
  const char* meaning;
  long least, most;
  std::function<void(soak_settings&, long)> set;
};

// One row per setting; the usage is written from it too.
const std::array<setting_row, 11>& setting_rows() {
  static const std::array<setting_row, 11> rows = {{
      {"--seconds", "how long the load runs (60)", 1, 86400,
       [](soak_settings& s, long v) { s.seconds = static_cast<int>(v); }},
      {"--warm-up", "seconds into the load when the memory is first read (a fifth)", 0, 86400,
       [](soak_settings& s, long v) { s.warm_up_seconds = static_cast<int>(v); }},
      {"--drain", "seconds after the load for the last answers and notices (60)", 1, 3600,
       [](soak_settings& s, long v) { s.drain_seconds = static_cast<int>(v); }},
      {"--malformed", "malformed and random messages in all (100000)", 0, 100000000,
       [](soak_settings& s, long v) { s.malformed = v; }},
      {"--malformed-connections", "connections they are spread over (16)", 1, 128,
       [](soak_settings& s, long v) { s.malformed_connections = static_cast<int>(v); }},
      {"--page-connections", "connections sending well-formed requests (4)", 1, 128,
       [](soak_settings& s, long v) { s.page_connections = static_cast<int>(v); }},
      {"--request-rate", "well-formed requests a second on them together (200)", 1, 100000,
       [](soak_settings& s, long v) { s.request_rate = static_cast<int>(v); }},
      {"--key-rate", "key events a second, 0 for none (100)", 0, 10000,
       [](soak_settings& s, long v) { s.key_rate = static_cast<int>(v); }},
      {"--churn-rate", "connections opened and closed a second (300)", 0, 100000,
       [](soak_settings& s, long v) { s.churn_rate = static_cast<int>(v); }},
      {"--churn-parallel", "churned connections open at once at most (64)", 1, 512,
       [](soak_settings& s, long v) { s.churn_parallel = static_cast<int>(v); }},
      {"--seed", "seed of the random texts and timings (1)", 0, 4294967295L,
       [](soak_settings& s, long v) { s.seed = static_cast<std::uint32_t>(v); }},
  }};
  return rows;
}

bool read_number(const std::string& text, long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  return end != nullptr && *end == '\0';
}

}  // namespace

int soak_settings::warm_up() const {
  return warm_up_seconds >= 0 ? std::min(warm_up_seconds, seconds) : std::max(1, seconds / 5);
}

std::string soak_usage() {
  std::string u = "usage: wshost_soak [SETTING VALUE]...\n";
  for (const setting_row& r : setting_rows()) {
    u += "  " + std::string(r.name) + " N: " + r.meaning + "\n";
  }
  u +=
      "The host is WSHOST_EXE, run through WSHOST_LAUNCHER when set, in WSHOST_WORKDIR when set.\n";
  return u;
}

std::string read_soak_settings(const std::vector<std::string>& args, soak_settings& s) {
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const auto row = std::find_if(setting_rows().begin(), setting_rows().end(),
                                  [&](const setting_row& r) { return args[i] == r.name; });
    if (row == setting_rows().end()) return "unknown setting " + args[i] + "\n" + soak_usage();
    long value = 0;
    if (i + 1 >= args.size() || !read_number(args[i + 1], value) || value < row->least ||
        value > row->most) {
      return args[i] + " takes a whole number from " + std::to_string(row->least) + " to " +
             std::to_string(row->most) + "\n" + soak_usage();
    }
    row->set(s, value);
  }
  return std::string();
}

}  // namespace e2e
}  // namespace zelkapp
