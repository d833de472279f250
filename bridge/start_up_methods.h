// Job: the component's methods that start-up calls on the module's own behalf,
// which requests never reach.
// Owner: constants only.
// Threads: any; no state, no lock.
#ifndef ZELKAPP_BRIDGE_START_UP_METHODS_H_
#define ZELKAPP_BRIDGE_START_UP_METHODS_H_

#include <string>

namespace zelkapp {

inline constexpr char listen_ukey_method[] = "SOF_ListenUKey";
inline constexpr char enable_login_window_method[] = "SOF_EnableLoginWindow";

// True for the names that requests never call. They belong to the module
// alone, whatever COM.idl lists: a page that could call the key-event
// subscription would choose the code address the component jumps to on the
// next key event, and end the module's own subscription; one that could call
// the login-window switch would switch the window back on.
inline bool is_start_up_method(const std::string& name) {
  return name == listen_ukey_method || name == enable_login_window_method;
}

}  // namespace zelkapp

#endif  // ZELKAPP_BRIDGE_START_UP_METHODS_H_
