// /health answers one compact JSON object with its members in name order, so
// that scripts and people comparing two answers see the same text.
#include "wshost/health.h"

#include <gtest/gtest.h>

namespace zelkapp {
namespace wshost {
namespace {

TEST(health_json, names_every_field_in_order) {
  health_info info;
  info.version = "0.1.0";
  info.module_loaded = true;
  info.table_checked = true;
  info.connections = 3;
  info.request_log_dropped = 12345678901ull;
  EXPECT_EQ(health_json(info),
            "{\"connections\":3,\"module_loaded\":true,\"request_log_dropped\":12345678901,"
            "\"table_checked\":true,\"version\":\"0.1.0\"}\n");
}

TEST(health_json, starts_from_nothing_dropped) {
  EXPECT_NE(health_json(health_info()).find("\"request_log_dropped\":0,"), std::string::npos);
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
