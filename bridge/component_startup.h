// Start-up of the component, run once by zelkapp_init before the host gets
// the callback table: the catalogue is read from COM.idl, the main component
// object is created, the key-event function handed to it, and its login
// window switched off. main_component holds the main object from then on and
// is only used here.
#ifndef ZELKAPP_BRIDGE_COMPONENT_STARTUP_H_
#define ZELKAPP_BRIDGE_COMPONENT_STARTUP_H_

namespace zelkapp {

// The class of the main component object.
extern const char* const main_class_id;

// Reports on the debug-output channel only; never throws.
void init_component();

// init_component once per process, however often zelkapp_init is called.
void start_module();

}  // namespace zelkapp

#endif  // ZELKAPP_BRIDGE_COMPONENT_STARTUP_H_
