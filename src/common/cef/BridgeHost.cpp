#include "common/cef/BridgeHost.h"

#include <atomic>
#include <string>

#include "common/xlog/XLog.h"

#include "common/commonfun/ToolbarOrder.h"

namespace {

std::atomic<IBridgeHost*> g_bridgeHost{nullptr};

class NoMainWindowHost final : public IBridgeHost {};

// A new toolbar order reaches the open previews while the main window has a handle.
void RelayoutPreviewsOfMainWindow() {
  IBridgeHost* host = GetBridgeHost();
  if (host->MainWindow()) host->RelayoutPreviews();
}

}  // namespace

void IBridgeHost::NotHandledByMainWindow(const char* operation) {
  XLOG(LV_INFO, L"request not handled by the main window yet: {0}").Arg(std::string(operation));
}

void SetBridgeHost(IBridgeHost* host) {
  g_bridgeHost = host;
  SetPreviewToolbarRelayout(host ? &RelayoutPreviewsOfMainWindow : nullptr);
}

IBridgeHost* GetBridgeHost() {
  static NoMainWindowHost none;
  IBridgeHost* host = g_bridgeHost.load();
  return host ? host : &none;
}
