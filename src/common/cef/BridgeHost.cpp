#include "common/cef/BridgeHost.h"

#include <atomic>

namespace {
std::atomic<IBridgeHost*> g_bridgeHost{nullptr};
}

void SetBridgeHost(IBridgeHost* host) { g_bridgeHost = host; }

IBridgeHost* GetBridgeHost() {
  IBridgeHost* host = g_bridgeHost.load();
  return host ? host : MainDlgBridgeHost();
}
