#include "bridge/clsid.h"

#include <boost/regex.hpp>
#include <cstdio>
#include <cstring>

namespace zelkapp {
namespace {

unsigned read_hex(const std::string& text) {
  unsigned value = 0;
  if (std::sscanf(text.c_str(), "%x", &value) != 1) return 0;
  return value;
}

}  // namespace

class_id parse_clsid(std::string text) {
  static const boost::regex uuid_reg(class_id_pattern);
  class_id id;
  std::memset(&id, 0, sizeof id);
  boost::smatch uuid_reg_group;
  if (!boost::regex_search(text, uuid_reg_group, uuid_reg) || uuid_reg_group.size() != 6) {
    return id;
  }
  const std::string Data4str = uuid_reg_group[4].str() + uuid_reg_group[5].str();
  id.Data1 = read_hex(uuid_reg_group[1].str());
  id.Data2 = static_cast<unsigned short>(read_hex(uuid_reg_group[2].str()) & 0xFFFF);
  id.Data3 = static_cast<unsigned short>(read_hex(uuid_reg_group[3].str()) & 0xFFFF);
  for (int k = 0; k < 8; ++k) {
    id.Data4[k] = static_cast<unsigned char>(read_hex(Data4str.substr(2 * k, 2)) & 0xFF);
  }
  return id;
}

}  // namespace zelkapp
