#include "demo/component/ecdsa_der.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "common/testing/case_name.h"

namespace zelkapp {
namespace demo {
namespace {

using bytes = std::vector<unsigned char>;

struct der_case {
  const char* name;
  bytes raw;
  bytes der;
};
void PrintTo(const der_case& c, std::ostream* os) { *os << c.name; }

// Halves of four bytes keep the rows short; the rules are those of 32.
const der_case der_cases[] = {
    {"plain halves",
     {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x08},
     {0x30, 0x0C, 0x02, 0x04, 0x11, 0x22, 0x33, 0x44, 0x02, 0x04, 0x55, 0x66, 0x77, 0x08}},
    {"a top bit set gets a zero byte so the integer stays positive",
     {0x80, 0x00, 0x00, 0x01, 0xFF, 0x00, 0x00, 0x02},
     {0x30, 0x0E, 0x02, 0x05, 0x00, 0x80, 0x00, 0x00, 0x01, 0x02, 0x05, 0x00, 0xFF, 0x00, 0x00,
      0x02}},
    {"leading zero bytes go",
     {0x00, 0x00, 0x12, 0x34, 0x00, 0x00, 0x00, 0x7F},
     {0x30, 0x07, 0x02, 0x02, 0x12, 0x34, 0x02, 0x01, 0x7F}},
    {"a leading zero stays before a top bit set",
     {0x00, 0x80, 0x00, 0x01, 0x00, 0x00, 0xC0, 0x00},
     {0x30, 0x0B, 0x02, 0x04, 0x00, 0x80, 0x00, 0x01, 0x02, 0x03, 0x00, 0xC0, 0x00}},
    {"zero is one zero byte",
     {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
     {0x30, 0x06, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00}},
    {"an empty signature", {}, {}},
    {"an odd size", {0x01, 0x02, 0x03}, {}},
};

class ecdsa_der : public ::testing::TestWithParam<der_case> {};

TEST_P(ecdsa_der, writes_two_minimal_positive_integers) {
  EXPECT_EQ(ecdsa_der_from_raw(GetParam().raw), GetParam().der);
}

INSTANTIATE_TEST_SUITE_P(rows, ecdsa_der, ::testing::ValuesIn(der_cases),
                         testing::case_name<der_case>);

TEST(ecdsa_der_p256, a_full_size_signature_with_both_top_bits_set_has_the_longest_form) {
  bytes raw(64, 0xFF);
  const bytes der = ecdsa_der_from_raw(raw);
  ASSERT_EQ(der.size(), 72u);
  EXPECT_EQ(der[0], 0x30);
  EXPECT_EQ(der[1], 70);
  EXPECT_EQ(der[2], 0x02);
  EXPECT_EQ(der[3], 33);
  EXPECT_EQ(der[4], 0x00);
  EXPECT_EQ(der[37], 0x02);
  EXPECT_EQ(der[38], 33);
}

TEST(ecdsa_der_p521, halves_of_66_bytes_need_the_long_length_form) {
  bytes raw(132, 0xFF);
  const bytes der = ecdsa_der_from_raw(raw);
  ASSERT_EQ(der.size(), 3u + 2 * (2 + 67));
  EXPECT_EQ(der[0], 0x30);
  EXPECT_EQ(der[1], 0x81) << "one length byte follows";
  EXPECT_EQ(der[2], 138);
}

}  // namespace
}  // namespace demo
}  // namespace zelkapp
