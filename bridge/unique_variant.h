// Job: owning VARIANTs: one value, or the argument block of one call.
// Owner: whoever holds the value; movable, not copyable (a VARIANT's BSTR or
// interface has one owner).
// Threads: one at a time; no lock.
#ifndef ZELKAPP_BRIDGE_UNIQUE_VARIANT_H_
#define ZELKAPP_BRIDGE_UNIQUE_VARIANT_H_

#include <windows.h>

#include <oleauto.h>

#include <cstddef>
#include <utility>
#include <vector>

namespace zelkapp {

// Starts empty (VariantInit), so a VARIANT that a component never filled reads
// as empty and false, and is cleared on every path out of its scope.
class unique_variant {
 public:
  unique_variant() { VariantInit(&value_); }
  ~unique_variant() { VariantClear(&value_); }
  // The moved-from value is left empty, not cleared: its contents moved on.
  unique_variant(unique_variant&& other) noexcept : value_(other.value_) {
    VariantInit(&other.value_);
  }
  unique_variant& operator=(unique_variant&& other) noexcept {
    if (this != &other) {
      VariantClear(&value_);
      value_ = other.value_;
      VariantInit(&other.value_);
    }
    return *this;
  }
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
    for (VARIANT& v : values_) VariantInit(&v);
  }
  ~variant_array() { clear(); }
  variant_array(variant_array&& other) noexcept : values_(std::move(other.values_)) {
    other.values_.clear();
  }
  variant_array& operator=(variant_array&& other) noexcept {
    if (this != &other) {
      clear();
      values_.swap(other.values_);
    }
    return *this;
  }
  variant_array(const variant_array&) = delete;
  variant_array& operator=(const variant_array&) = delete;

  VARIANT* data() { return values_.empty() ? nullptr : values_.data(); }
  VARIANT& operator[](std::size_t i) { return values_[i]; }
  std::size_t size() const { return values_.size(); }

 private:
  void clear() {
    for (VARIANT& v : values_) VariantClear(&v);
    values_.clear();
  }

  std::vector<VARIANT> values_;
};

}  // namespace zelkapp

#endif  // ZELKAPP_BRIDGE_UNIQUE_VARIANT_H_
