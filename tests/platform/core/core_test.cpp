#include <core/test/core_test.h>
#include <gtest/gtest.h>
#include <qv_core.h>
#include <win32/test/window.h>

#include <future>
#include <string>

namespace {
std::promise<std::pair<std::string, int>>* g_ack = nullptr;
// Copies the context text into the promise, so the test never reads it through the library's
// pointer. g_ack must be set before the call, and a promise takes one value: a second
// acknowledgement would make set_value throw.
void OnAck(CoreDeviceAddr* addr, void*, int code) { g_ack->set_value({static_cast<const char*>(addr->context), code}); }
}  // namespace

TEST(CoreStandIn, JournalsCallsAndAnswersDecoderProbesAsScripted) {
  coretest::Reset();
  EXPECT_EQ(qv_core_detection_h264decoder("a.h264") & 0xff, 1);
  coretest::SetDecoders(false, true);
  EXPECT_EQ(qv_core_detection_h264decoder("a.h264") & 0xff, 0);
  EXPECT_EQ(qv_core_detection_h265decoder("a.h265") & 0xff, 1);
  coretest::SetDecoders(0x100, -1);  // answered as given, high bytes and all
  EXPECT_EQ(qv_core_detection_h264decoder("a.h264"), 0x100);
  EXPECT_EQ(qv_core_detection_h265decoder("a.h265"), -1);
  qv_core_enable_global_tcp_proxy(1);
  EXPECT_TRUE(coretest::GlobalProxyEnabled());
  qv_core_stopCamera("10.0.0.1", 9001);
  auto calls = coretest::CallsOf("qv_core_stopCamera");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"10.0.0.1", "9001"}));
  // Three h264 probes, two h265 probes, the proxy switch and the camera stop make seven; the
  // coretest calls between them are not counted.
  EXPECT_EQ(coretest::Journal().size(), 7u);
}

// Each phone address has its own camera and microphone sink: it copies the
// samples, notes the format of the stream, and a stop ends the stream.
TEST(CoreStandIn, MediaSinksKeepEachPhonesStream) {
  coretest::Reset();
  std::vector<uint8_t> frame(12, 7), other(6, 9);
  qv_core_startCamera("10.0.0.1", 9001, frame.data(), 12, 1, 2, 2, 1000000);
  frame[0] = 8;
  qv_core_startCamera("10.0.0.1", 9001, frame.data(), 12, 1, 2, 2, 1000000);
  qv_core_startCamera("10.0.0.1", 9001, nullptr, 0, 1, 2, 2, 1000000);  // nothing to take
  qv_core_startRecord("10.0.0.2", 9001, other.data(), 6, 48000, 1, 16, 0);
  coretest::MediaSink cam = coretest::CameraSink("10.0.0.1", 9001);
  EXPECT_EQ(cam.samples, 2);
  EXPECT_EQ(cam.bytes, 24);
  // The sink orders the format its own way: the 1 passed right after the length comes back as c,
  // behind the two 2s.
  EXPECT_EQ(std::vector<int>({cam.length, cam.a, cam.b, cam.c, cam.d}), std::vector<int>({12, 2, 2, 1, 1000000}));
  EXPECT_TRUE(cam.uniform && cam.increasing && cam.streaming);
  EXPECT_EQ(cam.last, frame);  // its own copy of the last frame
  EXPECT_EQ(coretest::CameraSink("10.0.0.2", 9001).samples, 0);
  EXPECT_EQ(coretest::MicrophoneSink("10.0.0.2", 9001).a, 48000);
  EXPECT_TRUE(coretest::CallsOf("qv_core_startCamera").empty());  // samples stay out of the call journal

  // Another format within a stream is noted; after a stop a new stream starts afresh.
  qv_core_startCamera("10.0.0.1", 9001, frame.data(), 6, 0, 1, 2, 1000000);
  EXPECT_FALSE(coretest::CameraSink("10.0.0.1", 9001).uniform);
  qv_core_stopCamera("10.0.0.1", 9001);
  cam = coretest::CameraSink("10.0.0.1", 9001);
  EXPECT_FALSE(cam.streaming);
  EXPECT_EQ(cam.stops, 1);
  qv_core_startCamera("10.0.0.1", 9001, frame.data(), 12, 1, 2, 2, 1000000);
  EXPECT_TRUE(coretest::CameraSink("10.0.0.1", 9001).uniform);
  // The sample count runs on across the stop: two full frames, the 6-byte one and the one after
  // the stop make 4, while uniform was judged afresh.
  EXPECT_TRUE(coretest::WaitForCameraSamples("10.0.0.1", 9001, 4, 0));
  coretest::Reset();
  EXPECT_EQ(coretest::CameraSink("10.0.0.1", 9001).samples, 0);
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
  // The acknowledgement may already have come; the promise keeps its value, so taking the future
  // this late loses nothing.
  auto f = ack.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto [text, code] = f.get();
  EXPECT_EQ(text, "uuid-1");
  EXPECT_EQ(code, 7);
}

namespace {
// Filled by RenderProc and read by the test. A code of 0 means nothing has arrived, so a push must
// use another code; sender holds the thread that handled the message.
struct Received {
  DWORD sender = 0;
  ULONG_PTR code = 0;
  std::string payload;
};
Received g_received;
LRESULT CALLBACK RenderProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_COPYDATA) {
    auto* cds = reinterpret_cast<COPYDATASTRUCT*>(lp);
    g_received.sender = GetCurrentThreadId();
    g_received.code = cds->dwData;
    // lpData is valid only while the message is handled, so the bytes are copied, by length
    // because the payload may hold zeros.
    g_received.payload.assign(static_cast<const char*>(cds->lpData), cds->cbData);
    return 1;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}
}  // namespace

TEST(CoreStandIn, PushArrivesAsCopyDataOnTheRenderWindowsThread) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = RenderProc;
  wc.lpszClassName = L"PrewndClass";
  RegisterClassExW(&wc);
  HWND render = CreateWindowExW(0, L"PrewndClass", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(render, nullptr);
  LRESULT result = 0;
  std::thread pusher([&] { result = coretest::SendPush(render, 1003, std::string("ab\0c", 4)); });
  // The push is handled by this thread's loop while the library thread waits.
  win32test::PumpMessagesUntil([&] { return g_received.code != 0; }, 5000);
  // Joining before the pump would hang: the pusher waits for an answer that only this thread can
  // give.
  pusher.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(g_received.code, 1003u);
  EXPECT_EQ(g_received.payload, std::string("ab\0c", 4));
  EXPECT_EQ(g_received.sender, GetCurrentThreadId());
  DestroyWindow(render);
}
