// Owns one BSTR and frees it when it goes out of scope. Not copyable: a BSTR
// has exactly one owner, and release() hands ownership on.
#ifndef ZELKAPP_BRIDGE_UNIQUE_BSTR_H_
#define ZELKAPP_BRIDGE_UNIQUE_BSTR_H_

#include <windows.h>
#include <oleauto.h>

namespace zelkapp {

class unique_bstr {
 public:
  unique_bstr() = default;
  explicit unique_bstr(BSTR value) : value_(value) {}
  ~unique_bstr() { SysFreeString(value_); }
  unique_bstr(const unique_bstr&) = delete;
  unique_bstr& operator=(const unique_bstr&) = delete;

  BSTR get() const { return value_; }
  BSTR release() {
    BSTR v = value_;
    value_ = nullptr;
    return v;
  }

 private:
  BSTR value_ = nullptr;
};

}  // namespace zelkapp

#endif  // ZELKAPP_BRIDGE_UNIQUE_BSTR_H_
