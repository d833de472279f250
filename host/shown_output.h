// Job: what standard output shows for each message, written without holding
// up the message.
// Owner: one process-wide writer, never destroyed.
// Threads: any; the writer is guarded by its own lock and writes on a thread
// of its own.
#ifndef ZELKAPP_HOST_SHOWN_OUTPUT_H_
#define ZELKAPP_HOST_SHOWN_OUTPUT_H_

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

namespace zelkapp {

// Texts waiting for the writer, in bytes, before the caller waits for room.
inline constexpr std::size_t most_waiting_output = 1 << 20;

// Writes text after whatever out holds, flushing out first: in one write
// call of its descriptor when it is a file (or has no descriptor): it costs a
// copy into the system's cache, and the lines are in the file when the reply
// goes. Else through the writer: a pipe or a character device (a console,
// NUL) can cost a round trip per call, or stop while its reader does, so its
// texts go to a writer thread of the module's own, which writes them in the
// order they were handed over, many at a time, each batch in one call of the
// system (for a pipe in text mode it turns line feeds into CR LF itself, as
// the C runtime would). Past most_waiting_output the caller waits for room, so
// nothing is dropped. On Windows the writer holds a reference to the module
// while it runs, so that a host that unloads the module does not unload the
// writer's code, and ends after a second with nothing to write, to be started
// again by the next text. When no writer can be started the caller writes.
void write_shown(std::FILE* out, const std::string& text);

// Returns once every text handed to the writer before the call is written,
// or once limit has passed; false then.
bool flush_shown(std::chrono::milliseconds limit);

// Forgets what standard output was found to be, so that the next text finds
// out afresh. Whoever replaces standard output while the module runs calls
// it (after flush_shown, so that what waits goes where it was meant to go):
// the object behind standard output can change while its handle's value
// stays the same.
void forget_shown_destination();

}  // namespace zelkapp

#endif  // ZELKAPP_HOST_SHOWN_OUTPUT_H_
