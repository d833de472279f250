// Job: the test component's classes registered under each threading model, three per model, in
// one table that the component serves and registers them from and tests name them from.
// Owner: none; constants only.
// Threads: any; no state, no lock.
#ifndef ZELKAPP_BRIDGE_TESTING_THREADING_MODEL_CLASSES_H_
#define ZELKAPP_BRIDGE_TESTING_THREADING_MODEL_CLASSES_H_

// The identifier as COM.idl writes it, and braced as the registry does.
#define ZELKAPP_TEST_CLASS(id) \
  { id, L"{" id L"}" }

namespace zelkapp {
namespace testing {

struct test_class_id {
  const char* text;
  const wchar_t* braced;
};

struct threading_model_row {
  const char* name;           // as test and method names spell it
  const wchar_t* registered;  // the ThreadingModel value; null: none
  bool one_call_at_a_time;    // calls to one object of the class never overlap
  test_class_id classes[3];   // by threading_role
};

enum threading_role { timed_role = 0, other_role = 1, held_role = 2 };

// Each row's three classes: one whose calls tests time and watch for overlap, one more, and one
// whose creation a test can hold. The catalogue bridge/testdata/threading_models.idl lists their
// methods as <name>_Wait, <name>_Other and <name>_Held.
inline constexpr threading_model_row threading_model_rows[] = {
    {"Apartment",
     L"Apartment",
     true,
     {ZELKAPP_TEST_CLASS("C8BE4775-E634-4938-BB27-DCC1D9BBCF38"),
      ZELKAPP_TEST_CLASS("8A941AA4-5431-44D1-96B4-47698484D126"),
      ZELKAPP_TEST_CLASS("B785AF04-0313-477F-BDD2-C609CBF7C7B9")}},
    {"None",
     nullptr,
     true,
     {ZELKAPP_TEST_CLASS("77BEE319-5A49-492A-9AB6-F37AAA7B75AD"),
      ZELKAPP_TEST_CLASS("A57CBC9D-C68A-4328-8BE3-0978B156A966"),
      ZELKAPP_TEST_CLASS("A22CF877-266C-4B81-8464-2DC097F74576")}},
    {"Both",
     L"Both",
     false,
     {ZELKAPP_TEST_CLASS("828221C9-E1B2-4D32-934F-2624E09F9659"),
      ZELKAPP_TEST_CLASS("8547FC3E-18E8-49C2-86E9-D45072846201"),
      ZELKAPP_TEST_CLASS("6F144693-8C36-4503-9001-694B33F48F7D")}},
    {"Free",
     L"Free",
     false,
     {ZELKAPP_TEST_CLASS("6AAA7344-B5F9-4077-A26B-284EE68DA9AA"),
      ZELKAPP_TEST_CLASS("8C7A780B-45B4-4037-AAD7-4A70FE1B8DAB"),
      ZELKAPP_TEST_CLASS("1C2A86AE-72AB-46B6-9ADE-79707F24897C")}},
};
inline constexpr int threading_model_count = 4;
inline constexpr int threading_model_class_count = threading_model_count * 3;

// Class indexes as the component's calls and counts give them: after its five
// fixed classes, row by row.
inline constexpr int first_threading_model_index = 5;
inline constexpr int threading_model_class_index(int row, threading_role role) {
  return first_threading_model_index + row * 3 + role;
}

}  // namespace testing
}  // namespace zelkapp

#endif  // ZELKAPP_BRIDGE_TESTING_THREADING_MODEL_CLASSES_H_
