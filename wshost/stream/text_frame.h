// Job: the WebSocket frames of the host's text messages, built once, whole, and never changed.
// Owner: the callers share each frame (shared_ptr); shared_text_frame keeps the last one it built.
// Threads: any; the kept frame under its own lock.
#ifndef ZELKAPP_WSHOST_STREAM_TEXT_FRAME_H_
#define ZELKAPP_WSHOST_STREAM_TEXT_FRAME_H_

#include <cstddef>
#include <memory>
#include <string>

namespace zelkapp {
namespace wshost {

// Header and payload in one buffer, so that one write can take many frames and
// many connections can share one. A server's frames are not masked; each
// message is one final frame.
using frame_bytes = std::shared_ptr<const std::string>;

// One final text frame holding text.
frame_bytes text_frame(const char* text, std::size_t len);

// The same, or the last frame built here when it holds the same text: a
// notice that the module sends to every connection in turn is built once. The
// kept frame is the process's and never destroyed, so that no thread still
// sending as the process ends finds it gone.
frame_bytes shared_text_frame(const char* text, std::size_t len);

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_STREAM_TEXT_FRAME_H_
