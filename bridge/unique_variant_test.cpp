#include "bridge/unique_variant.h"

#include <gtest/gtest.h>

#include <utility>

namespace zelkapp {
namespace {

BSTR text(const wchar_t* s) { return SysAllocString(s); }

TEST(unique_variant, starts_empty_and_moves_its_value_leaving_the_source_empty) {
  unique_variant a;
  EXPECT_EQ((*a).vt, VT_EMPTY);
  a.get()->vt = VT_BSTR;
  a.get()->bstrVal = text(L"moved");
  const BSTR held = (*a).bstrVal;

  unique_variant b(std::move(a));
  EXPECT_EQ((*a).vt, VT_EMPTY) << "the source gave its value up";
  ASSERT_EQ((*b).vt, VT_BSTR);
  EXPECT_EQ((*b).bstrVal, held) << "moved, not copied";

  unique_variant c;
  c.get()->vt = VT_BSTR;
  c.get()->bstrVal = text(L"replaced");
  c = std::move(b);
  EXPECT_EQ((*b).vt, VT_EMPTY);
  ASSERT_EQ((*c).vt, VT_BSTR);
  EXPECT_EQ(std::wstring((*c).bstrVal), L"moved");
}

TEST(variant_array, starts_empty_and_moves_its_block) {
  variant_array a(2);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].vt, VT_EMPTY);
  EXPECT_EQ(a[1].vt, VT_EMPTY);
  a[1].vt = VT_BSTR;
  a[1].bstrVal = text(L"last");
  VARIANT* const block = a.data();

  variant_array b(std::move(a));
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(a.data(), nullptr);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b.data(), block) << "moved, not copied";

  variant_array c(1);
  c[0].vt = VT_BSTR;
  c[0].bstrVal = text(L"replaced");
  c = std::move(b);
  EXPECT_EQ(b.size(), 0u);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(std::wstring(c[1].bstrVal), L"last");
  EXPECT_EQ(variant_array(0).data(), nullptr);
}

}  // namespace
}  // namespace zelkapp
