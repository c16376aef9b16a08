// The preview registry on its own: what it keys, refuses, displaces, forgets
// and moves to another id, with windows that were never opened.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MainDlgTestPeer.h"
#include "PreviewRegistry.h"
#include "PreviewTavroDlg.h"
#include "PreviewTestPeer.h"
#include "common/ProcessLifetime.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/ThreadState.h"

namespace {

using Keying = PreviewRegistry::Keying;
using Window = std::shared_ptr<CPreviewTavroDlg>;

constexpr char kRefusedLine[] = "open prew wnd refused, app closing, id:";

// The close sequence begins for the rest of the scope.
struct CloseBegun {
  CloseBegun() { g_bAppRunning = false; }
  ~CloseBegun() { g_bAppRunning = true; }
};

Window PhoneWindow(int id) {
  auto window = std::make_shared<CPreviewTavroDlg>();
  DEVICEINFO info;
  info.deviceId = id;
  window->SetDeviceInfo(info);
  return window;
}

Window Keyed(PreviewRegistry& registry, int id) {
  Window out;
  registry.VisitPrewWnd(&id, out);
  return out;
}

bool ForgetNow(PreviewRegistry& registry, int id, const Window& window) {
  return registry.ForgetPrewWnd(id, window, [] { return true; });
}

struct KeyCase {
  const char* what;
  bool closeBegun;  // before the keying
  bool nullWindow;
  Keying outcome;
  int refusedLines;
};

// A window keyed before the close stays for the close sequence to see; after
// it, or a null one, is not keyed at all.
TEST(PreviewRegistryTest, KeysOnlyAWindowBeforeTheCloseBegan) {
  const KeyCase cases[] = {
      {"keyed before the close", false, false, Keying::kKeyed, 0},
      {"keyed after the close began", true, false, Keying::kRefused, 1},
      {"a null window", false, true, Keying::kRefused, 0},
      {"a null window after the close began", true, true, Keying::kRefused, 0},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.what);
    tavro_test::LogCapture logs;
    PreviewRegistry registry;
    const Window window = c.nullWindow ? nullptr : PhoneWindow(5);
    PreviewRegistry::KeyResult keyed;
    {
      std::unique_ptr<CloseBegun> closing = c.closeBegun ? std::make_unique<CloseBegun>() : nullptr;
      keyed = registry.KeyPrewWnd(5, window);
    }
    EXPECT_EQ(keyed.outcome, c.outcome);
    EXPECT_EQ(keyed.displaced, nullptr);
    // What the close sequence reads once it began.
    CloseBegun closing;
    const bool kept = c.outcome == Keying::kKeyed;
    EXPECT_EQ(Keyed(registry, 5), kept ? window : nullptr);
    EXPECT_EQ(registry.Snapshot(), kept ? PreviewList{window} : PreviewList{});
    EXPECT_EQ(registry.WithPreviews([](const PreviewMap& previews) { return previews.size(); }), kept ? 1u : 0u);
    EXPECT_EQ(logs.Count(kRefusedLine + std::to_string(5)), c.refusedLines);
  }
}

// A second window of the phone takes the entry; the first is handed back
// once, and forgetting it leaves the newer window keyed.
TEST(PreviewRegistryTest, ADisplacedWindowIsReturnedOnceAndForgettingItLeavesTheNewerEntry) {
  PreviewRegistry registry;
  const Window first = PhoneWindow(5), second = PhoneWindow(5);
  EXPECT_EQ(registry.KeyPrewWnd(5, first).displaced, nullptr);
  PreviewRegistry::KeyResult keyed = registry.KeyPrewWnd(5, second);
  EXPECT_EQ(keyed.outcome, Keying::kKeyed);
  EXPECT_EQ(keyed.displaced, first);
  keyed = registry.KeyPrewWnd(5, second);
  EXPECT_EQ(keyed.outcome, Keying::kKeyed);
  EXPECT_EQ(keyed.displaced, nullptr);  // the same window again displaces nothing

  EXPECT_FALSE(ForgetNow(registry, 5, first));  // another window holds the entry
  EXPECT_EQ(Keyed(registry, 5), second);
  EXPECT_TRUE(ForgetNow(registry, 5, second));
  EXPECT_EQ(Keyed(registry, 5), nullptr);
}

