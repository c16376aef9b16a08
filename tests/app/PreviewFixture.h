// The fixture of the preview tests: a preview window of a simulated phone
// opened and found through the main window and closed as the client does,
// modal on the main window's thread for it, held at connecting so the
// test's own pushes drive it.
#pragma once
#include <core/test/core_test.h>
#include <gdiplus/test/surface.h>
#include <gtest/gtest.h>
#include <qv_core.h>
#include <win32/test/window.h>

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MainDlgFixture.h"
#include "common/sql/Sql.h"
#include "support/SqlTestPeer.h"

using namespace maindlg_test;

namespace {

constexpr int kDeviceId = 7001;

inline DEVICEINFO Phone(int id = kDeviceId, RECT rect = {0, 0, 0, 0}) {
  DEVICEINFO info;
  info.deviceId = id;
  info.deviceName = "手机A";
  info.ip = "10.0.0.7";
  info.port = 9000;
  info.uid = "u1";
  info.token = "t1";
  // A group member is placed where its opener says: a known rectangle.
  info.inSyncGroup = rect.right > rect.left;
  info.initialRect = rect;
  return info;
}

// What reaches the render child and on which thread it is destroyed: the
// test subclasses the child as the core library does.
struct ChildSpy {
  std::mutex lock;
  std::vector<WPARAM> keys;  // WM_KEYDOWN and WM_KEYUP
  DWORD destroyedOn = 0;
  WNDPROC previous = nullptr;
};
std::map<HWND, ChildSpy*> g_spies;
std::mutex g_spiesLock;

inline LRESULT CALLBACK SpyProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  ChildSpy* spy;
  {
    std::lock_guard<std::mutex> g(g_spiesLock);
    spy = g_spies[hwnd];
  }
  WNDPROC previous;
  {
    std::lock_guard<std::mutex> g(spy->lock);
    if (msg == WM_KEYDOWN || msg == WM_KEYUP) spy->keys.push_back(wp);
    if (msg == WM_DESTROY) spy->destroyedOn = GetCurrentThreadId();
    previous = spy->previous;
  }
  return CallWindowProcW(previous, hwnd, msg, wp, lp);
}

inline void Spy(HWND child, ChildSpy* spy) {
  {
    std::lock_guard<std::mutex> g(g_spiesLock);
    g_spies[child] = spy;
  }
  // The child's thread may call SpyProc as soon as it is set: it waits for
  // the procedure it hands on to.
  std::lock_guard<std::mutex> g(spy->lock);
  spy->previous =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrW(child, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SpyProc)));
}

class PreviewTest : public MainDlgTest {
 protected:
  void SetUp() override {
    MainDlgTest::SetUp();
    SqlTestPeer::SetStandbyMode(*Sql::Instance(), true);
    Open();
    ASSERT_NE(MainBrowser(), nullptr);
    coretest::Reset();
    // The phones stay connecting: the test's own pushes drive the window.
    coretest::PhoneScript held;
    held.connectDelayMs = 3600 * 1000;
    coretest::SetDefaultPhoneScript(held);
    // Pictures of the latency bands, told apart by their sizes.
    for (auto [name, size] : {std::pair{"latency.png", 10}, {"latency_yellow.png", 12}, {"latency_red.png", 14}}) {
      Gdiplus::Bitmap bmp(size, size);
      Gdiplus::Graphics(&bmp).Clear(Gdiplus::Color(0xFF30C030));
      fs::create_directories(exeDir / "res");
      gdiplustest::SaveImagePng(&bmp, (exeDir / "res" / name).string());
    }
  }
  void TearDown() override {
    for (auto& p : running) End(p);
    running.clear();
    coretest::Reset();
    SqlTestPeer::SetReduceBitrateMode(*Sql::Instance(), false);  // a case's idle rule may lower the bitrate
    MainDlgTest::TearDown();
  }

  struct Running {
    std::shared_ptr<CPreviewTavroDlg> dlg;
    HWND hwnd = nullptr;
    HWND render = nullptr;
    bool forgotten = false;  // the case took it out of the main window's map (Forget)
  };

