// Requests through an address block: the phone's answers come back on
// threads of the library, with the block copied; screenshots are PNG
// pictures of the phone's current frame.
#include <stb_image.h>
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "phone_fixture.h"

using coretest::PhoneScript;
using coretest::PhoneState;
using coretest::RenderHost;

namespace {

// Holds copies of one callback's arguments, so a test can inspect them after OnData has returned.
// The context stays a bare pointer because the tests compare which object it points to.
struct Answer {
  std::string function;
  std::thread::id thread;
  std::string ip;
  int port = 0;
  void* context = nullptr;
  int code = 0;
  std::string data;
  // Tells a null data pointer from an empty answer; both leave data empty.
  bool hadData = false;
};

// What the callbacks received, in order of arrival.
struct Answers {
  std::mutex lock;
  std::condition_variable cv;
  std::vector<Answer> got;
  // n counts answers since the fixture was set up, not new ones, because got is never cleared. The
  // predicate is tested before sleeping, so answers that came early count too. Returns false if
  // fewer than n are there after 20 seconds.
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lk(lock);
    return cv.wait_for(lk, std::chrono::seconds(20), [&] { return got.size() >= n; });
  }
};
// OnData finds the running test's Answers through this, which leaves addr->context free to carry
// the value under test. It is set from SetUp to TearDown.
Answers* g_answers = nullptr;

void OnData(CoreDeviceAddr* addr, void*, int code, const char* data, int length) {
  Answer a;
  a.thread = std::this_thread::get_id();
  a.ip = addr->ip ? addr->ip : "null";
  a.port = addr->port;
  a.context = addr->context;
  a.code = code;
  a.hadData = data != nullptr;
  // PNG data holds zero bytes, so the length decides where it ends, not a terminator.
  if (data) a.data.assign(data, static_cast<size_t>(length));
  // The answer is complete before the lock is taken, so callbacks on several threads block each
  // other just for the append.
  std::lock_guard<std::mutex> g(g_answers->lock);
  g_answers->got.push_back(std::move(a));
  g_answers->cv.notify_all();
}

class RequestTest : public PhoneTest {
 protected:
  void SetUp() override {
    PhoneTest::SetUp();
    g_answers = &m_answers;
  }
  void TearDown() override {
    PhoneTest::TearDown();  // joins the library's threads before the answers go
    g_answers = nullptr;
  }
  Answers m_answers;
};

struct Picture {
  int w = 0, h = 0;
  std::vector<unsigned char> rgba;
  // Four bytes a pixel, rows from the top: in a picture 720 wide, (2, 1278) starts at byte (1278 *
  // 720 + 2) * 4 = 3680648. There is no range check, and alpha is dropped.
  DWORD Rgb(int x, int y) const {
    const unsigned char* p = rgba.data() + (static_cast<size_t>(y) * w + x) * 4;
    return RGB(p[0], p[1], p[2]);
  }
};

// Returns a picture with empty rgba when the bytes don't decode, so callers check that before
// reading pixels. The final 4 asks for RGBA whatever the file holds, which is the layout Rgb
// counts on.
Picture Decode(const std::string& png) {
  Picture pic;
  int comp = 0;
  unsigned char* px = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()),
                                            static_cast<int>(png.size()), &pic.w, &pic.h, &comp, 4);
  if (px) pic.rgba.assign(px, px + static_cast<size_t>(pic.w) * pic.h * 4);
  stbi_image_free(px);
  return pic;
}

}  // namespace

