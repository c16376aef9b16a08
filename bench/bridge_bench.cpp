// Latency of the bridge dispatcher from a page message to the start of its
// handler: an inline row ("keyboard-plan") and a pool row
// ("update-cloudphone-userstatus", handler start = the pool task's start).
// Anchor: the same JSON parse and a call through a bare table of
// std::function keyed by type.
#include <benchmark/benchmark.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <unordered_map>

#include "Latencies.h"
#include "common/cef/BridgeDispatch.h"
#include "common/task/TaskThreadPool.h"
#include "support/FakeBridgeHost.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kInlineText =
    R"({"type":"keyboard-plan","data":{"deviceId":9,"type":2,"paln-ucid":"p1","plan-name":"n","width":10,"height":20}})";
const std::string kPoolText =
    R"({"type":"update-cloudphone-userstatus","data":{"deviceUserStatus":[{"deviceId":"12","useStatus":1}]}})";

std::atomic<Clock::rep> g_started{0};

void Stamp() { g_started.store(Clock::now().time_since_epoch().count(), std::memory_order_release); }

Clock::duration WaitForStart(Clock::time_point sent) {
  Clock::rep at;
  while ((at = g_started.load(std::memory_order_acquire)) == 0) std::this_thread::yield();
  return Clock::time_point(Clock::duration(at)) - sent;
}

// A main window that is there and takes the two requests measured here without work.
class QuietHost : public tavro_test::FakeBridgeHost {
 public:
  QuietHost()
      : FakeBridgeHost(
            CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr)) {}
  void UpdateDeviceUseStatus(std::map<int, int>) override {}
  bool OnKeyboardPlan(int, int, const std::string&, const std::string&, int, int) override { return true; }
};

class Bridge {
 public:
  Bridge() {
    static const bool poolStarted = (g_taskThreadPool.Init(4), true);
    (void)poolStarted;
    SetBridgeHost(&m_host);
    SetBridgeObserver([](const std::string&, BridgeRun) { Stamp(); });
  }
  ~Bridge() {
    SetBridgeObserver(nullptr);
    SetBridgeHost(nullptr);
  }
  CefRefPtr<CefWebClient> client = new CefWebClient();

 private:
  QuietHost m_host;
};

// The page's text arrives as a string of its own, moved into the call.
void Measure(benchmark::State& state, const std::string& page, const std::function<void(std::string)>& send) {
  Latencies lat(state);
  for (auto _ : state) {
    std::string text = page;
    g_started = 0;
    const Clock::time_point sent = Clock::now();
    send(std::move(text));
    lat.Add(WaitForStart(sent));
  }
}

void BM_BridgeInlineRow_Ours(benchmark::State& state) {
  Bridge bridge;
  Measure(state, kInlineText, [&](std::string text) { bridge.client->Web2Native(std::move(text), nullptr); });
  state.counters["goal_ratio"] = 2;
}
BENCHMARK(BM_BridgeInlineRow_Ours)->UseManualTime()->Iterations(50000);

// A pool row against the same bare table: the goal is its median alone.
void BM_BridgePoolRow_Ours(benchmark::State& state) {
  Bridge bridge;
  Measure(state, kPoolText, [&](std::string text) { bridge.client->Web2Native(std::move(text), nullptr); });
  state.counters["goal_max"] = 100;
}
BENCHMARK(BM_BridgePoolRow_Ours)->UseManualTime()->Iterations(20000);

// Anchor: the same parse, the type read, and a call through a bare table of
// std::function as large as the catalogue to the same handler; its start is
// stamped as the rows' are.
void BM_BridgeInlineRow_Anchor(benchmark::State& state) {
  Bridge bridge;
  IBridgeHost* host = GetBridgeHost();
  std::unordered_map<std::string, std::function<void(const BridgeCall&)>> table;
  for (const BridgeRow& row : BridgeCatalogue())
    for (const std::string& type : row.types)
      table[type] = [](const BridgeCall& call) {
        Stamp();
        OnKeyboardPlan(call);
      };
  Measure(state, kInlineText, [&](std::string text) {
    neb::CJsonObject message;
    if (!message.Parse(text)) return;
    const std::string type = message.GetString("type");
    auto it = table.find(type);
    if (it != table.end())
      it->second(BridgeCall{bridge.client.get(), nullptr, host, host->MainWindow(), message, type, text});
  });
}
BENCHMARK(BM_BridgeInlineRow_Anchor)->UseManualTime()->Iterations(50000);

}  // namespace
