// Owning VARIANTs: one value, or the argument block of one call. Each starts
// zeroed, so a VARIANT that a component never filled reads as empty and false,
// and each is cleared on every path out of its scope. Not copyable.
#ifndef ZELKAPP_BRIDGE_UNIQUE_VARIANT_H_
#define ZELKAPP_BRIDGE_UNIQUE_VARIANT_H_

#include <windows.h>
#include <oleauto.h>

#include <cstring>
#include <vector>

namespace zelkapp {

class unique_variant {
 public:
  unique_variant() { std::memset(&value_, 0, sizeof value_); }
  ~unique_variant() { VariantClear(&value_); }
  unique_variant(const unique_variant&) = delete;
  unique_variant& operator=(const unique_variant&) = delete;

  VARIANT* get() { return &value_; }
  const VARIANT& operator*() const { return value_; }

 private:
  VARIANT value_;
};

class variant_array {
 public:
  explicit variant_array(std::size_t n) : values_(n) {
    if (n != 0) std::memset(values_.data(), 0, n * sizeof(VARIANT));
  }
  ~variant_array() {
    for (VARIANT& v : values_) VariantClear(&v);
  }
  variant_array(const variant_array&) = delete;
  variant_array& operator=(const variant_array&) = delete;

  VARIANT* data() { return values_.empty() ? nullptr : values_.data(); }
  VARIANT& operator[](std::size_t i) { return values_[i]; }
  std::size_t size() const { return values_.size(); }

 private:
  std::vector<VARIANT> values_;
};

}  // namespace zelkapp

#endif  // ZELKAPP_BRIDGE_UNIQUE_VARIANT_H_
