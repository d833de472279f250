// Start-up of the component bridge, run by zelkapp_init before the host has
// the callback table: it reads the catalogue from COM.idl in the process's
// current directory into func_catalogue. Only the first call does anything,
// so the catalogue is read once per process and then only read.
#ifndef ZELKAPP_BRIDGE_STARTUP_H_
#define ZELKAPP_BRIDGE_STARTUP_H_

namespace zelkapp {

void init_component();

}  // namespace zelkapp

#endif  // ZELKAPP_BRIDGE_STARTUP_H_
