#include "bridge/component_objects.h"

#include <objbase.h>

#include <utility>

#include "bridge/clsid.h"
#include "common/no_destructor.h"
#include "common/win32_handles.h"

namespace zelkapp {
namespace {

using Microsoft::WRL::ComPtr;

std::wstring string_value(HKEY key, const wchar_t* name) {
  // RRF_RT_REG_SZ takes REG_EXPAND_SZ too, expanded.
  const DWORD flags = RRF_RT_REG_SZ;
  DWORD size = 0;
  if (RegGetValueW(key, nullptr, name, flags, nullptr, nullptr, &size) != ERROR_SUCCESS) {
    return std::wstring();
  }
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegGetValueW(key, nullptr, name, flags, nullptr, &value[0], &size) != ERROR_SUCCESS) {
    return std::wstring();
  }
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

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

ComPtr<IGlobalInterfaceTable> global_table() {
  ComPtr<IGlobalInterfaceTable> table;
  CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                   IID_IGlobalInterfaceTable, reinterpret_cast<void**>(table.GetAddressOf()));
  return table;
}

// A thread the host started without COM joins the apartment CoInitialize
// gives it, as the thread of a creation does; one that has an apartment
// (the host's workers are in the multithreaded one) keeps it.
void enter_com() {
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  if (CoGetApartmentType(&type, &qualifier) == CO_E_NOTINITIALIZED) CoInitialize(nullptr);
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
  const std::wstring model = string_value(k.get(), L"ThreadingModel");
  for (const wchar_t* any : {L"Both", L"Free", L"Neutral"}) {
    if (_wcsicmp(model.c_str(), any) == 0) return found;
  }
  if (_wcsicmp(model.c_str(), L"Apartment") == 0) {
    found.kind = class_threading::apartment;
    return found;
  }
  found.kind = class_threading::single_threaded;
  found.server = string_value(k.get(), nullptr);
  return found;
}

HRESULT create_with_com(const GUID& clsid, const class_threading& threading, void** dispatch) {
  if (threading.kind == class_threading::single_threaded) {
    return create_from_server(clsid, threading.server, dispatch);
  }
  return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, dispatch);
}

component_cache::~component_cache() {
  auto_lock lk(lock_);
  for (auto& item : entries_) {
    entry& e = item.second;
    auto_lock entry_lock(e.lock);
    if (!e.apartment) continue;  // a direct object goes with the map
    ComPtr<IDispatch> object = std::move(e.object);
    std::vector<ComPtr<IDispatch>> kept = std::move(e.kept);
    const DWORD cookie = e.cookie;
    e.cookie = 0;
    e.apartment->run([&] {
      if (cookie != 0) {
        const ComPtr<IGlobalInterfaceTable> table = global_table();
        if (table) table->RevokeInterfaceFromGlobal(cookie);
      }
      object.Reset();
      kept.clear();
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

bool component_cache::create_locked(entry& e, const GUID& clsid) {
  CoInitialize(nullptr);
  const class_threading threading = threading_(clsid);
  const create_function create = create_;
  ComPtr<IDispatch> created;
  if (threading.kind == class_threading::any_thread) {
    const HRESULT hr = create(clsid, threading, reinterpret_cast<void**>(created.GetAddressOf()));
    // A positive success code is no success here; whatever the call stored is
    // given back at once (created's destructor), and the next request tries
    // again.
    if (hr != S_OK || !created) return false;
    e.object = std::move(created);
    return true;
  }
  class_apartment* apartment = apartment_of(e);
  if (apartment == nullptr) return false;
  DWORD cookie = 0;
  apartment->run([&] {
    const HRESULT hr = create(clsid, threading, reinterpret_cast<void**>(created.GetAddressOf()));
    const ComPtr<IGlobalInterfaceTable> table =
        hr == S_OK && created ? global_table() : ComPtr<IGlobalInterfaceTable>();
    if (!table || FAILED(table->RegisterInterfaceInGlobal(created.Get(), IID_IDispatch, &cookie))) {
      created.Reset();  // on the thread it lives on
    }
  });
  if (!created) return false;
  // Moved, not copied: its reference counts are the apartment's business.
  e.object = std::move(created);
  e.cookie = cookie;
  return true;
}

ComPtr<IDispatch> component_cache::get(const std::string& clsid) {
  entry& e = entry_for(clsid);
  DWORD cookie = 0;
  {
    // Requests for this class wait here while one of them creates the
    // object; requests for other classes never do.
    auto_lock lk(e.lock);
    if (!e.object && !create_locked(e, parse_clsid(clsid))) return nullptr;
    if (e.cookie == 0) return e.object;
    cookie = e.cookie;
  }
  // Outside the lock: unmarshalling may wait for the apartment, which may be
  // busy with another request's call.
  enter_com();
  const ComPtr<IGlobalInterfaceTable> table = global_table();
  ComPtr<IDispatch> reached;
  if (!table || FAILED(table->GetInterfaceFromGlobal(
                    cookie, IID_IDispatch, reinterpret_cast<void**>(reached.GetAddressOf())))) {
    return nullptr;
  }
  return reached;
}

separate_object component_cache::make_separate(const std::string& clsid) {
  entry& e = entry_for(clsid);
  auto_lock lk(e.lock);
  separate_object made;
  const GUID Clsid = parse_clsid(clsid);
  const class_threading threading = threading_(Clsid);
  const create_function create = create_;
  if (threading.kind == class_threading::any_thread) {
    made.created = create(Clsid, threading, reinterpret_cast<void**>(made.object.GetAddressOf()));
    return made;
  }
  class_apartment* apartment = apartment_of(e);
  if (apartment == nullptr) return made;
  e.kept.reserve(e.kept.size() + 1);  // nothing below throws with the object made
  ComPtr<IDispatch> created;
  ComPtr<IStream> stream;
  HRESULT hr = E_FAIL;
  apartment->run([&] {
    hr = create(Clsid, threading, reinterpret_cast<void**>(created.GetAddressOf()));
    if (SUCCEEDED(hr) && created) {
      const HRESULT marshalled =
          CoMarshalInterThreadInterfaceInStream(IID_IDispatch, created.Get(), &stream);
      if (FAILED(marshalled)) hr = marshalled;
    }
    if (FAILED(hr)) created.Reset();
  });
  made.created = hr;
  if (!created) return made;
  e.kept.push_back(std::move(created));
  made.proxy = true;
  const HRESULT unmarshalled = CoGetInterfaceAndReleaseStream(
      stream.Detach(), IID_IDispatch, reinterpret_cast<void**>(made.object.GetAddressOf()));
  if (FAILED(unmarshalled)) made.created = unmarshalled;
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
