// An in-process COM server that stands in for the certificate component in
// tests. Its objects answer any method that a test has configured, record the
// VARIANTs of every call in the order received, and return what the test asked
// for. Tests drive it through the plain C functions at the end of this file.
// All state is guarded by state_lock, but for the calls that wait until a page
// lets them go (waiting_lock); the events of the held creation are kernel
// objects, safe on any thread.
#include <windows.h>

#include <oaidl.h>
#include <oleauto.h>
#include <olectl.h>

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bridge/testing/threading_model_classes.h"
#include "common/com_object.h"
#include "common/critical_section_lock.h"
#include "common/inproc_registration.h"
#include "common/main_class.h"
#include "common/mutex.h"

namespace {

using zelkapp::auto_lock;

HMODULE this_module = nullptr;

// held: waits while a test holds it, as a server that does not start would.
enum class creation { succeeds, fails, held };

struct class_entry {
  const wchar_t* text;  // as CLSIDFromString reads it
  creation how;
};

// Index 0 is the main class; index 2 is registered but cannot be created;
// index 4 is created only once the test lets its creation go.
const class_entry classes[] = {
    {zelkapp::main_class_braced, creation::succeeds},
    {L"{6B4D3C2E-8F5A-4B7C-AD9E-1F2A3B4C5D6E}", creation::succeeds},
    {L"{7C5E4D3F-9A6B-4C8D-BEAF-2A3B4C5D6E7F}", creation::fails},
    {L"{8D6F5E4A-AB7C-4D9E-8FB0-3B4C5D6E7F80}", creation::succeeds},
    {L"{AF8B7A6C-CD9E-4FB0-A1D2-5D6E7F8091A2}", creation::held},
};
const int class_count = sizeof classes / sizeof classes[0];

struct reply {
  HRESULT hr = S_OK;
  bool fill = false;
  bool echo = false;  // the result is a copy of the last argument received
  VARIANT result;
};

struct call_record {
  int class_index;
  std::wstring method;
  std::vector<VARIANT> args;  // as received: the last argument first
};

struct class_stats {
  long attempts = 0;
  long created = 0;
  long alive = 0;
};

zelkapp::critical_section_lock state_lock;
// DISPID - 1 indexes it; never shrinks.
std::vector<std::wstring> method_names ZELK_GUARDED_BY(state_lock);
std::map<std::wstring, reply> replies ZELK_GUARDED_BY(state_lock);
std::vector<call_record> calls ZELK_GUARDED_BY(state_lock);
std::map<int, class_stats> stats ZELK_GUARDED_BY(state_lock);
DWORD create_delay_ms ZELK_GUARDED_BY(state_lock) = 0;
LONG_PTR key_callback ZELK_GUARDED_BY(state_lock) = 0;

// Manual-reset events: set when a held creation has begun, and when the test
// lets it go. Released unless a test holds it, so no other test waits on it.
HANDLE held_creation_started = nullptr;
HANDLE held_creation_released = nullptr;
// However long a test forgets to let go, the creation ends, as a failure.
const DWORD held_creation_limit_ms = 30000;

// ---- Calls that take their time, and how they overlapped ----
// A method given a delay sleeps that long in every call, before it is
// recorded, without the state lock; each class counts the calls in progress
// at once and the threads its calls ran on.
struct call_overlap {
  long in_progress = 0;
  long most_at_once = 0;
  std::set<DWORD> threads;
};

std::map<std::wstring, DWORD> call_delays ZELK_GUARDED_BY(state_lock);
std::map<int, call_overlap> overlaps ZELK_GUARDED_BY(state_lock);

// Runs at the start of every call of a class's object.
void take_configured_time(int class_index, DISPID id) {
  DWORD delay = 0;
  {
    auto_lock lk(state_lock);
    call_overlap& o = overlaps[class_index];
    o.threads.insert(GetCurrentThreadId());
    if (id >= 1 && static_cast<size_t>(id) <= method_names.size()) {
      const auto found = call_delays.find(method_names[id - 1]);
      if (found != call_delays.end()) delay = found->second;
    }
    if (delay == 0) return;
    ++o.in_progress;
    if (o.in_progress > o.most_at_once) o.most_at_once = o.in_progress;
  }
  Sleep(delay);
  auto_lock lk(state_lock);
  --overlaps[class_index].in_progress;
}

void reset_timing() ZELK_REQUIRES(state_lock) {
  call_delays.clear();
  overlaps.clear();
}

// ---- The classes registered under each threading model ----
using zelkapp::testing::threading_model_class_count;
using zelkapp::testing::threading_model_rows;

const zelkapp::testing::test_class_id& model_class(int k) {
  return threading_model_rows[k / 3].classes[k % 3];
}

creation how_of(int class_index) {
  if (class_index < class_count) return classes[class_index].how;
  const int k = class_index - class_count;
  return k % 3 == zelkapp::testing::held_role ? creation::held : creation::succeeds;
}

static_assert(class_count == zelkapp::testing::first_threading_model_index,
              "the model classes' indexes follow the fixed classes'");
// Methods that pages reach through a host; defined below, in a block of their own.
const DISPID first_page_dispid = 1000;
DISPID page_method_dispid(const wchar_t* name);
HRESULT invoke_page_method(DISPID id, DISPPARAMS* params, VARIANT* result);
void answer_start_up_when_hosted() ZELK_REQUIRES(state_lock);

class test_object : public zelkapp::dispatch_object {
 public:
  explicit test_object(int class_index) : class_index_(class_index) {}
  ~test_object() override {
    auto_lock lk(state_lock);
    --stats[class_index_].alive;
  }

  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    if (count != 1) return E_INVALIDARG;
    const DISPID page_id = page_method_dispid(names[0]);
    if (page_id != DISPID_UNKNOWN) {
      ids[0] = page_id;
      return S_OK;
    }
    auto_lock lk(state_lock);
    answer_start_up_when_hosted();
    if (replies.count(names[0]) == 0) {
      ids[0] = DISPID_UNKNOWN;
      return DISP_E_UNKNOWNNAME;
    }
    for (size_t i = 0; i < method_names.size(); ++i) {
      if (method_names[i] == names[0]) {
        ids[0] = static_cast<DISPID>(i + 1);
        return S_OK;
      }
    }
    method_names.push_back(names[0]);
    ids[0] = static_cast<DISPID>(method_names.size());
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO*, UINT*) override {
    // Outside state_lock: one of them waits until another call lets it go.
    if (id >= first_page_dispid) {
      if (flags != DISPATCH_METHOD || params == nullptr || params->cNamedArgs != 0)
        return E_INVALIDARG;
      return invoke_page_method(id, params, result);
    }
    take_configured_time(class_index_, id);
    auto_lock lk(state_lock);
    if (id < 1 || static_cast<size_t>(id) > method_names.size()) return DISP_E_MEMBERNOTFOUND;
    if (flags != DISPATCH_METHOD || params == nullptr || params->cNamedArgs != 0)
      return E_INVALIDARG;
    const std::wstring& name = method_names[id - 1];
    call_record record{class_index_, name, {}};
    for (UINT i = 0; i < params->cArgs; ++i) {
      VARIANT copy;
      VariantInit(&copy);
      VariantCopy(&copy, &params->rgvarg[i]);
      record.args.push_back(copy);
    }
    if (name == L"SOF_ListenUKey" && params->cArgs == 1 && params->rgvarg[0].vt == VT_I4) {
      key_callback = params->rgvarg[0].lVal;
    }
    calls.push_back(record);
    const auto found = replies.find(name);
    if (found == replies.end()) return DISP_E_MEMBERNOTFOUND;
    if (found->second.fill && result != nullptr) VariantCopy(result, &found->second.result);
    if (found->second.echo && result != nullptr && params->cArgs > 0) {
      VariantCopy(result, &params->rgvarg[0]);
    }
    return found->second.hr;
  }

