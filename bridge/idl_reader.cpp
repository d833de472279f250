#include "bridge/idl_reader.h"

#include <boost/regex.hpp>
#include <cstring>
#include <locale>
#include <string>
#include <utility>

#include "bridge/clsid.h"
#include "bridge/text_mode_file.h"

namespace zelkapp {
namespace {

// The patterns classify characters as the classic "C" locale does, whatever
// locale the host process or the user's settings choose, so that \d, \w and \s
// mean ASCII digits, word characters and white space on every system.
using idl_regex = boost::basic_regex<char, boost::cpp_regex_traits<char>>;

idl_regex make_regex(const char* pattern) {
  idl_regex re;
  re.imbue(std::locale::classic());
  re.assign(pattern);
  return re;
}

// Built once for the process: compiling them costs more than reading a line.
struct idl_patterns {
  idl_regex uuid = make_regex(class_id_pattern);
  idl_regex func = make_regex(R"(HRESULT\s+(\w+))");
  idl_regex in_param = make_regex(R"(\[in.*?\]\s*?(BSTR|LONG|SHORT|VARIANT_BOOL))");
  idl_regex out_param = make_regex(R"(\[out.*?\]\s*?(BSTR|LONG|SHORT|VARIANT_BOOL))");
};

const idl_patterns& patterns() {
  static const idl_patterns compiled;
  return compiled;
}

}  // namespace

void read_idl_line(const char* begin, const char* end, std::string& cur_uuid,
                   catalogue_map& catalogue) {
  const idl_patterns& re = patterns();

  boost::cmatch uuid_group;
  if (boost::regex_search(begin, end, uuid_group, re.uuid)) {
    cur_uuid = uuid_group.str();
    return;
  }
  if (cur_uuid.empty()) return;

  boost::cmatch func_group;
  if (!boost::regex_search(begin, end, func_group, re.func)) return;
  const std::string func_name = func_group.str(1);

  func_info func_info_obj;
  func_info_obj.clsid = cur_uuid;
  func_info_obj.func_name = func_name;
  const char* start = begin;
  boost::cmatch in_param_group;
  while (boost::regex_search(start, end, in_param_group, re.in_param)) {
    func_info_obj.in_type.push_back(in_param_group.str(1));
    start = in_param_group[0].second;
  }

  boost::cmatch out_param_group;
  if (!boost::regex_search(begin, end, out_param_group, re.out_param)) return;
  func_info_obj.out_type = out_param_group.str(1);
  catalogue.insert_or_assign(func_name, std::move(func_info_obj));
}

int read_idl_file(const char* path, catalogue_map& catalogue) {
  text_mode_file file(path);
  if (!file.is_open()) return 1;

  std::string cur_uuid;
  char buffer[idl_piece_size + 1];
  for (;;) {
    std::memset(buffer, 0, sizeof buffer);
    if (!file.read_line(buffer, idl_piece_size + 1)) break;
    // A NUL byte read from the file ends the text of its line.
    read_idl_line(buffer, buffer + std::strlen(buffer), cur_uuid, catalogue);
  }
  return 0;
}

}  // namespace zelkapp
