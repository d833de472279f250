// Job: start-up of the component, run once by zelkapp_init before the host gets
// the callback table.
// Owner: the main component object is kept for the life of the process.
// Threads: the host thread that calls zelkapp_init, before any callback.
#ifndef ZELKAPP_BRIDGE_COMPONENT_STARTUP_H_
#define ZELKAPP_BRIDGE_COMPONENT_STARTUP_H_

#include "common/main_class.h"  // the class of the main component object

namespace zelkapp {

// What the component calls on a key event, from a thread of its own: type 1 a
// key inserted, 2 a key removed. The component calls it as cdecl, the
// compilers' default here, so a function of another convention does not
// convert to this type.
using key_event_function = void (*)(int value, int type);

// Builds the catalogue from COM.idl, creates the main component object, hands
// it key_event and switches its login window off. The main object is made
// where its class's objects live (component_objects.h): for a class that wants
// one thread, in the class's own apartment, and start-up calls it there
// through a marshalled interface. Reports on the debug-output channel only;
// never throws.
void init_component(key_event_function key_event);

// init_component once per process, however often zelkapp_init is called: the
// first call's key_event is the one the component keeps.
void start_module(key_event_function key_event);

}  // namespace zelkapp

#endif  // ZELKAPP_BRIDGE_COMPONENT_STARTUP_H_
