#include "bridge/clsid.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zelkapp {
namespace {

bool is_zero(const class_id& id) {
  static const unsigned char zero[sizeof(class_id)] = {};
  return std::memcmp(&id, zero, sizeof id) == 0;
}

TEST(parse_clsid, reads_the_registry_form_of_the_identifier) {
  for (const std::string& text : {std::string("1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D"),
                                  std::string("uuid(1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D), dual"),
                                  std::string("{1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D}")}) {
    const class_id id = parse_clsid(text);
    EXPECT_EQ(id.Data1, 0x1A2B3C4Du) << text;
    EXPECT_EQ(id.Data2, 0x5E6F);
    EXPECT_EQ(id.Data3, 0x7A8B);
    const unsigned char data4[8] = {0x9C, 0x0D, 0x1E, 0x2F, 0x3A, 0x4B, 0x5C, 0x6D};
    EXPECT_EQ(std::memcmp(id.Data4, data4, 8), 0);
  }
  const class_id high = parse_clsid("FFFFFFFF-FFFF-0000-FF00-00000000FFFF");
  EXPECT_EQ(high.Data1, 0xFFFFFFFFu);
  EXPECT_EQ(high.Data2, 0xFFFF);
  EXPECT_EQ(high.Data3, 0);
  EXPECT_EQ(high.Data4[0], 0xFF);
  EXPECT_EQ(high.Data4[7], 0xFF);
}

TEST(parse_clsid, gives_the_zero_identifier_without_an_upper_case_identifier) {
  for (const std::string& text : {std::string(""), std::string("no identifier here"),
                                  std::string("1a2b3c4d-5e6f-7a8b-9c0d-1e2f3a4b5c6d"),
                                  std::string("1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6"),
                                  std::string("1A2B3C4D5E6F7A8B9C0D1E2F3A4B5C6D")}) {
    EXPECT_TRUE(is_zero(parse_clsid(text))) << text;
  }
}

}  // namespace
}  // namespace zelkapp