 private:
  int class_index_;
};

// Makes the objects of one class, as that class's entry says.
struct test_object_maker {
  int class_index;

  HRESULT operator()(IUnknown** object) const {
    DWORD delay;
    {
      auto_lock lk(state_lock);
      ++stats[class_index].attempts;
      delay = create_delay_ms;
    }
    if (delay != 0) Sleep(delay);  // widens the window for racing first requests
    if (how_of(class_index) == creation::held) {
      SetEvent(held_creation_started);
      if (WaitForSingleObject(held_creation_released, held_creation_limit_ms) != WAIT_OBJECT_0) {
        return CO_E_SERVER_START_TIMEOUT;
      }
    }
    if (how_of(class_index) == creation::fails) return E_FAIL;
    *object = new test_object(class_index);
    auto_lock lk(state_lock);
    ++stats[class_index].created;
    ++stats[class_index].alive;
    return S_OK;
  }
};

using test_class_factory = zelkapp::class_factory<test_object_maker>;
test_class_factory factories[class_count] = {test_class_factory({0}), test_class_factory({1}),
                                             test_class_factory({2}), test_class_factory({3}),
                                             test_class_factory({4})};

// The model classes' factories, in the table's order.
template <size_t... K>
std::array<test_class_factory, sizeof...(K)> make_model_factories(std::index_sequence<K...>) {
  return {test_class_factory({class_count + static_cast<int>(K)})...};
}
std::array<test_class_factory, threading_model_class_count> model_factories =
    make_model_factories(std::make_index_sequence<threading_model_class_count>());