struct RekeyCase {
  const char* what;
  int oldId;  // the window is keyed under 1
  bool closeBegun;
  bool newIdHeld;  // another window is keyed under 2 already
  Keying outcome;
  int refusedLines;
};

// The window under the old id takes the new record and moves to the new id
// in one step; refused once the close began, when nothing moves.
TEST(PreviewRegistryTest, RekeyingMovesTheWindowToItsNewIdWithItsNewRecord) {
  const RekeyCase cases[] = {
      {"moved to a free id", 1, false, false, Keying::kKeyed, 0},
      {"moved onto another window's id", 1, false, true, Keying::kKeyed, 0},
      {"no window under the old id", 3, false, false, Keying::kNotTaken, 0},
      {"after the close began", 1, true, false, Keying::kRefused, 1},
  };
  for (const RekeyCase& c : cases) {
    SCOPED_TRACE(c.what);
    tavro_test::LogCapture logs;
    PreviewRegistry registry;
    const Window window = PhoneWindow(1), other = PhoneWindow(2);
    ASSERT_EQ(registry.KeyPrewWnd(1, window).outcome, Keying::kKeyed);
    if (c.newIdHeld) {
      ASSERT_EQ(registry.KeyPrewWnd(2, other).outcome, Keying::kKeyed);
    }
    DEVICEINFO info;
    info.deviceId = 2;
    info.oldDeviceId = c.oldId;
    PreviewRegistry::KeyResult keyed;
    {
      std::unique_ptr<CloseBegun> closing = c.closeBegun ? std::make_unique<CloseBegun>() : nullptr;
      keyed = registry.RekeyPrewWnd(c.oldId, info);
    }
    EXPECT_EQ(keyed.outcome, c.outcome);
    EXPECT_EQ(keyed.displaced, c.newIdHeld ? other : nullptr);
    const bool moved = c.outcome == Keying::kKeyed;
    EXPECT_EQ(Keyed(registry, 1), moved ? nullptr : window);
    EXPECT_EQ(Keyed(registry, 2), moved ? window : c.newIdHeld ? other : nullptr);
    EXPECT_EQ(window->Device()->deviceId, moved ? 2 : 1);
    EXPECT_EQ(logs.Count(kRefusedLine + std::to_string(2)), c.refusedLines);
  }
}

// The close sequence begins while a re-key waits for the window's record:
// the re-key looked at the close before it, so the window ends keyed under
// one of its ids, where the close sequence's read of the map finds it.
TEST(PreviewRegistryTest, ACloseBegunDuringARekeyLeavesTheWindowKeyed) {
  PreviewRegistry registry;
  const Window window = PhoneWindow(1);
  ASSERT_EQ(registry.KeyPrewWnd(1, window).outcome, Keying::kKeyed);
  DEVICEINFO info;
  info.deviceId = 2;
  info.oldDeviceId = 1;
  std::atomic<pid_t> rekeying{0};
  PreviewRegistry::KeyResult keyed;
  std::unique_lock<CheckedMutex> record = PreviewTestPeer::HoldRecord(*window);
  std::thread rekey([&] {
    rekeying = tavro_test::CurrentThreadKernelId();
    keyed = registry.RekeyPrewWnd(1, info);
  });
  // It holds the map and sleeps: it waits for the record, past its look.
  const bool waiting = tavro_test::Eventually([&] {
    return rekeying != 0 && MainDlgTestPeer::MapHeldElsewhere(registry) && tavro_test::ThreadAsleep(rekeying);
  });
  CloseBegun closing;
  record.unlock();
  rekey.join();
  ASSERT_TRUE(waiting);
  const bool moved = keyed.outcome == Keying::kKeyed;
  EXPECT_EQ(Keyed(registry, 2), moved ? window : nullptr);
  EXPECT_EQ(Keyed(registry, 1), moved ? nullptr : window);
  EXPECT_EQ(window->Device()->deviceId, moved ? 2 : 1);
  EXPECT_EQ(registry.Snapshot(), PreviewList{window});
}

}  // namespace
