// The fixture of the preview tests: a preview window of a simulated phone
// opened as the main window opens it, modal on a thread of its own, held at
// connecting so the test's own pushes drive it.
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
#include <mutex>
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
    std::thread modal;
    std::atomic<bool> ended{false};
    INT_PTR result = 0;
    HWND hwnd = nullptr;
    HWND render = nullptr;
  };

  // A preview as the main window opens it: in the map, modal on its own
  // thread; returns once its render thread has connected the phone.
  Running& Start(DEVICEINFO info) {
    auto& p = *running.emplace_back(std::make_unique<Running>());
    p.dlg = std::make_shared<CPreviewTavroDlg>();
    p.dlg->SetDeviceInfo(info);
    MainDlgTestPeer::SetPrewWnd(*dlg, info.deviceId, p.dlg);
    // The connect has returned (the library has taken the render child over)
    // once the render thread logs its end.
    const std::string connected = "end connect phone id:" + std::to_string(info.deviceId) + " ";
    const int connects = logs.Count(connected);
    p.modal = std::thread([this, &p, id = info.deviceId] {
      if (throughMainWindow)
        dlg->RunPrewWndModal(id);  // enters the opening order as an opened phone does
      else
        p.result = p.dlg->DoModal();
      p.ended = true;
    });
    EXPECT_TRUE(Pump([&] { return logs.Count(connected) > connects; }));
    p.hwnd = p.dlg->GetSafeWindow();
    p.render = PreviewTestPeer::RenderWnd(*p.dlg);
    // The modal loop shows the dialog once its initialisation is done.
    EXPECT_TRUE(Pump([&] { return p.hwnd && IsWindowVisible(p.hwnd); }));
    return p;
  }
  // The dialog ends as "close_device" ends it; then the render thread is
  // ended and joined as the close of the connection does.
  void End(std::unique_ptr<Running>& p) {
    if (!p->modal.joinable()) return;
    if (!p->ended && p->hwnd) PostMessageW(p->hwnd, WM_PREW_CONTROL, 1, 0);
    Pump([&] { return p->ended.load(); });
    p->modal.join();
    EndRenderThread(*p);
  }
  void EndRenderThread(Running& p) { PreviewTestPeer::EndRenderThread(*p.dlg); }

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

  // Start runs the dialog through the main window's modal body.
  bool throughMainWindow = false;
  std::list<ChildSpy> spies;
  std::vector<std::unique_ptr<Running>> running;
  int marks = 0;
};

}  // namespace