struct fire_request {
  std::vector<int> types;
  LONG_PTR callback;
};

// Owns its request: a caller that stops waiting leaves it to the thread.
DWORD WINAPI fire_thread(void* param) {
  const std::unique_ptr<fire_request> request(static_cast<fire_request*>(param));
  auto callback = reinterpret_cast<void(__cdecl*)(int, int)>(request->callback);
  for (int type : request->types) callback(0, type);
  return 0;
}

}  // namespace

// ---- Methods that pages reach through a host --------------------------------
// An end-to-end test drives the component from outside the host's process,
// where the tc_ functions cannot be called: these methods are known to every
// object without a test configuring them (DISPIDs from first_page_dispid) and
// run outside state_lock. With ZELK_TEST_COMPONENT_HOSTED=1 in the host's
// environment the objects also answer the module's start-up calls and
// SOF_GetVersion, so that the host subscribes to key events as with a real
// component. The waiting calls are guarded by waiting_lock.

namespace {

zelkapp::mutex waiting_lock;
zelkapp::wait_condition waiting_changed;
// Raised by every release; a call waits until it changes.
long release_round ZELK_GUARDED_BY(waiting_lock) = 0;
long calls_waiting ZELK_GUARDED_BY(waiting_lock) = 0;
// However long a test forgets to let go, a waiting call ends, as a failure.
const std::chrono::seconds wait_for_release_limit{60};
bool hosted_answers_checked ZELK_GUARDED_BY(state_lock) = false;

void set_long(VARIANT* result, long value) {
  if (result == nullptr) return;
  VariantClear(result);
  result->vt = VT_I4;
  result->lVal = value;
}

// Test_WaitForRelease(tag): returns tag once Test_ReleaseWaiting is called.
HRESULT wait_for_release(DISPPARAMS* params, VARIANT* result) {
  if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
  const auto deadline = std::chrono::steady_clock::now() + wait_for_release_limit;
  bool released = true;
  {
    zelkapp::mutex_lock lk(waiting_lock);
    const long round = release_round;
    ++calls_waiting;
    while (released && release_round == round) {
      released = waiting_changed.wait_until(waiting_lock, deadline) || release_round != round;
    }
    --calls_waiting;
  }
  if (!released) return CO_E_SERVER_START_TIMEOUT;
  if (result != nullptr) VariantCopy(result, &params->rgvarg[0]);
  return S_OK;
}

// Test_ReleaseWaiting(): lets every waiting call go; returns how many waited.
HRESULT release_waiting(DISPPARAMS*, VARIANT* result) {
  long released;
  {
    zelkapp::mutex_lock lk(waiting_lock);
    released = calls_waiting;
    ++release_round;
  }
  waiting_changed.notify_all();
  set_long(result, released);
  return S_OK;
}

// Test_WaitingCalls(): how many calls wait now.
HRESULT waiting_calls(DISPPARAMS*, VARIANT* result) {
  zelkapp::mutex_lock lk(waiting_lock);
  set_long(result, calls_waiting);
  return S_OK;
}

HRESULT hold_creation(DISPPARAMS*, VARIANT* result);
HRESULT release_creation(DISPPARAMS*, VARIANT* result);

// Test_FireKey(type): the subscribed key-event function is called with type on
// a thread of the component's own; returns what tc_fire_key_events answers.
HRESULT fire_key(DISPPARAMS* params, VARIANT* result);

struct page_method {
  const wchar_t* name;
  HRESULT (*run)(DISPPARAMS* params, VARIANT* result);
};

const page_method page_methods[] = {
    {L"Test_WaitForRelease", wait_for_release},  {L"Test_ReleaseWaiting", release_waiting},
    {L"Test_WaitingCalls", waiting_calls},       {L"Test_HoldCreation", hold_creation},
    {L"Test_ReleaseCreation", release_creation}, {L"Test_FireKey", fire_key},
};
const int page_method_count = sizeof page_methods / sizeof page_methods[0];

DISPID page_method_dispid(const wchar_t* name) {
  for (int i = 0; i < page_method_count; ++i) {
    if (lstrcmpW(page_methods[i].name, name) == 0) return first_page_dispid + i;
  }
  return DISPID_UNKNOWN;
}

HRESULT invoke_page_method(DISPID id, DISPPARAMS* params, VARIANT* result) {
  if (id - first_page_dispid >= page_method_count) return DISP_E_MEMBERNOTFOUND;
  return page_methods[id - first_page_dispid].run(params, result);
}

void answer_start_up_when_hosted() {
  if (hosted_answers_checked) return;
  hosted_answers_checked = true;
  char flag[8] = {};
  if (GetEnvironmentVariableA("ZELK_TEST_COMPONENT_HOSTED", flag, sizeof flag) == 0) return;
  if (lstrcmpA(flag, "1") != 0) return;
  for (const wchar_t* method : {L"SOF_ListenUKey", L"SOF_EnableLoginWindow", L"SOF_GetVersion"}) {
    VariantInit(&replies[method].result);
  }
  reply& version = replies[L"SOF_GetVersion"];
  version.fill = true;
  version.result.vt = VT_BSTR;
  version.result.bstrVal = SysAllocString(L"1.0 test component");
}

}  // namespace

