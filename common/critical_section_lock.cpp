#include "common/critical_section_lock.h"

namespace zelkapp {

#ifdef _WIN32
critical_section_lock::critical_section_lock() { InitializeCriticalSection(&section_); }
critical_section_lock::~critical_section_lock() { DeleteCriticalSection(&section_); }
void critical_section_lock::lock() { EnterCriticalSection(&section_); }
void critical_section_lock::unlock() { LeaveCriticalSection(&section_); }
#else
critical_section_lock::critical_section_lock() = default;
critical_section_lock::~critical_section_lock() = default;
void critical_section_lock::lock() { section_.lock(); }
void critical_section_lock::unlock() { section_.unlock(); }
#endif

}  // namespace zelkapp