  // A preview as the page opens one: the main window makes it, keys it and
  // runs it modal on a thread of its own; returns once its render thread has
  // connected the phone and the window shows. A phone whose window is open
  // and not closing gets no second window.
  Running& Start(DEVICEINFO info) {
    auto& p = *running.emplace_back(std::make_unique<Running>());
    const int id = info.deviceId;
    // The connect has returned (the library has taken the render child over)
    // once the render thread logs its end.
    const std::string connected = "end connect phone id:" + std::to_string(id) + " ";
    const int connects = logs.Count(connected);
    dlg->OpenPrewWnd(std::move(info));
    // The window is keyed before its modal thread makes it; its handle is
    // published once made.
    EXPECT_TRUE(Pump([&] {
      std::shared_ptr<CPreviewTavroDlg> preview;
      if (!dlg->VisitPrewWnd(&id, preview) || Started(preview, p)) return false;
      p.dlg = std::move(preview);
      return (p.hwnd = p.dlg->GetSafeWindow()) != nullptr;
    })) << "no new window of phone " << id;
    if (!p.dlg) return p;
    EXPECT_TRUE(Pump([&] { return logs.Count(connected) > connects; }));
    p.render = PreviewTestPeer::RenderWnd(*p.dlg);
    // The modal loop shows the dialog once its initialisation is done.
    EXPECT_TRUE(Pump([&] { return p.hwnd && IsWindowVisible(p.hwnd); }));
    return p;
  }
  // The dialog ended and its modal thread let the window go: the fixture's
  // hold is the last (the window object, and its render thread's join, go
  // with the case).
  static bool Ended(const Running& p) { return !p.dlg || (!IsWindow(p.hwnd) && p.dlg.use_count() == 1); }
  // What the dialog's end gave its modal loop (IDOK from the main window's
  // answer to a close, IDCANCEL from a cancel).
  static int Result(const Running& p) { return PreviewTestPeer::DialogResult(*p.dlg); }
  // Closes the window as the client closes one whose position stays as it
  // was (its phone's connection, then the main window's answer ends the
  // dialog) and waits for its end.
  // A window still open is keyed under its phone's id, unless its case
  // took it out (Forget).
  void End(std::unique_ptr<Running>& p) {
    if (Ended(*p)) return;
    if (dlg && IsWindow(p->hwnd) && !PreviewTestPeer::Closed(*p->dlg)) {
      auto record = p->dlg->Device();
      const int id = record ? record->deviceId : 0;
      std::shared_ptr<CPreviewTavroDlg> entry;
      dlg->VisitPrewWnd(&id, entry);
      if (entry == p->dlg) {
        p->dlg->ClosePrewWnd(CPreviewBaseDlg::kCloseWithoutSaving);
      } else if (HWND hwnd = p->dlg->PublishedWindow()) {
        EXPECT_TRUE(p->forgotten) << "the open window of phone " << id << " is no longer in the main window's map";
        // No answer comes to the close of a window out of the map: the
        // answer's message ends it.
        PostMessageW(hwnd, WM_PREW_CONTROL, CPreviewBaseDlg::kPrewControlEndDialog, 0);
      }
    }
    EXPECT_TRUE(Pump([&] { return Ended(*p); })) << "a preview did not end";
  }
  // The case takes the window out of the main window's map through the
  // registry's own step, as a window's end does, while it stays open.
  void Forget(Running& p) {
    const int id = p.dlg->Device()->deviceId;
    MainDlgTestPeer::Previews(*dlg).ForgetPrewWnd(id, p.dlg, [] { return true; });
    p.forgotten = true;
  }

  // Sends the pushes as the phone does; the consumer handles them in order,
  // so everything before a latency report is done once it shows.
  void Push(Running& p, const std::vector<std::pair<int, std::string>>& pushes) {
    coretest::SendPushes(p.render, pushes);
    const int mark = 1000 + ++marks;
    coretest::SendPush(p.render, 0, Int(mark));
    ASSERT_TRUE(Pump([&] { return PreviewTestPeer::LastLatency(*p.dlg) == mark; }, 5000));
  }

  // Spies outlive the previews (the fixture ends them first).
  ChildSpy& SpyOn(HWND child) {
    ChildSpy& spy = spies.emplace_back();
    Spy(child, &spy);
    return spy;
  }

  // A window another Start gave the case.
  bool Started(const std::shared_ptr<CPreviewTavroDlg>& preview, const Running& starting) const {
    for (const auto& p : running)
      if (p.get() != &starting && p->dlg == preview) return true;
    return false;
  }

  std::list<ChildSpy> spies;
  std::vector<std::unique_ptr<Running>> running;
  int marks = 0;
};

}  // namespace
