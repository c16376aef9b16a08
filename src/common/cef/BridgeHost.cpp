/*
 * Holds the process-wide pointer to the application's host and supplies the do-nothing host used
 * when none is registered. SetBridgeHost swaps the pointer and GetBridgeHost reads it, so callers
 * can use the result without a null test. The individual answers may still be null, false or 0,
 * and callers must handle those.
 */
#include "common/cef/BridgeHost.h"

#include <atomic>
#include <string>

namespace {

// Atomic because pool tasks read it on their own threads. It does not own the host: whoever
// registers one must keep it alive while a caller may still be using it.
std::atomic<IBridgeHost*> g_bridgeHost{nullptr};

}  // namespace

HWND NoMainWindowHost::MainWindow() { return nullptr; }
void NoMainWindowHost::SetPageLoaded() {}
void NoMainWindowHost::RestoreShowWindowHotKey() {}
void NoMainWindowHost::HideLoadingPicture() {}
bool NoMainWindowHost::IsLoggedIn() { return false; }
void NoMainWindowHost::SetLoggedIn(bool) {}
void NoMainWindowHost::ResizeToScale() {}
void NoMainWindowHost::ShowTitleBar(bool) {}
void NoMainWindowHost::ShowMainWindow(bool) {}
void NoMainWindowHost::RequestClose() {}
void NoMainWindowHost::OpenNewUrl(std::string) {}

// Texts are dropped, not kept for later, so an answer posted while no host is registered is lost.
void NoMainWindowHost::PostToWeb(bool, bool, std::string) {}
void NoMainWindowHost::PostToWebWindow(std::string, bool, bool, std::string) {}
HWND NoMainWindowHost::GetWebWindowHwnd(std::string) { return nullptr; }
void NoMainWindowHost::OpenChildWebWindow(neb::CJsonObject&, const std::string&) {}
void NoMainWindowHost::CloseChildWebWindow(const std::string&, bool) {}
void NoMainWindowHost::RegisterBrowserHostWindow(HWND, HWND) {}
HWND NoMainWindowHost::FindBrowserHostWindow(HWND) { return nullptr; }

bool NoMainWindowHost::OpenPrewWnd(DEVICEINFO) { return false; }
void NoMainWindowHost::PostClosePrewWnd(int) {}
void NoMainWindowHost::CloseAllPreviews() {}
void NoMainWindowHost::ResizePreviews(int) {}
HWND NoMainWindowHost::PreviewWindow(int) { return nullptr; }
void NoMainWindowHost::RelayoutPreviews() {}
void NoMainWindowHost::ArrangePrewWnds(ArrangeOptions) {}
bool NoMainWindowHost::OnKeyboardPlan(int, int, const std::string&, const std::string&, int, int) { return false; }
void NoMainWindowHost::UpdateDeviceUseStatus(std::map<int, int>) {}
qv_core_data_cb NoMainWindowHost::ScreenshotSaver() { return nullptr; }

// 0 means no main phone, so OnBatchControlStatus sets no status under this host.
int NoMainWindowHost::SyncMainDeviceId() { return 0; }
void NoMainWindowHost::SetBatchControlStatus(int, int, bool, bool) {}
void NoMainWindowHost::StartBatchControl(DEVICEINFO&, const BatchControlGroup&) {}

std::unique_ptr<NoticeWindow> NoMainWindowHost::MakeNoticeWindow() { return nullptr; }
std::unique_ptr<TipBox> NoMainWindowHost::MakeTipBox() { return nullptr; }
void NoMainWindowHost::RunMessageBox(HWND, std::wstring, std::wstring, bool) {}

void SetBridgeHost(IBridgeHost* host) { g_bridgeHost = host; }

IBridgeHost* GetBridgeHost() {
  static NoMainWindowHost none;  // before the application registers its host, and after it took it away
  // Loaded once, so the pointer tested is the pointer returned even if the host is taken away in
  // between.
  IBridgeHost* host = g_bridgeHost.load();
  return host ? host : &none;
}
