/*
 * Checks the fixed Content-Type header maps, and how the common client headers are merged into a
 * map the caller already holds.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/http_unity/RequestHeaders.h"

namespace {

TEST(RequestHeadersTest, RequestHeaders) {
  using Headers = std::map<std::string, std::string>;
  EXPECT_EQ(kHeadersJsonUtf8, (Headers{{"Content-Type", "application/json; charset=UTF-8"}}));
  EXPECT_EQ(kHeadersForm, (Headers{{"Content-Type", "application/x-www-form-urlencoded"}}));
  EXPECT_EQ(kHeadersJson, (Headers{{"Content-Type", "application/json"}}));
}

TEST(RequestHeadersTest, CommonHeaders) {
  std::map<std::string, std::string> headers = {
      {"Content-Type", "application/json"}, {"X-Token", "old"}, {"X-Client-Version", "0.9"}};
  // An empty token adds nothing and leaves "old" in place, while the client version is
  // overwritten, from 0.9 to 1.0.10. Headers with other names stay as they were.
  AddCommonHeaders("42", "", headers);
  EXPECT_EQ(headers, (std::map<std::string, std::string>{{"Content-Type", "application/json"},
                                                         {"X-Client-Type", "PC"},
                                                         {"X-Client-Version", "1.0.10"},
                                                         {"X-Uid", "42"},
                                                         {"X-Token", "old"}}));

  std::map<std::string, std::string> fresh;
  AddCommonHeaders("", "", fresh);
  EXPECT_EQ(fresh, (std::map<std::string, std::string>{{"X-Client-Type", "PC"}, {"X-Client-Version", "1.0.10"}}));

  // The same map is filled again: its two client headers stay and the id and token join them,
  // which makes four entries.
  AddCommonHeaders("7", "tok", fresh);
  EXPECT_EQ(fresh.at("X-Uid"), "7");
  EXPECT_EQ(fresh.at("X-Token"), "tok");
  EXPECT_EQ(fresh.size(), 4u);
}

}  // namespace
