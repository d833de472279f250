#include "bridge/startup.h"

#include <atomic>

#include "bridge/func_catalogue.h"
#include "bridge/idl_reader.h"

namespace zelkapp {

void init_component() {
  // The host calls zelkapp_init once; a second call must not read a changed
  // file into a catalogue that messages may already be reading.
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  // A missing COM.idl leaves the catalogue empty: every request then finds no
  // method, which is all the module can do without it.
  read_idl_file("COM.idl", func_catalogue);
}

}  // namespace zelkapp
