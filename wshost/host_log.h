// The host's own log: one line per event (listening, connection opened or
// closed, refusals, shutdown) on standard error, so it never mixes into the
// request and reply texts the module writes to standard output. Lines from
// different threads never interleave (`stderr_lock`, in host_log.cpp, is held
// while one is written).
#ifndef ZELKAPP_WSHOST_HOST_LOG_H_
#define ZELKAPP_WSHOST_HOST_LOG_H_

#include <string>

namespace zelkapp {
namespace wshost {

void log_line(const std::string& text);

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_HOST_LOG_H_
