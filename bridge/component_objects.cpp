#include "bridge/component_objects.h"

#include <objbase.h>

#include <utility>

#include "bridge/clsid.h"
#include "common/no_destructor.h"
#include "common/registry_text.h"
#include "common/win32_handles.h"

namespace zelkapp {
namespace {

using Microsoft::WRL::ComPtr;

// The server's class object, as COM would ask it, but on the calling thread.
HRESULT create_from_server(const GUID& clsid, const std::wstring& server, void** dispatch) {
  // Never freed: the server's objects live as long as the process may, and
  // nothing tells when the server could go.
  const HMODULE module = LoadLibraryExW(server.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  using get_class_object_function = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  const auto get_class_object = reinterpret_cast<get_class_object_function>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  if (get_class_object == nullptr) return CO_E_ERRORINDLL;
  ComPtr<IClassFactory> factory;
  const HRESULT got =
      get_class_object(clsid, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf()));
  if (FAILED(got)) return got;
  if (!factory) return E_NOINTERFACE;
  return factory->CreateInstance(nullptr, IID_IDispatch, dispatch);
}

// The process's one global interface table, asked for once: any apartment
// may use it, and it lives as long as COM does.
IGlobalInterfaceTable* global_table() {
  static const no_destructor<ComPtr<IGlobalInterfaceTable>> table([] {
    ComPtr<IGlobalInterfaceTable> t;
    CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                     IID_IGlobalInterfaceTable, reinterpret_cast<void**>(t.GetAddressOf()));
    return t;
  }());
  return table->Get();
}

// A thread the host started without COM joins the apartment CoInitialize
// gives it, as the thread of a creation does; one that has an apartment
// (the host's workers are in the multithreaded one) keeps it.
void enter_com() {
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  if (CoGetApartmentType(&type, &qualifier) == CO_E_NOTINITIALIZED) CoInitialize(nullptr);
}

// The object of an apartment that cookie names, as the calling thread may
// call it.
HRESULT reach(DWORD cookie, ComPtr<IDispatch>& out) {
  enter_com();
  IGlobalInterfaceTable* const table = global_table();
  if (table == nullptr) return E_NOINTERFACE;
  return table->GetInterfaceFromGlobal(cookie, IID_IDispatch,
                                       reinterpret_cast<void**>(out.ReleaseAndGetAddressOf()));
}

}  // namespace

class_threading registered_threading(const GUID& clsid) {
  class_threading found;
  wchar_t text[40];
  if (StringFromGUID2(clsid, text, 40) == 0) return found;
  const std::wstring key = std::wstring(L"CLSID\\") + text + L"\\InprocServer32";
  unique_hkey k;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, k.put()) != ERROR_SUCCESS) {
    return found;  // no in-process server: COM makes the object wherever it serves it
  }
  const std::wstring model = registry_text(k.get(), nullptr, L"ThreadingModel");
  for (const wchar_t* any : {L"Both", L"Free", L"Neutral"}) {
    if (_wcsicmp(model.c_str(), any) == 0) return found;
  }
  if (_wcsicmp(model.c_str(), L"Apartment") == 0) {
    found.kind = class_threading::apartment;
    return found;
  }
  found.kind = class_threading::single_threaded;
  found.server = registry_text(k.get(), nullptr, nullptr);
  return found;
}

HRESULT create_with_com(const GUID& clsid, const class_threading& threading, void** dispatch) {
  if (threading.kind == class_threading::single_threaded) {
    return create_from_server(clsid, threading.server, dispatch);
  }
  return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, dispatch);
}

void component_cache::placed_object::release() {
  if (cookie != 0) {
    IGlobalInterfaceTable* const table = global_table();
    if (table != nullptr) table->RevokeInterfaceFromGlobal(cookie);
    cookie = 0;
  }
  object.Reset();
}

component_cache::~component_cache() {
  auto_lock lk(lock_);
  for (auto& item : entries_) {
    entry& e = item.second;
    auto_lock entry_lock(e.lock);
    if (!e.apartment) continue;  // a direct object goes with the map
    placed_object cached = std::move(e.cached);
    std::vector<placed_object> kept = std::move(e.kept);
    e.apartment->run([&] {
      cached.release();
      for (placed_object& k : kept) k.release();
    });
    e.apartment.reset();
  }
}

