#include "wshost/platform/start_facts.h"

#include <filesystem>
#include <system_error>

#include "bridge/func_catalogue.h"
#include "bridge/idl_reader.h"
#include "bridge/start_up_methods.h"
#include "common/main_class.h"

namespace zelkapp {
namespace wshost {

namespace fs = std::filesystem;

com_idl_facts read_com_idl(const std::string& path) {
  com_idl_facts facts;
  std::error_code ec;
  facts.exists = fs::exists(fs::u8path(path), ec);
  catalogue_map catalogue;
  facts.read = facts.exists && read_idl_file(path.c_str(), catalogue) == 0;
  // What a page can call: the methods that start-up calls are the module's own.
  for (const auto& method : catalogue) facts.methods += is_start_up_method(method.first) ? 0 : 1;
  return facts;
}

class_registration main_class_registration() { return find_class_registration(main_class_braced); }

namespace {

std::string com_idl_line(const com_idl_facts& idl, const std::string& work_dir) {
  const std::string file = (fs::u8path(work_dir) / "COM.idl").u8string();
  if (!idl.exists) {
    return "COM.idl: none in " + work_dir +
           ": the module knows no methods and answers every call as one to a method that does "
           "not exist";
  }
  if (!idl.read) return "COM.idl: " + file + " cannot be read: the module knows no methods";
  if (idl.methods == 0) return "COM.idl: " + file + " lists no method the module can call";
  return "COM.idl: " + std::to_string(idl.methods) + " method(s) in " + file;
}

std::string main_class_line(const class_registration& r) {
  const std::string name = std::string("main class {") + main_class_id + "}: ";
  if (!r.looked_up) return name + "not registered (this build has no COM)";
  if (!r.registered) {
    return name +
           "not registered: the module cannot create the component (register it with regsvr32)";
  }
  if (r.machine_wide) return name + "registered machine-wide, " + r.server;
  return name + "registered for this user only, " + r.server +
         " (Wine's COM reads only the machine-wide classes)";
}

std::string origins_line(const std::vector<std::string>& origins) {
  std::string line = "allowed origins:";
  for (std::size_t i = 0; i < origins.size(); ++i) line += (i == 0 ? " " : ", ") + origins[i];
  return line;
}

}  // namespace

std::vector<std::string> start_banner(const start_facts& facts, const std::string& config_path,
                                      const std::string& work_dir,
                                      const std::vector<std::string>& allowed_origins) {
  std::vector<std::string> lines;
  if (!config_path.empty()) lines.push_back("settings file: " + config_path);
  lines.push_back("working folder: " + work_dir);
  lines.push_back(com_idl_line(facts.com_idl, work_dir));
  lines.push_back(main_class_line(facts.main_class));
  lines.push_back(origins_line(allowed_origins));
  return lines;
}

}  // namespace wshost
}  // namespace zelkapp
