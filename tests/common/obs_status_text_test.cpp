/*
 * Checks that GetObsStatusText gives the right UTF-8 text for known status codes and an empty
 * string for others.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/commonfun/ObsStatusText.h"

namespace {

TEST(ObsStatusTextTest, ObsStatusTexts) {
  EXPECT_EQ(GetObsStatusText(0), "请求成功。");
  EXPECT_EQ(GetObsStatusText(0), "\xE8\xAF\xB7\xE6\xB1\x82\xE6\x88\x90\xE5\x8A\x9F\xE3\x80\x82");  // UTF-8 bytes
  EXPECT_EQ(GetObsStatusText(23), "xml解析失败。");
  EXPECT_EQ(GetObsStatusText(40),
            "当前并发数已经超过最大并发数（默认值1000），通过set_online_request_max_count函数去调整最大并发数。");
  EXPECT_EQ(GetObsStatusText(112), "签名不匹配，检查ak、sk、token是否对应或有误。");
  EXPECT_EQ(GetObsStatusText(114), "请求频率过快。");
  int known = 0;
  // Counting the non-empty texts exposes an added or lost code that the checks above do not name.
  for (int code = -1; code <= 200; ++code) known += GetObsStatusText(code).empty() ? 0 : 1;
  EXPECT_EQ(known, 20);
  for (int code : {4, 5, 7, 35, 37, 42, 111, 115}) EXPECT_EQ(GetObsStatusText(code), "") << code;
}

}  // namespace
