// The WebSocket frames of the host's text messages, built once, whole (header
// and payload in one buffer) and never changed, so that one write can take
// many and many connections can share one. A server's frames are not masked;
// each message is one final frame. shared_text_frame keeps the last frame it
// built and hands it out again for the same text: a notice that the module
// sends to every connection in turn is built once. The kept frame is the
// process's, guarded by its own lock; it is never destroyed, so that no thread
// still sending as the process ends finds it gone.
#ifndef ZELKAPP_WSHOST_STREAM_TEXT_FRAME_H_
#define ZELKAPP_WSHOST_STREAM_TEXT_FRAME_H_

#include <cstddef>
#include <memory>
#include <string>

namespace zelkapp {
namespace wshost {

using frame_bytes = std::shared_ptr<const std::string>;

// One final text frame holding text.
frame_bytes text_frame(const char* text, std::size_t len);

// The same, or the last frame built here when it holds the same text.
frame_bytes shared_text_frame(const char* text, std::size_t len);

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_STREAM_TEXT_FRAME_H_