TEST_F(RequestTest, ScreenshotIsAPngOfThePhonesFrameAnsweredOnALibraryThread) {
  coretest::SetPhoneScript(8, Quiet());
  coretest::SetPhoneScript(9, Quiet(true));
  RenderHost host(2);
  ASSERT_TRUE(host.ConnectAll(8));
  static char nameA[129] = "phone-a", nameB[129] = "phone-b";
  std::string ip = "127.0.0.1";
  CoreDeviceAddr a = AddressOf(8, ip.c_str());
  a.context = nameA;
  CoreDeviceAddr b = AddressOf(9, ip.c_str());
  b.context = nameB;
  ASSERT_EQ(qv_core_send_screencap_msg(&a, OnData), 0);
  ASSERT_EQ(qv_core_send_screencap_msg(&b, OnData), 0);
  // Nine characters replace nine, so the string keeps its buffer and a pointer kept to the old
  // text would now read x's.
  ip.assign("xxxxxxxxx");  // the caller's texts need not outlive the call
  ASSERT_TRUE(m_answers.WaitFor(2));
  for (auto& got : m_answers.got) {
    // The two answers may arrive in either order, so each is matched to its phone by the address
    // of its context.
    const bool isA = got.context == nameA;
    SCOPED_TRACE(isA ? "portrait" : "landscape");
    EXPECT_NE(got.thread, std::this_thread::get_id());
    EXPECT_EQ(got.code, 0);
    EXPECT_EQ(got.ip, "127.0.0.1");
    EXPECT_EQ(got.port, StreamPort(isA ? 8 : 9) + 1);
    Picture pic = Decode(got.data);
    ASSERT_FALSE(pic.rgba.empty());
    EXPECT_EQ(pic.w, isA ? 720 : 1280);
    EXPECT_EQ(pic.h, isA ? 1280 : 720);
    // The phone's colour is expected near the bottom and white near the top, so an upside-down
    // picture fails both checks.
    EXPECT_EQ(pic.Rgb(2, pic.h - 2), coretest::PhoneColor(isA ? 8 : 9));
    EXPECT_EQ(pic.Rgb(2, 2), RGB(255, 255, 255));
  }
}

TEST_F(RequestTest, PreviewPictureIsSmallerAndCarriesTheOrientationInItsCode) {
  coretest::SetPhoneScript(10, Quiet(true));
  RenderHost host(1);
  ASSERT_TRUE(host.ConnectAll(10));
  CoreDeviceAddr a = AddressOf(10);
  ASSERT_EQ(qv_core_send_preview_msg(&a, 0, 0, OnData), 0);
  ASSERT_EQ(qv_core_send_preview_msg(&a, 50, 0, OnData), 0);
  ASSERT_TRUE(m_answers.WaitFor(2));
  std::vector<std::pair<int, int>> sizes;
  for (auto& got : m_answers.got) {
    EXPECT_EQ(got.code, 0x100);  // landscape
    EXPECT_GE(got.data.size(), 166u);
    Picture pic = Decode(got.data);
    sizes.push_back({pic.w, pic.h});
  }
  // Sorted because arrival order is not fixed. The sizes are a quarter and a half of the 1280 x
  // 720 frame.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{320, 180}, {640, 360}}));
}

// No script is set and no host connects here; the device id alone picks the screen, as the colour
// expected for 77 shows.
TEST_F(RequestTest, APhoneNobodyStreamsStillAnswersWithItsScreen) {
  CoreDeviceAddr a;
  a.Clear();
  a.deviceId = "77";
  a.ip = "10.9.9.9";
  a.port = 5001;
  ASSERT_EQ(qv_core_send_screencap_msg(&a, OnData), 0);
  ASSERT_TRUE(m_answers.WaitFor(1));
  Picture pic = Decode(m_answers.got[0].data);
  EXPECT_EQ(pic.w, 720);
  EXPECT_EQ(pic.Rgb(2, pic.h - 2), coretest::PhoneColor(77));
}

