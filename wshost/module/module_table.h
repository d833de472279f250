// Job: what the host requires of the table that zelkapp_init returns before it starts serving: a
// table at all, the first word 24 (the size of the six-word layout the host reads) and the three
// callbacks it calls.
// Owner: none; a plain function (the table is the module's).
// Threads: any; no state.
#ifndef ZELKAPP_WSHOST_MODULE_MODULE_TABLE_H_
#define ZELKAPP_WSHOST_MODULE_MODULE_TABLE_H_

#include <string>

#include "host/zelkapp_module.h"

namespace zelkapp {
namespace wshost {

// Empty when the host can use the table; otherwise why not, in one line.
std::string check_callback_table(const void* table);

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_MODULE_MODULE_TABLE_H_
