// Job: the tests' handle on the test component: registers it for the current
// user with regsvr32, and reaches its control functions in the same loaded DLL
// that COM creates the objects from.
// Owner: the DLL keeps the component's state.
// Threads: any; the component locks its own state.
#ifndef ZELKAPP_BRIDGE_TESTING_TEST_COMPONENT_CONTROL_H_
#define ZELKAPP_BRIDGE_TESTING_TEST_COMPONENT_CONTROL_H_

#include <windows.h>

#include <oaidl.h>

#include <string>
#include <vector>

namespace zelkapp {
namespace testing {

// Class identifier texts of the test component's classes, as COM.idl writes them.
extern const char* const main_class;  // the module's main class
extern const char* const second_class;
extern const char* const failing_class;  // registered; every creation fails
extern const char* const race_class;     // for racing first requests only
extern const char* const held_class;     // created once a test lets its creation go
extern const char* const unknown_class;  // registered by nobody

enum class_index {
  main_index = 0,
  second_index = 1,
  failing_index = 2,
  race_index = 3,
  held_index = 4
};

struct received_call {
  int class_index;
  std::wstring method;
  std::vector<VARIANT> args;  // as received, last argument first; cleared by the destructor
  received_call() = default;
  received_call(const received_call&) = delete;
  received_call(received_call&&) = default;
  ~received_call();
};

struct class_counts {
  long attempts, created, alive;
};

struct call_overlap {
  long most_at_once, threads;
};

// What firing key events came to; the values are tc_fire_key_events' answers.
enum class fire_result {
  no_subscription = 0,
  fired = 1,    // every call of the subscribed function returned
  not_done = 2  // the calls had not returned within 30 s
};

class test_component {
 public:
  // Registers (once per process) and loads the component; throws on failure.
  static void ensure_registered();
  // Registers once more, after a test took a registration away.
  static void register_again();
  static void reset();
  // The method is known to the objects from now on and answers with hr and
  // result; a null result leaves the caller's VARIANT as it was.
  static void set_reply(const std::wstring& method, HRESULT hr, const VARIANT* result);
  static void set_text_reply(const std::wstring& method, const std::wstring& text);
  // The method answers with its last argument, as it received it.
  static void set_echo_reply(const std::wstring& method);
  static void remove_method(const std::wstring& method);
  static std::vector<received_call> calls();
  static class_counts counts(int index);  // a class_index, or a model class's
  static void set_create_delay(int ms);
  // The next creation of the held class waits, for 30 s at most, until
  // release_creation or reset; without hold_creation it does not wait.
  static void hold_creation();
  // True once a creation of the held class has begun, within ms.
  static bool wait_creation_started(int ms);
  static void release_creation();
  static LONG_PTR key_callback();
  static fire_result fire_key_events(const std::vector<int>& types);

  // ---- Calls that take their time (see threading_model_classes.h) ----
  // Every later call of the method sleeps ms first; reset ends that.
  static void set_call_delay(const std::wstring& method, int ms);
  // Since reset: the most calls with a delay that were in progress at once on
  // the class's objects, and how many threads the class's calls ran on.
  static call_overlap overlap(int index);
  // Registers the main class again, under the threading model given (null:
  // none); register_again gives it back its usual one.
  static void register_main_class_as(const wchar_t* model);
};

}  // namespace testing
}  // namespace zelkapp

#endif  // ZELKAPP_BRIDGE_TESTING_TEST_COMPONENT_CONTROL_H_
