// Owning holders of Win32 handles that have no well-kept library type in the
// toolchains the module builds with: one template over the function that
// closes the handle, and the kernel object handles, registry keys, module
// handles and LocalAlloc'd blocks built on it (Windows only; the template
// itself is portable, so its tests run everywhere). Each holder closes what it
// holds on every path out of its scope; movable, not copyable. Owner: whoever
// holds the holder. No lock: a holder is used by one thread at a time.
#ifndef ZELKAPP_COMMON_WIN32_HANDLES_H_
#define ZELKAPP_COMMON_WIN32_HANDLES_H_

#ifdef _WIN32
#include <windows.h>
#endif

namespace zelkapp {

// Handle is the handle's type and its null value the empty one; Close is
// called once with every non-null value the holder gives up.
template <typename Handle, void (*Close)(Handle)>
class unique_handle {
 public:
  unique_handle() = default;
  explicit unique_handle(Handle value) : value_(value) {}
  ~unique_handle() { reset(); }
  unique_handle(unique_handle&& other) noexcept : value_(other.release()) {}
  unique_handle& operator=(unique_handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  unique_handle(const unique_handle&) = delete;
  unique_handle& operator=(const unique_handle&) = delete;

  Handle get() const { return value_; }
  explicit operator bool() const { return value_ != Handle(); }

  // Closes what is held and keeps value instead.
  void reset(Handle value = Handle()) {
    const Handle old = value_;
    value_ = value;
    if (old != Handle()) Close(old);
  }
  // Hands the handle on without closing it.
  Handle release() {
    const Handle old = value_;
    value_ = Handle();
    return old;
  }
  // For out-parameters: closes what is held and gives the slot to fill.
  Handle* put() {
    reset();
    return &value_;
  }

 private:
  Handle value_ = Handle();
};

#ifdef _WIN32
namespace win32_close {
// Wrappers rather than the system functions themselves: the address of a
// function imported from a DLL is no constant for every compiler.
inline void kernel_object(HANDLE handle) { CloseHandle(handle); }
inline void registry_key(HKEY key) { RegCloseKey(key); }
inline void module_handle(HMODULE module) { FreeLibrary(module); }
template <typename T>
void local_memory(T* memory) {
  LocalFree(const_cast<void*>(static_cast<const void*>(memory)));
}
}  // namespace win32_close

// A handle that CloseHandle closes. Null is its empty value: where a call says
// "none" with INVALID_HANDLE_VALUE, the caller keeps null instead.
using unique_win32_handle = unique_handle<HANDLE, win32_close::kernel_object>;
using unique_hkey = unique_handle<HKEY, win32_close::registry_key>;
using unique_hmodule = unique_handle<HMODULE, win32_close::module_handle>;
// A block that a system call allocated with LocalAlloc for its caller
// (FormatMessage's buffer, CommandLineToArgvW's array), as a T*.
template <typename T = void>
using unique_local_memory = unique_handle<T*, win32_close::local_memory<T>>;
#endif  // _WIN32

}  // namespace zelkapp

#endif  // ZELKAPP_COMMON_WIN32_HANDLES_H_
