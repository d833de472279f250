// A counted reference to a component object's IDispatch: it holds at most one
// reference and gives it back when destroyed. Not copyable; the object cache
// owns the ones it keeps for the life of the process.
#ifndef ZELKAPP_BRIDGE_DISPATCH_REF_H_
#define ZELKAPP_BRIDGE_DISPATCH_REF_H_

#include <windows.h>
#include <oaidl.h>

namespace zelkapp {

class dispatch_ref {
 public:
  dispatch_ref() = default;
  ~dispatch_ref() { reset(); }
  dispatch_ref(const dispatch_ref&) = delete;
  dispatch_ref& operator=(const dispatch_ref&) = delete;

  IDispatch* get() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }

  // For out-parameters: releases what is held and gives the slot to fill.
  void** put() {
    reset();
    return reinterpret_cast<void**>(&value_);
  }

  void reset() {
    if (value_ != nullptr) {
      IDispatch* v = value_;
      value_ = nullptr;
      v->Release();
    }
  }

 private:
  IDispatch* value_ = nullptr;
};

}  // namespace zelkapp

#endif  // ZELKAPP_BRIDGE_DISPATCH_REF_H_
