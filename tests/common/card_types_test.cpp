/*
 * Pins down which card type numbers support high definition.
 */
#include <gtest/gtest.h>

#include <set>

#include "common/preview/CardTypes.h"

namespace {

TEST(CardTypesTest, HighDefinitionCardTypes) {
  const std::set<int> hd = {1, 14, 15, 18, 19, 32, 51, 52, 71, 72};
  // Unlisted types, such as -1, 16 or 200, must give false.
  for (int type = -1; type <= 200; ++type) EXPECT_EQ(SupportsHighDefinition(type), hd.count(type) == 1) << type;
}

}  // namespace
