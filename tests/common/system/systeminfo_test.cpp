// System information's process-wide cache exists from program load, empty
// until the first look-up fills it.
#include "common/system/SystemInfo.h"

#include <gtest/gtest.h>

TEST(SystemInfoTest, MainboardNamesAreEmptyAtLoad) { EXPECT_TRUE(g_mainboardNames.empty()); }
