// Job: a thread of its own for the objects of one component class whose server
// wants them called on one thread (threading model "Apartment", or none).
// Owner: the component cache's entry for the class.
// Threads: run and the destructor on any thread but the apartment's own; tasks
// and the calls COM delivers on the apartment's thread. No lock: the thread's
// identifier is set before the constructor returns and never changes.
#ifndef ZELKAPP_BRIDGE_CLASS_APARTMENT_H_
#define ZELKAPP_BRIDGE_CLASS_APARTMENT_H_

#include <windows.h>

#include <functional>

#include "common/win32_handles.h"

namespace zelkapp {

// A single-threaded apartment with a message loop, started for the class's
// first creation and kept as long as its owner. COM delivers the calls that
// other threads make through marshalled interfaces to this loop, so calls to
// the class's objects run one at a time, and wait for no other class. Tasks (a
// creation, a release) are posted to the loop and run there, in order,
// between calls.
class class_apartment {
 public:
  // Starts the thread and waits until its loop takes tasks; started() says
  // whether that worked.
  class_apartment();
  // Ends the loop and waits for the thread: whatever lives in the apartment
  // must have been released by a task before.
  ~class_apartment();
  class_apartment(const class_apartment&) = delete;
  class_apartment& operator=(const class_apartment&) = delete;

  bool started() const { return thread_id_ != 0; }

  // Runs task on the apartment's thread and waits until it has run, however
  // long that takes (a creation that hangs holds up its own class only). A
  // caller in a single-threaded apartment goes on serving its own calls
  // meanwhile. False when the task could not be handed over.
  bool run(const std::function<void()>& task);

 private:
  static DWORD WINAPI loop(void* ready_event);

  unique_win32_handle thread_;
  DWORD thread_id_ = 0;
};

}  // namespace zelkapp

#endif  // ZELKAPP_BRIDGE_CLASS_APARTMENT_H_