// ---- End of the methods that pages reach ------------------------------------

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) {
    this_module = instance;
    held_creation_started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    held_creation_released = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    if (held_creation_started == nullptr || held_creation_released == nullptr) return FALSE;
  }
  return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  for (int i = 0; i < class_count; ++i) {
    CLSID listed;
    if (SUCCEEDED(CLSIDFromString(classes[i].text, &listed)) && IsEqualCLSID(clsid, listed)) {
      return factories[i].QueryInterface(riid, out);
    }
  }
  for (int k = 0; k < threading_model_class_count; ++k) {
    CLSID listed;
    if (SUCCEEDED(CLSIDFromString(model_class(k).braced, &listed)) && IsEqualCLSID(clsid, listed)) {
      return model_factories[k].QueryInterface(riid, out);
    }
  }
  *out = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }
extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  const wchar_t* texts[class_count];
  for (int i = 0; i < class_count; ++i) texts[i] = classes[i].text;
  const HRESULT hr = zelkapp::register_classes(texts, class_count, this_module);
  if (FAILED(hr)) return hr;
  // The model classes, each under its row's threading model.
  for (int k = 0; k < threading_model_class_count; ++k) {
    const wchar_t* text = model_class(k).braced;
    const HRESULT model_hr =
        zelkapp::register_classes(&text, 1, this_module, threading_model_rows[k / 3].registered);
    if (FAILED(model_hr)) return model_hr;
  }
  return S_OK;
}
extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  const wchar_t* texts[class_count];
  for (int i = 0; i < class_count; ++i) texts[i] = classes[i].text;
  zelkapp::unregister_classes(texts, class_count);
  for (int k = 0; k < threading_model_class_count; ++k) {
    const wchar_t* text = model_class(k).braced;
    zelkapp::unregister_classes(&text, 1);
  }
  return S_OK;
}

// The test's side. Method names are known to the objects only once a reply is
// set for them; result == nullptr leaves the caller's result VARIANT untouched.
extern "C" void tc_reset() {
  auto_lock lk(state_lock);
  for (auto& r : replies) VariantClear(&r.second.result);
  replies.clear();
  for (auto& c : calls) {
    for (VARIANT& v : c.args) VariantClear(&v);
  }
  calls.clear();
  create_delay_ms = 0;
  reset_timing();
  SetEvent(held_creation_released);
}

extern "C" void tc_set_reply(const wchar_t* method, HRESULT hr, const VARIANT* result) {
  auto_lock lk(state_lock);
  reply& r = replies[method];
  VariantClear(&r.result);
  VariantInit(&r.result);
  r.hr = hr;
  r.fill = result != nullptr;
  if (result != nullptr) VariantCopy(&r.result, const_cast<VARIANT*>(result));
}

extern "C" void tc_set_echo(const wchar_t* method) {
  auto_lock lk(state_lock);
  reply& r = replies[method];
  VariantClear(&r.result);
  VariantInit(&r.result);
  r.hr = S_OK;
  r.fill = false;
  r.echo = true;
}

