#include "host/callbacks.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "host/connection_registry.h"
#include "host/message_path.h"
#include "host/shown_output.h"

namespace zelkapp {
namespace {

// "1", readable as 8-bit and as 16-bit text.
const char open_result[4] = {'1', 0, 0, 0};

void ZELK_STDCALL on_idle_notice(void* /*value*/) {}

const char* ZELK_STDCALL on_open(const WebSocketServer* conn) {
  try {
    add_connection(conn);
  } catch (...) {
    // Without memory for the entry the connection gets no notices; it still works.
  }
  return open_result;
}

int ZELK_STDCALL on_message(void* /*value1*/, const WebSocketServer* conn, void* /*value3*/,
                            int code, const char* data, int len) {
  if (conn == nullptr) return 0;
  std::string reply;
  try {
    reply = reply_and_show(data, len, stdout);
  } catch (...) {
    // The page still gets its one answer: the empty text.
    reply.clear();
  }
  return send_function_of(conn)(conn, code, reply.c_str(), static_cast<int>(reply.size()));
}

void ZELK_STDCALL on_close(void* /*value*/, const WebSocketServer* conn) {
  try {
    // A host that ends closes every connection first: the last close waits
    // for what standard output has still to show, so that the host's reading
    // of it ends with every line, and then forgets what standard output is,
    // which the host may give back or replace before the next connection.
    if (remove_connection(conn) == 0) {
      flush_shown(std::chrono::seconds(2));
      forget_shown_destination();
    }
  } catch (...) {
  }
}

}  // namespace

const callback_table module_callbacks = {
    sizeof(callback_table), 0, on_idle_notice, on_open, on_message, on_close};

}  // namespace zelkapp