TEST_F(RequestTest, ThePhonesOtherAnswersAndScriptedOnes) {
  struct Case {
    // Also the key for SetRequestAnswer, so it must name the function that call invokes.
    const char* function;
    int (*call)(CoreDeviceAddr*);
    const char* contains;
  };
  const Case cases[] = {
      {"qv_core_send_get_installed_package_msg",
       [](CoreDeviceAddr* a) { return qv_core_send_get_installed_package_msg(a, OnData, 2); }, "packageName"},
      {"qv_core_get_device_status", [](CoreDeviceAddr* a) { return qv_core_get_device_status(a, OnData); },
       "\"streaming\":true"},
      {"qv_core_get_network_detal", [](CoreDeviceAddr* a) { return qv_core_get_network_detal(a, OnData); },
       "\"latency\":40"},
      {"qv_core_get_resource_detal", [](CoreDeviceAddr* a) { return qv_core_get_resource_detal(a, OnData); },
       "\"cpu\""},
      {"qv_core_send_transfer_file_msg",
       [](CoreDeviceAddr* a) { return qv_core_send_transfer_file_msg(a, 1, "http://127.0.0.1/a.apk", OnData); }, "ok"},
  };
  coretest::SetPhoneScript(11, Quiet());
  RenderHost host(1);
  ASSERT_TRUE(host.ConnectAll(11));
  static int context = 11;
  size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    CoreDeviceAddr a = AddressOf(11);
    a.context = &context;
    ASSERT_EQ(c.call(&a), 0);
    // n runs on through the cases, two answers each, so the last wait is for the tenth.
    ASSERT_TRUE(m_answers.WaitFor(++n));
    // A copy, not a reference: the next answer may make the vector reallocate. With one request
    // open at a time, back() is its answer.
    Answer got = m_answers.got.back();
    EXPECT_EQ(got.code, 0);
    EXPECT_EQ(got.context, &context);
    EXPECT_NE(got.data.find(c.contains), std::string::npos) << got.data;
    // A scripted failure in its place.
    coretest::SetRequestAnswer(c.function, -7, "busy");
    ASSERT_EQ(c.call(&a), 0);
    ASSERT_TRUE(m_answers.WaitFor(++n));
    got = m_answers.got.back();
    EXPECT_EQ(got.code, -7);
    EXPECT_EQ(got.data, "busy");
  }
}

TEST_F(RequestTest, AuthorisationCancelEndsTheStreamWithItsState) {
  coretest::SetPhoneScript(15, Quiet());
  RenderHost host(1);
  ASSERT_TRUE(host.ConnectAll(15));
  CoreDeviceAddr a = AddressOf(15);
  a.deviceId = "15";
  ASSERT_EQ(qv_core_send_authorize_cancel_msg(&a, 0), 0);
  // The call returns 0 before the stream's end is known, so the test waits for the state and then
  // reads the last push.
  ASSERT_TRUE(coretest::WaitForState(15, PhoneState::AuthCancelled));
  auto pushes = host.Pushes(0);
  EXPECT_EQ(pushes.back().code, 4);
  EXPECT_EQ(pushes.back().payload, coretest::IntPayload(20));
  EXPECT_TRUE(coretest::ActivePhones().empty());
}

namespace {
std::mutex g_keyLock;
std::condition_variable g_keyCv;
// Guarded by g_keyLock and never cleared, so a second test using OnKey would find these entries
// still here.
std::vector<std::pair<std::thread::id, int>> g_keyAcks;
void OnKey(CoreDeviceAddr*, void*, int code) {
  std::lock_guard<std::mutex> g(g_keyLock);
  g_keyAcks.push_back({std::this_thread::get_id(), code});
  g_keyCv.notify_all();
}
}  // namespace

TEST_F(RequestTest, FunctionKeyByAddressReachesThePhoneAndIsAcknowledged) {
  coretest::SetPhoneScript(16, Quiet());
  coretest::SetFunctionKeyResult(3);
  RenderHost host(1);
  ASSERT_TRUE(host.ConnectAll(16));
  CoreDeviceAddr a = AddressOf(16);
  ASSERT_EQ(qv_core_send_function_key(&a, 172, OnKey), 0);
  {
    std::unique_lock<std::mutex> lk(g_keyLock);
    // The lock stays held to the end of the block, so the entries are read under it. The code
    // expected is the 3 set above with SetFunctionKeyResult.
    ASSERT_TRUE(g_keyCv.wait_for(lk, std::chrono::seconds(20), [] { return !g_keyAcks.empty(); }));
    EXPECT_NE(g_keyAcks[0].first, std::this_thread::get_id());
    EXPECT_EQ(g_keyAcks[0].second, 3);
  }
  auto in = coretest::PhoneInputs(16);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].kind, coretest::PhoneInput::FunctionKey);
  EXPECT_EQ(in[0].key, 172);
  EXPECT_TRUE(in[0].replayed);
}
