/*
 * Feeds JSON text to the preview toolbar's order setter and reads the resulting position-to-button
 * map back through the getter. One test covers arrays that replace the order, the other input that
 * is refused and logged.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/commonfun/ToolbarOrder.h"
#include "common/json/CJsonObject.h"
#include "support/LogCapture.h"
#include "support/SavedToolbarOrder.h"

namespace {

using Order = std::map<int, int>;

// The result of Parse is not checked, so text that fails to parse still reaches the setter.
bool Set(const char* json) {
  neb::CJsonObject order;
  order.Parse(json);
  return SetPreviewToolbarOrder(order);
}

TEST(ToolbarOrder, ElementsMapPositionToButtonId) {
  const tavro_test::SavedToolbarOrder saved;
  struct Case {
    const char* json;
    Order expected;
  };
  // Unusable elements are skipped singly: in the third case only id 1 at position 0 survives.
  const std::vector<Case> cases = {
      {R"([{"id":4,"index":0},{"id":0,"index":1}])", {{0, 4}, {1, 0}}},
      {R"([{"id":1,"index":2},{"id":3,"index":2}])", {{2, 3}}},  // a later element takes the place
      {R"([{"id":-1,"index":2},{"id":3},{"id":2,"index":-5},{"id":1,"index":0}])", {{0, 1}}},
      {R"([7,"x",{"index":3},{"ID":2,"Index":4}])", {{4, 2}}},  // member names ignore case
      {R"([{"id":5}])", {}},                                    // rebuilt empty: the layout's own order applies
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Set(c.json)) << c.json;
    EXPECT_EQ(GetPreviewToolbarOrder(), c.expected) << c.json;
  }
}

TEST(ToolbarOrder, AnythingButANonEmptyArrayKeepsThePreviousOrder) {
  const tavro_test::SavedToolbarOrder saved;
  tavro_test::LogCapture log;
  // Starts from {0: 2}, so a refused input that cleared the map would show.
  Set(R"([{"id":2,"index":0}])");
  const Order before = GetPreviewToolbarOrder();
  for (const char* json : {"[]", R"({"id":1,"index":0})", "not json"}) {
    EXPECT_FALSE(Set(json)) << json;
    EXPECT_EQ(GetPreviewToolbarOrder(), before) << json;
  }
  EXPECT_EQ(log.Count("LV_ERR] set prev wnd rt bt st err, js err:"), 3);
  EXPECT_EQ(log.Count(R"(LV_ERR] set prev wnd rt bt st err, js err:{"id":1,"index":0})"), 1);
}

}  // namespace
