// Job: the soak program's command line: how long it runs and how much it sends.
// Owner: the soak program.
// Threads: read once at start; a plain value afterwards.
#ifndef ZELKAPP_WSHOST_E2E_SOAK_SETTINGS_H_
#define ZELKAPP_WSHOST_E2E_SOAK_SETTINGS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace zelkapp {
namespace e2e {

struct soak_settings {
  int seconds = 60;                // how long the load runs
  int warm_up_seconds = -1;        // when the memory is first read; -1: a fifth of seconds
  int drain_seconds = 60;          // for the last answers and notices after the load
  long malformed = 100000;         // malformed and random messages in all
  int malformed_connections = 16;  // connections they are spread over
  int page_connections = 4;        // connections sending well-formed requests
  int request_rate = 200;          // well-formed requests a second, all page connections together
  int key_rate = 100;              // key events a second; 0 sends none
  int churn_rate = 300;            // connections opened and closed a second
  int churn_parallel = 64;         // churned connections open at once at most
  std::uint32_t seed = 1;

  int warm_up() const;
};

// Empty when args were read into s; otherwise the reason (with the usage).
std::string read_soak_settings(const std::vector<std::string>& args, soak_settings& s);
std::string soak_usage();

}  // namespace e2e
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_E2E_SOAK_SETTINGS_H_
