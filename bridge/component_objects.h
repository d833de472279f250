// The component objects that requests call: one per class identifier text,
// created on first use and kept, so every request for a class reaches the same
// object. The cache owns the objects and releases them when it is destroyed;
// the process-wide one is never destroyed.
// Locks: the cache's lock_ guards its map of per-class entries and is held only
// to find or add an entry, never across a creation; each entry's own lock is
// held while its object is created. A creation that hangs (a server that does
// not start, a component waiting on a dialog) so holds up only the requests for
// its own class, and two first requests for a class still create one object.
// Threads and apartments: the host calls the module on several threads of its
// own, and the interface a creation returns is then used, without marshalling,
// from whichever of them a later request arrives on. COM is initialised
// (CoInitialize) on each thread that attempts a creation; the module relies on
// the component accepting calls from any thread (its classes are registered
// with the threading model "Both" or "Free").
#ifndef ZELKAPP_BRIDGE_COMPONENT_OBJECTS_H_
#define ZELKAPP_BRIDGE_COMPONENT_OBJECTS_H_

#include <windows.h>

#include <oaidl.h>
#include <wrl/client.h>

#include <map>
#include <string>

#include "common/critical_section_lock.h"
#include "common/thread_annotations.h"

namespace zelkapp {

// Creates an object of the class and stores its IDispatch in *dispatch.
using create_function = HRESULT (*)(const GUID& clsid, void** dispatch);

HRESULT create_with_com(const GUID& clsid, void** dispatch);

class component_cache {
 public:
  explicit component_cache(create_function create) : create_(create) {}
  component_cache(const component_cache&) = delete;
  component_cache& operator=(const component_cache&) = delete;

  // A counted reference to the class's object, or null when none could be
  // created; only the result 0 counts as a success, and a later request tries
  // again. Every successful call for a class gives the same object.
  Microsoft::WRL::ComPtr<IDispatch> get(const std::string& clsid) ZELK_EXCLUDES(lock_);

 private:
  // Held by value in the map, whose nodes never move and are never removed
  // once added, so an entry stays put while entries for other classes are
  // added.
  struct entry {
    critical_section_lock lock;
    // Empty until a creation succeeds.
    Microsoft::WRL::ComPtr<IDispatch> object ZELK_GUARDED_BY(lock);
  };

  entry& entry_for(const std::string& clsid) ZELK_EXCLUDES(lock_);

  const create_function create_;
  critical_section_lock lock_;
  std::map<std::string, entry> entries_ ZELK_GUARDED_BY(lock_);
};

// The process-wide cache, creating with COM.
Microsoft::WRL::ComPtr<IDispatch> get_component_object(const std::string& clsid);

}  // namespace zelkapp

#endif  // ZELKAPP_BRIDGE_COMPONENT_OBJECTS_H_
