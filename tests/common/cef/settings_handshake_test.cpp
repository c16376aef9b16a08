// The browser side of the settings handshake as render sides meet it: each
// holds its event while it waits and reads, and finds its own block however
// many pages ask at the same time.
#include <gtest/gtest.h>
#include <win32/test/clock.h>
#include <win32/test/window.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/cef/SettingsHandshake.h"
#include "common/commonfun/FileUtil.h"
#include "common/commonfun/NamedObjects.h"
#include "common/commonfun/StrConvert.h"
#include "common/json/CJsonObject.h"
#include "common/path_mgr/PathMgr.h"
#include "common/ui/UiThreadDispatcher.h"
#include "support/SettingsStore.h"

namespace {

// The waiting half of a render side: the event it made and the block it reads.
class RenderSide {
 public:
  RenderSide() : m_name(CreateGuidString()), m_event(::CreateEventW(nullptr, TRUE, FALSE, Wide().c_str())) {}
  ~RenderSide() { Done(); }
  RenderSide(const RenderSide&) = delete;
  RenderSide& operator=(const RenderSide&) = delete;

  // Its page's "get_sql_path", answered as the bridge does, inline.
  void Ask() const {
    neb::CJsonObject message;
    message.Add("type", "get_sql_path");
    message.Add("eventName", m_name);
    AnswerSettingsHandshake(message, message.ToString());
  }
  bool Answered() const { return m_event && ::WaitForSingleObject(m_event, 0) == WAIT_OBJECT_0; }
  // What the render side reads once its event is set; false without a block.
  bool Read(std::string* text) const { return ReadSharedText(Wide() + L"map", text); }
  // Read, or given up: its event goes.
  void Done() {
    if (m_event) ::CloseHandle(m_event);
    m_event = nullptr;
  }
  // Whether any process still holds its block.
  bool BlockKept() const {
    HANDLE block = ::OpenFileMappingW(FILE_MAP_READ, FALSE, (Wide() + L"map").c_str());
    if (block) ::CloseHandle(block);
    return block != nullptr;
  }

 private:
  std::wstring Wide() const { return AnsiToWide(m_name); }
  std::string m_name;
  HANDLE m_event;
};

class SettingsHandshakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tavro_test::UseProcessFolders();
    g_instanceSuffix = L"7";
  }
  void TearDown() override {
    g_instanceSuffix.clear();
    win32test::UseRealClock();
  }
};

// Pages that make their first "get" at once (child windows opened in a row)
// are answered one after the other before any render side reads.
TEST_F(SettingsHandshakeTest, HandshakesInARowEachReachTheirRenderSide) {
  std::vector<std::unique_ptr<RenderSide>> sides;
  for (int i = 0; i < 5; ++i) sides.push_back(std::make_unique<RenderSide>());
  for (const auto& side : sides) side->Ask();
  for (size_t i = 0; i < sides.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(sides[i]->Answered());
    std::string suffix;
    EXPECT_TRUE(sides[i]->Read(&suffix));
    EXPECT_EQ(suffix, "7");
  }
}

// A block goes at the next handshake once its render side let go of its
// event, or once it was kept for ten seconds; a handshake without a waiting
// render side keeps nothing, and no more than 64 blocks are kept.
TEST_F(SettingsHandshakeTest, ABlockIsKeptOnlyWhileItsRenderSideWaitsAndForABoundedTime) {
  win32test::UseVirtualClock(1700000000);
  RenderSide read, slow;
  read.Ask();
  slow.Ask();
  std::string suffix;
  ASSERT_TRUE(read.Read(&suffix));
  read.Done();
  RenderSide next;
  next.Ask();
  EXPECT_FALSE(read.BlockKept());
  EXPECT_TRUE(slow.BlockKept());
  EXPECT_TRUE(next.BlockKept());

  win32test::AdvanceClock(10000);
  RenderSide later;
  later.Ask();
  EXPECT_FALSE(slow.BlockKept());
  EXPECT_FALSE(next.BlockKept());
  EXPECT_TRUE(later.BlockKept());

  RenderSide gone;
  gone.Done();
  gone.Ask();
  EXPECT_FALSE(gone.BlockKept());

  std::vector<std::unique_ptr<RenderSide>> many;
  for (int i = 0; i < 64; ++i) {
    many.push_back(std::make_unique<RenderSide>());
    many.back()->Ask();
  }
  EXPECT_FALSE(later.BlockKept());
  for (const auto& side : many) EXPECT_TRUE(side->BlockKept());
}

// The client's UI thread (this one) on the virtual clock: kept blocks go
// without a later handshake.
class KeptBlockExpiryTest : public SettingsHandshakeTest {
 protected:
  void SetUp() override {
    SettingsHandshakeTest::SetUp();
    win32test::UseVirtualClock(1700000000);
  }
  // Moves the clock on by ms in small steps, running what falls due.
  static void Advance(uint64_t ms) {
    for (uint64_t done = 0; done < ms;) {
      const uint64_t step = std::min<uint64_t>(ms - done, 20);
      win32test::AdvanceClock(step);
      done += step;
      win32test::PumpPendingMessages();
    }
  }
  // Advances until done() holds; false once limitMs of the clock passed.
  static bool AdvanceUntil(const std::function<bool()>& done, uint64_t limitMs) {
    for (uint64_t passed = 0; passed < limitMs && !done(); passed += 20) Advance(20);
    return done();
  }
  UiThreadDispatcher dispatcher;
};

TEST_F(KeptBlockExpiryTest, ABlockGoesOnceItsRenderSideLetGoOfItsEvent) {
  RenderSide read, waiting;
  read.Ask();
  waiting.Ask();
  std::string suffix;
  ASSERT_TRUE(read.Read(&suffix));
  read.Done();
  EXPECT_TRUE(AdvanceUntil([&] { return !read.BlockKept(); }, 1000));
  EXPECT_TRUE(waiting.BlockKept());
}

TEST_F(KeptBlockExpiryTest, ABlockWhoseRenderSideStillWaitsGoesTenSecondsAfterItWasKept) {
  RenderSide waiting;
  waiting.Ask();
  Advance(9999);
  EXPECT_TRUE(waiting.BlockKept());
  Advance(1);
  EXPECT_TRUE(AdvanceUntil([&] { return !waiting.BlockKept(); }, 1000));
}

}  // namespace
