// Job: the component objects that requests call, one per class identifier
// text, created on first use and kept.
// Owner: the cache owns its objects and releases them when it is destroyed; the
// process-wide one is never destroyed.
// Threads: any host thread; the cache's lock_ and each entry's lock (see
// component_cache).
#ifndef ZELKAPP_BRIDGE_COMPONENT_OBJECTS_H_
#define ZELKAPP_BRIDGE_COMPONENT_OBJECTS_H_

#include <windows.h>

#include <oaidl.h>
#include <wrl/client.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bridge/class_apartment.h"
#include "common/critical_section_lock.h"
#include "common/thread_annotations.h"

namespace zelkapp {

// Where the objects of a class may be called from, as its registration says.
struct class_threading {
  enum kind_type {
    any_thread,       // "Both", "Free", "Neutral", or no in-process server
    apartment,        // "Apartment"
    single_threaded,  // no threading model (or one this module does not know)
  };
  kind_type kind = any_thread;
  std::wstring server;  // the in-process server's file, for single_threaded
};

// What the registry says of the class (HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32).
class_threading registered_threading(const GUID& clsid);

// Creates an object of the class and stores its IDispatch in *dispatch; runs
// on the thread where the class's objects live.
using create_function = HRESULT (*)(const GUID& clsid, const class_threading& threading,
                                    void** dispatch);
using threading_function = class_threading (*)(const GUID& clsid);

// CoCreateInstance, except for a single-threaded class: its server's class
// object, on the calling thread.
HRESULT create_with_com(const GUID& clsid, const class_threading& threading, void** dispatch);

// An object made apart from the cache's (the main object of start-up).
struct separate_object {
  HRESULT created = E_FAIL;  // the creation's own result
  Microsoft::WRL::ComPtr<IDispatch> object;
  // object is a proxy for the calling thread, and the class's apartment keeps
  // the object itself for as long as the cache lives.
  bool proxy = false;
};

// Every request for a class reaches the same object.
// Locks: lock_ guards the map of per-class entries and is held only to find or
// add an entry, never across a creation; each entry's own lock is held while
// its object is created. A creation that hangs (a server that does not start,
// a component waiting on a dialog) so holds up only the requests for its own
// class, and two first requests for a class still create one object.
// Threads and apartments: the host calls the module on several threads of its
// own (in the multithreaded apartment), and what each class's registration
// promises decides where its objects live:
//  - "Both", "Free" and "Neutral" classes, and classes without an in-process
//    server, accept calls from any thread: the object is created on the thread
//    of the first request (COM initialised there with CoInitialize) and called
//    directly from whichever thread a later request arrives on, in parallel.
//  - "Apartment" classes, and classes registered without a threading model,
//    want their objects called on one thread: each such class gets a
//    single-threaded apartment of its own (class_apartment), its objects are
//    created there and the requests reach them through interfaces marshalled
//    by the global interface table. Calls to one class run one at a time, and
//    never wait for another class. A class without a threading model is made
//    from its server's class object on that thread: COM itself would put it in
//    the process's main apartment, shared with every other such class and with
//    the thread that started the module.
class component_cache {
 public:
  explicit component_cache(create_function create,
                           threading_function threading = registered_threading)
      : create_(create), threading_(threading) {}
  // Releases each object on the thread it lives on.
  ~component_cache();
  component_cache(const component_cache&) = delete;
  component_cache& operator=(const component_cache&) = delete;

  // A counted reference to the class's object, usable on the calling thread,
  // or null when none could be created; only the result 0 counts as a
  // success, and a later request tries again. Every successful call for a
  // class reaches the same object.
  Microsoft::WRL::ComPtr<IDispatch> get(const std::string& clsid) ZELK_EXCLUDES(lock_);

  // A new object of the class, not the cached one, made where the class's
  // objects live; every result that is not negative counts as a success.
  separate_object make_separate(const std::string& clsid) ZELK_EXCLUDES(lock_);

 private:
  // An object where its class's objects live: called directly from any
  // thread (cookie 0), or kept on its apartment's thread, touched only
  // there, and reached from other threads through the global interface
  // table, in which cookie names it.
  struct placed_object {
    Microsoft::WRL::ComPtr<IDispatch> object;
    DWORD cookie = 0;
    // Revokes cookie and lets go of object; on the thread the object lives on.
    void release();
  };

  // Held by value in the map, whose nodes never move and are never removed
  // once added, so an entry stays put while entries for other classes are
  // added.
  struct entry {
    critical_section_lock lock;
    // Made for the class's first creation that needs it.
    std::unique_ptr<class_apartment> apartment ZELK_GUARDED_BY(lock);
    // Empty until a creation succeeds.
    placed_object cached ZELK_GUARDED_BY(lock);
    // Separate objects of a class with an apartment, which the apartment keeps.
    std::vector<placed_object> kept ZELK_GUARDED_BY(lock);
  };

  entry& entry_for(const std::string& clsid) ZELK_EXCLUDES(lock_);
  // The apartment of e's class, made if need be; null if no thread starts.
  class_apartment* apartment_of(entry& e) ZELK_REQUIRES(e.lock);
  // Makes an object of e's class where the class's objects live; the
  // creation's own result.
  HRESULT make_object(entry& e, const GUID& clsid, placed_object& out) ZELK_REQUIRES(e.lock);
  // Lets go of an object that make_object made, on the thread it lives on.
  void let_go(entry& e, placed_object& placed) ZELK_REQUIRES(e.lock);
  // Creates the cached object of e's class; false when none was made.
  bool create_locked(entry& e, const GUID& clsid) ZELK_REQUIRES(e.lock);

  const create_function create_;
  const threading_function threading_;
  critical_section_lock lock_;
  std::map<std::string, entry> entries_ ZELK_GUARDED_BY(lock_);
};

// The process-wide cache, creating with COM.
Microsoft::WRL::ComPtr<IDispatch> get_component_object(const std::string& clsid);
separate_object make_separate_component_object(const std::string& clsid);

}  // namespace zelkapp

#endif  // ZELKAPP_BRIDGE_COMPONENT_OBJECTS_H_