extern "C" void tc_remove_method(const wchar_t* method) {
  auto_lock lk(state_lock);
  const auto found = replies.find(method);
  if (found == replies.end()) return;
  VariantClear(&found->second.result);
  replies.erase(found);
}

extern "C" int tc_call_count() {
  auto_lock lk(state_lock);
  return static_cast<int>(calls.size());
}

// Copies call `index` out; returns its argument count, or -1 without such call.
extern "C" int tc_call(int index, int* class_index, wchar_t* method, int method_cap, VARIANT* args,
                       int args_cap) {
  auto_lock lk(state_lock);
  if (index < 0 || static_cast<size_t>(index) >= calls.size()) return -1;
  const call_record& c = calls[index];
  *class_index = c.class_index;
  lstrcpynW(method, c.method.c_str(), method_cap);
  for (int i = 0; i < static_cast<int>(c.args.size()) && i < args_cap; ++i) {
    VariantInit(&args[i]);
    VariantCopy(&args[i], const_cast<VARIANT*>(&c.args[i]));
  }
  return static_cast<int>(c.args.size());
}

extern "C" void tc_class_stats(int class_index, long* attempts, long* created, long* alive) {
  auto_lock lk(state_lock);
  *attempts = stats[class_index].attempts;
  *created = stats[class_index].created;
  *alive = stats[class_index].alive;
}

extern "C" void tc_set_create_delay(int ms) {
  auto_lock lk(state_lock);
  create_delay_ms = static_cast<DWORD>(ms);
}

// The next creation of the held class waits until tc_release_creation (or
// tc_reset) lets it go.
extern "C" void tc_hold_creation() {
  ResetEvent(held_creation_started);
  ResetEvent(held_creation_released);
}

// TRUE once a creation of the held class has begun, within ms.
extern "C" BOOL tc_wait_creation_started(int ms) {
  return WaitForSingleObject(held_creation_started, static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
}

extern "C" void tc_release_creation() { SetEvent(held_creation_released); }

extern "C" LONG_PTR tc_key_callback() {
  auto_lock lk(state_lock);
  return key_callback;
}

// Calls the subscribed key-event function once per type, in order, on a
// thread of the component's own, and waits until it is done, 30 s at most.
// Answers as fire_result counts: 0 without a subscription, 1 when done, 2 when
// the calls had not returned in time.
extern "C" int tc_fire_key_events(const int* types, int count) {
  auto request = std::make_unique<fire_request>();
  {
    auto_lock lk(state_lock);
    request->callback = key_callback;
  }
  if (request->callback == 0) return 0;
  request->types.assign(types, types + count);
  HANDLE thread = CreateThread(nullptr, 0, fire_thread, request.get(), 0, nullptr);
  if (thread == nullptr) return 2;
  request.release();  // the thread's now
  const DWORD waited = WaitForSingleObject(thread, 30000);
  CloseHandle(thread);
  return waited == WAIT_OBJECT_0 ? 1 : 2;
}

// ---- Calls that take their time ----
// Every later call of the method (one with a reply set) sleeps ms first.
extern "C" void tc_set_call_delay(const wchar_t* method, int ms) {
  auto_lock lk(state_lock);
  call_delays[method] = static_cast<DWORD>(ms);
}

// The most calls of the class's objects that were in progress at once among
// those with a delay, and how many threads its calls ran on, since tc_reset.
extern "C" void tc_call_overlap(int class_index, long* most_at_once, long* threads) {
  auto_lock lk(state_lock);
  const call_overlap& o = overlaps[class_index];
  *most_at_once = o.most_at_once;
  *threads = static_cast<long>(o.threads.size());
}
// The page-side forms of the creation hold and of firing key events (above).
namespace {

HRESULT hold_creation(DISPPARAMS*, VARIANT* result) {
  tc_hold_creation();
  set_long(result, 1);
  return S_OK;
}

HRESULT release_creation(DISPPARAMS*, VARIANT* result) {
  tc_release_creation();
  set_long(result, 1);
  return S_OK;
}

HRESULT fire_key(DISPPARAMS* params, VARIANT* result) {
  if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
  VARIANT type;
  VariantInit(&type);
  if (FAILED(VariantChangeType(&type, &params->rgvarg[0], 0, VT_I4))) return DISP_E_TYPEMISMATCH;
  const int types[] = {static_cast<int>(type.lVal)};
  set_long(result, tc_fire_key_events(types, 1));
  return S_OK;
}

}  // namespace