component_cache::entry& component_cache::entry_for(const std::string& clsid) {
  auto_lock lk(lock_);
  // Built in place, and only for a class not seen before: an entry holds a
  // lock, which neither copies nor moves, and costs a system call to make.
  return entries_.try_emplace(clsid).first->second;
}

class_apartment* component_cache::apartment_of(entry& e) {
  if (!e.apartment) e.apartment = std::make_unique<class_apartment>();
  return e.apartment->started() ? e.apartment.get() : nullptr;
}

HRESULT component_cache::make_object(entry& e, const GUID& clsid, placed_object& out) {
  const class_threading threading = threading_(clsid);
  const create_function create = create_;
  void** const into = reinterpret_cast<void**>(out.object.ReleaseAndGetAddressOf());
  if (threading.kind == class_threading::any_thread) return create(clsid, threading, into);
  class_apartment* const apartment = apartment_of(e);
  if (apartment == nullptr) return E_FAIL;
  HRESULT hr = E_FAIL;
  apartment->run([&] {
    hr = create(clsid, threading, into);
    if (SUCCEEDED(hr) && out.object) {
      IGlobalInterfaceTable* const table = global_table();
      const HRESULT registered =
          table == nullptr
              ? E_NOINTERFACE
              : table->RegisterInterfaceInGlobal(out.object.Get(), IID_IDispatch, &out.cookie);
      if (FAILED(registered)) hr = registered;
    }
    if (FAILED(hr)) out.release();
  });
  return hr;
}

void component_cache::let_go(entry& e, placed_object& placed) {
  if (placed.cookie == 0) {
    placed.object.Reset();
  } else {
    e.apartment->run([&] { placed.release(); });
  }
}

bool component_cache::create_locked(entry& e, const GUID& clsid) {
  CoInitialize(nullptr);
  placed_object made;
  const HRESULT hr = make_object(e, clsid, made);
  // A positive success code is no success here; whatever the call made is
  // given back at once, and the next request tries again.
  if (hr != S_OK || !made.object) {
    let_go(e, made);
    return false;
  }
  e.cached = std::move(made);
  return true;
}

ComPtr<IDispatch> component_cache::get(const std::string& clsid) {
  entry& e = entry_for(clsid);
  DWORD cookie = 0;
  {
    // Requests for this class wait here while one of them creates the
    // object; requests for other classes never do.
    auto_lock lk(e.lock);
    if (!e.cached.object && !create_locked(e, parse_clsid(clsid))) return nullptr;
    if (e.cached.cookie == 0) return e.cached.object;
    cookie = e.cached.cookie;
  }
  // Outside the lock: unmarshalling may wait for the apartment, which may be
  // busy with another request's call.
  ComPtr<IDispatch> reached;
  if (FAILED(reach(cookie, reached))) return nullptr;
  return reached;
}

separate_object component_cache::make_separate(const std::string& clsid) {
  entry& e = entry_for(clsid);
  auto_lock lk(e.lock);
  e.kept.reserve(e.kept.size() + 1);  // nothing below throws with the object made
  separate_object made;
  placed_object placed;
  made.created = make_object(e, parse_clsid(clsid), placed);
  if (placed.cookie == 0) {
    made.object = std::move(placed.object);
    return made;
  }
  const DWORD cookie = placed.cookie;
  e.kept.push_back(std::move(placed));
  made.proxy = true;
  const HRESULT reached = reach(cookie, made.object);
  if (FAILED(reached)) made.created = reached;
  return made;
}

namespace {

component_cache& component_objects() {
  // Never destroyed: its destructor would release components from the
  // loader's lock while the host unloads the module.
  static no_destructor<component_cache> objects(create_with_com);
  return *objects;
}

}  // namespace

ComPtr<IDispatch> get_component_object(const std::string& clsid) {
  return component_objects().get(clsid);
}

separate_object make_separate_component_object(const std::string& clsid) {
  return component_objects().make_separate(clsid);
}

}  // namespace zelkapp
