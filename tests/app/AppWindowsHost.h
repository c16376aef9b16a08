// The recording bridge host with the application's notice windows: boxes
// really run, and the host counts those running at once.
#pragma once
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "WebNoticeWindows.h"
#include "support/FakeBridgeHost.h"

namespace notice_scene {

class AppWindowsHost : public tavro_test::FakeBridgeHost {
 public:
  explicit AppWindowsHost(HWND main) : tavro_test::FakeBridgeHost(main) {
    makeNoticeWindow = MakeAppNoticeWindow;
    makeTipBox = MakeAppTipBox;
  }
  void RunMessageBox(HWND owner, std::wstring title, std::wstring text, bool toast) override {
    tavro_test::FakeBridgeHost::RunMessageBox(owner, title, text, toast);
    const int running = ++boxesRunning;
    for (int most = mostAtOnce.load(); running > most && !mostAtOnce.compare_exchange_weak(most, running);) {
    }
    RunAppMessageBox(owner, title, text, toast);
    --boxesRunning;
    ++boxesEnded;
  }
  std::atomic<int> boxesEnded{0};
  std::atomic<int> boxesRunning{0};
  std::atomic<int> mostAtOnce{0};  // the most boxes running at one time
};

// The visible windows owner owns, among this process's top-level windows,
// oldest first.
inline std::vector<HWND> OwnedWindows(HWND owner) {
  std::vector<HWND> owned;
  for (HWND w = ::GetWindow(owner, GW_HWNDFIRST); w; w = ::GetWindow(w, GW_HWNDNEXT))
    if (::GetWindow(w, GW_OWNER) == owner && ::IsWindowVisible(w)) owned.push_back(w);
  return owned;
}

// The newest visible window owned by owner; null when it owns none.
inline HWND OwnedWindow(HWND owner) {
  const std::vector<HWND> owned = OwnedWindows(owner);
  return owned.empty() ? nullptr : owned.back();
}

}  // namespace notice_scene
