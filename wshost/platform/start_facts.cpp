#include "wshost/platform/start_facts.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "bridge/func_catalogue.h"
#include "bridge/idl_reader.h"
#include "bridge/start_up_methods.h"
#include "common/main_class.h"

namespace zelkapp {
namespace wshost {

namespace fs = std::filesystem;

namespace {

// Enough of the file's first lines to tell UTF-16 by its NUL bytes.
constexpr std::size_t encoding_sample_bytes = 512;

std::string beginning_of(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  std::string text(encoding_sample_bytes, '\0');
  in.read(&text[0], static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

}  // namespace

bool looks_like_utf16(const std::string& text) {
  if (text.rfind("\xFF\xFE", 0) == 0 || text.rfind("\xFE\xFF", 0) == 0) return true;
  // Without a byte order mark: ASCII text in UTF-16 has a NUL beside every
  // character; a file of another kind with stray NULs has them at both.
  std::size_t nul_at[2] = {0, 0};
  for (std::size_t i = 0; i < text.size(); ++i) nul_at[i % 2] += text[i] == '\0' ? 1 : 0;
  const std::size_t pairs = text.size() / 2;
  for (int side = 0; side < 2; ++side) {
    if (nul_at[1 - side] == 0 && pairs > 0 && nul_at[side] * 2 >= pairs) return true;
  }
  return false;
}

com_idl_facts read_com_idl(const std::string& path) {
  com_idl_facts facts;
  std::error_code ec;
  facts.exists = fs::exists(fs::u8path(path), ec);
  catalogue_map catalogue;
  facts.read = facts.exists && read_idl_file(path.c_str(), catalogue) == 0;
  // What a page can call: the methods that start-up calls are the module's own.
  for (const auto& method : catalogue) facts.methods += is_start_up_method(method.first) ? 0 : 1;
  // Asked only of a file that gave nothing: one the module reads methods from is fine as it is.
  facts.utf16 = facts.read && facts.methods == 0 && looks_like_utf16(beginning_of(path));
  return facts;
}

std::string com_idl_problem(const com_idl_facts& idl) {
  if (!idl.exists) return "missing";
  if (!idl.read) return "unreadable";
  if (idl.utf16) return "utf-16";
  if (idl.methods == 0) return "no methods";
  return std::string();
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
  // The settings file reader's words for the same fault; the module takes the ANSI code page too.
  if (idl.utf16) {
    return "COM.idl: " + file +
           " is UTF-16; save it as UTF-8 or in the ANSI code page: the module knows no methods";
  }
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
