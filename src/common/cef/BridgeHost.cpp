#include "common/cef/BridgeHost.h"

#include <atomic>
#include <string>

namespace {

std::atomic<IBridgeHost*> g_bridgeHost{nullptr};

}  // namespace

void SetBridgeHost(IBridgeHost* host) { g_bridgeHost = host; }

IBridgeHost* GetBridgeHost() {
  static IBridgeHost none;  // before the application registers its host, and after it took it away
  IBridgeHost* host = g_bridgeHost.load();
  return host ? host : &none;
}
