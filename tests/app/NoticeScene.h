// The scene the notice windows are tested in: every character 10 pixels
// wide, lines 20 high; one 1920 x 1080 monitor with a 40-pixel task bar; a
// virtual clock; skins of known colours and an ok button of 100 x 36 beside
// a pretend executable in a folder of the test's own.
#pragma once
#include <afxwin.h>
#include <gdiplus.h>
#include <gdiplus/test/surface.h>
#include <gtest/gtest.h>
#include <win32/test/clock.h>
#include <win32/test/module.h>
#include <win32/test/monitor.h>

#include <filesystem>

#include "LoadSettings.h"
#include "support/TempDir.h"

namespace notice_scene {

// A top-level window on the test thread that boxes take as owner.
class Owner : public CWnd {
 public:
  explicit Owner(RECT r) {
    CreateEx(0, nullptr, L"owner", WS_POPUP | WS_VISIBLE, r.left, r.top, r.right - r.left, r.bottom - r.top, nullptr,
             nullptr);
  }
};

inline void SolidPng(const std::filesystem::path& path, int w, int h, Gdiplus::ARGB colour) {
  Gdiplus::Bitmap bmp(w, h);
  Gdiplus::Graphics(&bmp).Clear(Gdiplus::Color(colour));
  ASSERT_TRUE(gdiplustest::SaveImagePng(&bmp, path.string()));
}

inline void Enter(const tavro_test::TempDir& dir) {
  gdiplustest::UseFixedTextMetrics(10, 20);
  win32test::SetMonitors({win32test::MakeMonitor({0, 0, 1920, 1080}, 40)});
  win32test::UseVirtualClock(1700000000);
  g_osVersionCode = 100;
  std::filesystem::create_directories(dir.path() / "res");
  SolidPng(dir.path() / "res" / "closebtn20.png", 20, 20, 0xFFFF0000);
  SolidPng(dir.path() / "res" / "closebtn16.png", 16, 16, 0xFF00FF00);
  SolidPng(dir.path() / "res" / "ok.png", 100, 36, 0xFF0000FF);
  win32test::SetModuleFileName(dir.winPath() + L"tavro.exe");
}

inline void Leave() {
  win32test::SetModuleFileName(L"");
  win32test::UseRealClock();
  gdiplustest::UseFontTextMetrics();
}

}  // namespace notice_scene
