// Job: holders of the Win32 handles that have no well-kept library type in the
// toolchains the module builds with: kernel objects, registry keys, modules
// and LocalAlloc'd blocks (Windows only), all unique_handle.
// Owner: whoever holds the holder.
// Threads: a holder is used by one thread at a time; no lock.
#ifndef ZELKAPP_COMMON_WIN32_HANDLES_H_
#define ZELKAPP_COMMON_WIN32_HANDLES_H_

#ifdef _WIN32
#include <windows.h>
#endif

#include "common/unique_handle.h"

namespace zelkapp {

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
using unique_win32_handle = unique_handle<closed_by<HANDLE, win32_close::kernel_object>>;
using unique_hkey = unique_handle<closed_by<HKEY, win32_close::registry_key>>;
using unique_hmodule = unique_handle<closed_by<HMODULE, win32_close::module_handle>>;
// A block that a system call allocated with LocalAlloc for its caller
// (FormatMessage's buffer, CommandLineToArgvW's array), as a T*.
template <typename T = void>
using unique_local_memory = unique_handle<closed_by<T*, win32_close::local_memory<T>>>;
#endif  // _WIN32

}  // namespace zelkapp

#endif  // ZELKAPP_COMMON_WIN32_HANDLES_H_
