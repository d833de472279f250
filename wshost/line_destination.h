// Where the request log's lines end up: a file (rotating_file) or the standard
// output the host had before it took it (stdout_capture). Only the request log
// sink's writer thread calls it, so an implementation needs no lock; a write
// may block for as long as its destination does.
#ifndef ZELKAPP_WSHOST_LINE_DESTINATION_H_
#define ZELKAPP_WSHOST_LINE_DESTINATION_H_

#include <string>
#include <vector>

namespace zelkapp {
namespace wshost {

class line_destination {
 public:
  virtual ~line_destination() = default;
  // Writes the lines in order, each one whole; false with a reason when
  // some could not be written.
  virtual bool write(const std::vector<std::string>& lines, std::string& error) = 0;
};

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_LINE_DESTINATION_H_
