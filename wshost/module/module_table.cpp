#include "wshost/module/module_table.h"

#include <cstdint>
#include <cstring>

namespace zelkapp {
namespace wshost {

std::string check_callback_table(const void* table) {
  if (table == nullptr) return "zelkapp_init returned no callback table";
  std::uint32_t first = 0;
  std::memcpy(&first, table, sizeof first);
  if (first != sizeof(callback_table)) {
    return "the callback table's first word is " + std::to_string(first) + ", not " +
           std::to_string(sizeof(callback_table)) + ": the module was built for another host";
  }
  const auto* t = static_cast<const callback_table*>(table);
  if (t->on_open == nullptr) return "the callback table has no on_open";
  if (t->on_message == nullptr) return "the callback table has no on_message";
  if (t->on_close == nullptr) return "the callback table has no on_close";
  return "";
}

}  // namespace wshost
}  // namespace zelkapp
