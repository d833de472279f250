#include "bridge/idl_reader.h"

#include <boost/regex.hpp>
#include <cstring>
#include <locale>
#include <string>
#include <utility>

#include "bridge/text_mode_file.h"

namespace zelkapp {
namespace {

// One piece of a line: at most 1023 bytes and the terminating NUL.
const int line_buffer_size = 1024;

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

}  // namespace

int read_idl_file(const char* path, catalogue_map& catalogue) {
  text_mode_file file(path);
  if (!file.is_open()) return 1;

  const idl_regex uuid_reg =
      make_regex(R"([\dABCDEF]{8}-[\dABCDEF]{4}-[\dABCDEF]{4}-[\dABCDEF]{4}-[\dABCDEF]{12})");
  const idl_regex func_reg = make_regex(R"(HRESULT\s+(\w+))");
  const idl_regex in_param_reg = make_regex(R"(\[in.*?\]\s*?(BSTR|LONG|SHORT|VARIANT_BOOL))");
  const idl_regex out_param_reg = make_regex(R"(\[out.*?\]\s*?(BSTR|LONG|SHORT|VARIANT_BOOL))");

  std::string cur_uuid;
  char buffer[line_buffer_size];
  for (;;) {
    std::memset(buffer, 0, sizeof buffer);
    if (!file.read_line(buffer, line_buffer_size)) break;
    // A NUL byte read from the file ends the text of its line.
    const char* const begin = buffer;
    const char* const end = buffer + std::strlen(buffer);

    boost::cmatch uuid_group;
    if (boost::regex_search(begin, end, uuid_group, uuid_reg)) {
      cur_uuid = uuid_group.str();
      continue;
    }
    if (cur_uuid.empty()) continue;

    boost::cmatch func_group;
    if (!boost::regex_search(begin, end, func_group, func_reg)) continue;
    const std::string func_name = func_group.str(1);

    func_info func_info_obj;
    func_info_obj.clsid = cur_uuid;
    func_info_obj.func_name = func_name;
    const char* start = begin;
    boost::cmatch in_param_group;
    while (boost::regex_search(start, end, in_param_group, in_param_reg)) {
      func_info_obj.in_type.push_back(in_param_group.str(1));
      start = in_param_group[0].second;
    }

    boost::cmatch out_param_group;
    if (!boost::regex_search(begin, end, out_param_group, out_param_reg)) continue;
    func_info_obj.out_type = out_param_group.str(1);
    catalogue.insert_or_assign(func_name, std::move(func_info_obj));
  }
  return 0;
}

}  // namespace zelkapp
