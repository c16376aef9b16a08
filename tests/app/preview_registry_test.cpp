// The preview registry on its own: what it keys, refuses, displaces, forgets
// and moves to another id, with windows that were never opened.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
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

struct HandOffCase {
  const char* what;
  std::function<void(PreviewRegistry&, uint64_t)> after;  // what comes after the hand-over
  bool kept;
  int droppedLines;  // "pending open dropped, id:5"
};

// The window of a re-open handed to the pool is keyed, and a request it
// makes kept, only while its ticket is: the page's close of its phone or of
// all phones drops it, as does the end of a re-open that never ran; another
// phone's close leaves it.
TEST(PreviewRegistryTest, AReopensWindowIsKeyedOnlyWhileItsTicketIsKept) {
  const HandOffCase cases[] = {
      {"kept", [](PreviewRegistry&, uint64_t) {}, true, 0},
      {"its phone closed", [](PreviewRegistry& r, uint64_t) { r.DropPendingOpen(5); }, false, 1},
      {"all closed", [](PreviewRegistry& r, uint64_t) { r.DropPendingOpens(); }, false, 1},
      {"another phone closed", [](PreviewRegistry& r, uint64_t) { r.DropPendingOpen(6); }, true, 0},
      {"ended, never run", [](PreviewRegistry& r, uint64_t ticket) { r.EndHandOff(ticket); }, false, 0},
  };
  for (const HandOffCase& c : cases) {
    SCOPED_TRACE(c.what);
    tavro_test::LogCapture logs;
    PreviewRegistry registry;
    DEVICEINFO info;
    info.deviceId = 5;
    registry.KeepPendingOpen(info);
    const uint64_t ticket = registry.HandOverPendingOpen(5, &info);
    ASSERT_NE(ticket, 0u);
    c.after(registry, ticket);
    const Window window = PhoneWindow(5);
    PreviewRegistry::KeyResult keyed = registry.KeyPrewWnd(5, window, ticket);
    EXPECT_EQ(keyed.outcome, c.kept ? Keying::kKeyed : Keying::kDropped);
    EXPECT_EQ(Keyed(registry, 5), c.kept ? window : nullptr);
    EXPECT_EQ(registry.KeepPendingOpen(info, ticket), c.kept);
    EXPECT_EQ(MainDlgTestPeer::PendingOpenCount(registry), c.kept ? 1u : 0u);
    EXPECT_EQ(registry.EndHandOff(ticket), c.kept);
    EXPECT_EQ(MainDlgTestPeer::HandOffCount(registry), 0u);
    EXPECT_EQ(logs.Count("pending open dropped, id:5"), c.droppedLines);
  }
}

// Tickets are unique in the process: one of another registry (a main
// window's task left on the pool) is not kept here.
TEST(PreviewRegistryTest, AnotherRegistrysTicketIsNotKeptHere) {
  PreviewRegistry first, second;
  DEVICEINFO info;
  info.deviceId = 5;
  first.KeepPendingOpen(info);
  second.KeepPendingOpen(info);
  const uint64_t firstTicket = first.HandOverPendingOpen(5, &info);
  const uint64_t secondTicket = second.HandOverPendingOpen(5, &info);
  EXPECT_NE(firstTicket, secondTicket);
  EXPECT_FALSE(second.HandOffKept(firstTicket));
  EXPECT_FALSE(second.EndHandOff(firstTicket));
  EXPECT_TRUE(second.HandOffKept(secondTicket));
  EXPECT_EQ(second.KeyPrewWnd(5, PhoneWindow(5), firstTicket).outcome, Keying::kDropped);
}

// A page's drop takes the map's lock: a re-open that looked at its ticket
// under it keys its window before the drop comes, which its end then sees.
TEST(PreviewRegistryTest, APagesDropWaitsForAKeyingThatLookedAtItsTicket) {
  PreviewRegistry registry;
  DEVICEINFO info;
  info.deviceId = 5;
  registry.KeepPendingOpen(info);
  const uint64_t ticket = registry.HandOverPendingOpen(5, &info);
  const Window window = PhoneWindow(5);
  std::promise<void> looked, release;
  PreviewRegistry::KeyResult keyed;
  std::thread reopen([&] {
    registry.WithPreviews([&](const PreviewMap&) {
      if (!registry.HandOffKept(ticket)) return;
      looked.set_value();
      release.get_future().wait();
      keyed = registry.KeyPrewWnd(5, window, ticket);
    });
  });
  const bool reached = looked.get_future().wait_for(tavro_test::kEventuallyLimit) == std::future_status::ready;
  std::atomic<pid_t> dropping{0};
  std::thread drop([&] {
    dropping = tavro_test::CurrentThreadKernelId();
    registry.DropPendingOpen(5);
  });
  const bool waiting = reached && tavro_test::Eventually([&] {
    return dropping != 0 && tavro_test::ThreadAsleep(dropping) && MainDlgTestPeer::MapHeldElsewhere(registry);
  });
  const bool keptMeanwhile = registry.HandOffKept(ticket);
  if (reached) release.set_value();
  reopen.join();
  drop.join();
  ASSERT_TRUE(reached);
  EXPECT_TRUE(waiting);
  EXPECT_TRUE(keptMeanwhile);
  EXPECT_EQ(keyed.outcome, Keying::kKeyed);
  EXPECT_EQ(Keyed(registry, 5), window);
  EXPECT_FALSE(registry.EndHandOff(ticket));  // dropped once the window was keyed
}

}  // namespace
