#include <qv_core.h>
#include <core/test/core_test.h>
#include <gtest/gtest.h>

#include <future>
#include <string>

namespace {
std::promise<std::pair<std::string, int>>* g_ack = nullptr;
void OnAck(CoreDeviceAddr* addr, void*, int code) {
  g_ack->set_value({static_cast<const char*>(addr->context), code});
}
}  // namespace

TEST(CoreStandIn, JournalsCallsAndAnswersDecoderProbesAsScripted) {
  coretest::Reset();
  EXPECT_EQ(qv_core_detection_h264decoder("a.h264") & 0xff, 1);
  coretest::SetDecoders(false, true);
  EXPECT_EQ(qv_core_detection_h264decoder("a.h264") & 0xff, 0);
  EXPECT_EQ(qv_core_detection_h265decoder("a.h265") & 0xff, 1);
  qv_core_enable_global_tcp_proxy(1);
  EXPECT_TRUE(coretest::GlobalProxyEnabled());
  qv_core_stopCamera("10.0.0.1", 9001);
  auto calls = coretest::CallsOf("qv_core_stopCamera");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"10.0.0.1", "9001"}));
  EXPECT_EQ(coretest::Journal().size(), 5u);
}

TEST(CoreStandIn, FunctionKeyAcknowledgesOnALibraryThreadWithTheContext) {
  coretest::Reset();
  coretest::SetFunctionKeyResult(7);
  std::promise<std::pair<std::string, int>> ack;
  g_ack = &ack;
  static char uuid[] = "uuid-1";
  CoreDeviceAddr addr;
  addr.Clear();
  addr.ip = "10.0.0.2";
  addr.port = 9001;
  addr.context = uuid;
  ASSERT_EQ(qv_core_send_function_key(&addr, 4, OnAck), 0);
  auto f = ack.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto [text, code] = f.get();
  EXPECT_EQ(text, "uuid-1");
  EXPECT_EQ(code, 7);
}
