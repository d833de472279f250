// Job: the COM plumbing the in-process demo and test components share: an
// automation object's IUnknown and the IDispatch methods neither implements,
// and a class factory that lives as long as the DLL. Windows only.
// Owner: each object owns its reference count; a factory holds no state.
// Threads: any; reference counts change by interlocked operations, no lock.
#ifndef ZELKAPP_COMMON_COM_OBJECT_H_
#define ZELKAPP_COMMON_COM_OBJECT_H_

#include <windows.h>

#include <oaidl.h>

namespace zelkapp {

// An IDispatch without type information. It is created with one reference
// and deletes itself when the last one goes; the derived class names and
// invokes its methods.
class dispatch_object : public IDispatch {
 public:
  dispatch_object(const dispatch_object&) = delete;
  dispatch_object& operator=(const dispatch_object&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }

 protected:
  dispatch_object() = default;
  virtual ~dispatch_object() = default;

 private:
  LONG refs_ = 1;
};

// A class factory with static lifetime (its reference count is not kept).
// create is called as HRESULT create(IUnknown** object): on success it has
// made a new object holding one reference, which the factory hands on as the
// interface asked for; a failure is the caller's answer.
template <class Create>
class class_factory : public IClassFactory {
 public:
  explicit class_factory(Create create) : create_(create) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    IUnknown* object = nullptr;
    const HRESULT created = create_(&object);
    if (FAILED(created)) return created;
    const HRESULT hr = object->QueryInterface(riid, out);
    object->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  Create create_;
};

}  // namespace zelkapp

#endif  // ZELKAPP_COMMON_COM_OBJECT_H_
