// Job: a value built on first use and never destroyed, for the module's
// process-wide tables.
// Owner: the function-local static that holds it.
// Threads: the static is built once even when threads race to it; the value's
// own locks guard its state.
//
// Never destroyed because references to the tables must stay valid for every
// thread still running while the process (or the host's unloading of the
// module) ends, and their destructors would call into components and Windows
// from the loader's lock.
#ifndef ZELKAPP_COMMON_NO_DESTRUCTOR_H_
#define ZELKAPP_COMMON_NO_DESTRUCTOR_H_

#include <new>
#include <utility>

namespace zelkapp {

template <typename T>
class no_destructor {
 public:
  template <typename... Args>
  explicit no_destructor(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  no_destructor(const no_destructor&) = delete;
  no_destructor& operator=(const no_destructor&) = delete;
  // Deliberately trivial: the value's destructor never runs.
  ~no_destructor() = default;

  T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
  const T* get() const { return std::launder(reinterpret_cast<const T*>(storage_)); }
  T& operator*() { return *get(); }
  const T& operator*() const { return *get(); }
  T* operator->() { return get(); }
  const T* operator->() const { return get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace zelkapp

#endif  // ZELKAPP_COMMON_NO_DESTRUCTOR_H_
