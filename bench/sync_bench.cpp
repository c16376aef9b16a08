// One input of a group's main phone replayed on the group (delays 0): the
// time from SyncControl::SyncInputToGroup until every phone's journal has it,
// for groups of 10 and 100 simulated phones.
// Anchor, same run: a bare loop calling the core library's send for each
// phone, then the same wait; the two take turns in one series (medians).
// Slow phone: the group of 10 whose first phone's send blocks 50 ms; the
// figure is how much later the other nine have the input than without the
// slow phone, against that phone's own send time.
#include <benchmark/benchmark.h>
#include <core/test/core_test.h>
#include <qv_core.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Interleaved.h"
#include "MainDlg.h"
#include "MainDlgTestPeer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFirstId = 1;
constexpr unsigned kSlowMs = 50;

int ControlPort(int id) { return 10000 + 2 * id + 1; }  // RenderHost's stream port + 1

// n streaming phones and a main window object whose group holds them.
class GroupRig {
 public:
  explicit GroupRig(int n) : m_count(n), m_host(n) {
    coretest::KeepJournal(true);  // the phones' inputs tell when a replay arrived
    coretest::PhoneScript quiet;
    quiet.frameIntervalMs = 0;
    quiet.latencyIntervalMs = 0;
    coretest::SetDefaultPhoneScript(quiet);
    m_ready = m_host.ConnectAll(kFirstId);
    for (int id = kFirstId; id < kFirstId + n; ++id) {
      BatchControlDevice device;
      device.deviceId = id;
      device.ip = "127.0.0.1";
      device.controlPort = ControlPort(id);
      MainDlgTestPeer::Sync(m_dlg).SetMember(id, device);
    }
  }
  ~GroupRig() { coretest::Reset(); }
  bool Ready() const { return m_ready; }
  CMainDlg& Dlg() { return m_dlg; }
  int Count() const { return m_count; }
  // Waits until every phone from `from` on has `inputs` inputs.
  bool WaitAll(int from, size_t inputs) {
    for (int id = from; id < kFirstId + m_count; ++id)
      if (!coretest::WaitForPhone(id, [inputs](const coretest::PhoneView& v) { return v.inputs.size() >= inputs; }))
        return false;
    return true;
  }

 private:
  int m_count;
  coretest::RenderHost m_host;
  CMainDlg m_dlg;
  bool m_ready = false;
};

const std::string& Touch() {
  static const std::string payload = coretest::TouchPayload(0, 100, 200, 720, 1280);
  return payload;
}

void Ours(GroupRig& rig) { rig.Dlg().SyncInputToGroup(104, Touch().data(), static_cast<int>(Touch().size())); }

// The core library's send of the touch to one phone.
void SendTouch(int id) {
  const std::string ip = "127.0.0.1";
  CoreDeviceAddr block;
  block.Clear();
  block.ip = ip.c_str();
  block.port = ControlPort(id);
  qv_core_send_touch_updown_msg(&block, Touch().data(), static_cast<int>(Touch().size()), 0);
}

void Anchor(GroupRig& rig) {
  for (int id = kFirstId; id < kFirstId + rig.Count(); ++id) SendTouch(id);
}

// One replay a round per side, the sides taking turns, until every phone
// has it (load from other work hits both alike).
bench::Series MeasureGroup(int n) {
  GroupRig rig(n);
  if (!rig.Ready()) return {{}, "phones did not play"};
  size_t sent = 0;
  auto side = [&](void (*send)(GroupRig&)) {
    return [&rig, &sent, send] {
      const auto start = Clock::now();
      send(rig);
      if (!rig.WaitAll(kFirstId, ++sent)) return -1.0;
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (sent % 500 == 0) coretest::ClearJournal();  // keeps the journal small
      return seconds;
    };
  };
  return bench::RunInterleaved(n >= 100 ? 1000 : 5000, {side(Ours), side(Anchor)},
                               {"a phone missed the replay", "a phone missed the replay"});
}

// Each series is measured once, when its first benchmark asks for it.
const bench::Series& Measured(int kind, const std::function<bench::Series()>& measure) {
  static std::map<int, bench::Series> series;
  auto it = series.find(kind);
  if (it == series.end()) it = series.emplace(kind, measure()).first;
  return it->second;
}

const bench::Series& GroupSeries(int n) {
  return Measured(n, [n] { return MeasureGroup(n); });
}

void BM_GroupReplay_Ours(benchmark::State& state) {
  bench::Report(state, GroupSeries(static_cast<int>(state.range(0))), 0);
  state.counters["goal_ratio"] = 1.5;
}
void BM_GroupReplay_Anchor(benchmark::State& state) {
  bench::Report(state, GroupSeries(static_cast<int>(state.range(0))), 1);
}

// The slow phone's rounds, interleaved: the group of 10 with its first phone
// slow (time until the other nine have the input), the same group with no
// slow phone, and a lone send to the slow phone (its own time).
enum SlowSide { kSlowGroup, kFastGroup, kLoneSlowSend };

bench::Series MeasureSlowPhone() {
  GroupRig rig(10);
  if (!rig.Ready()) return {{}, "phones did not play"};
  size_t others = 0;  // inputs each of the other nine has
  size_t slowOnes = 0;
  auto timed = [](const std::function<bool()>& body) {
    const auto start = Clock::now();
    const bool ok = body();
    return ok ? std::chrono::duration<double>(Clock::now() - start).count() : -1.0;
  };
  std::vector<std::function<double()>> sides(3);
  sides[kSlowGroup] = [&] {
    coretest::SetReplayDelay(kFirstId, kSlowMs);
    ++slowOnes;
    return timed([&] {
      Ours(rig);
      return rig.WaitAll(kFirstId + 1, ++others);
    });
  };
  sides[kFastGroup] = [&] {
    coretest::SetReplayDelay(kFirstId, 0);
    ++slowOnes;
    return timed([&] {
      Ours(rig);
      return rig.WaitAll(kFirstId + 1, ++others);
    });
  };
  sides[kLoneSlowSend] = [&] {
    coretest::SetReplayDelay(kFirstId, kSlowMs);
    ++slowOnes;
    return timed([&] {
      SendTouch(kFirstId);
      return coretest::WaitForPhone(kFirstId,
                                    [&](const coretest::PhoneView& v) { return v.inputs.size() >= slowOnes; });
    });
  };
  return bench::RunInterleaved(20, sides, {"a phone missed the replay", "a phone missed the replay", "lost send"});
}

const bench::Series& SlowSeries() { return Measured(0, MeasureSlowPhone); }

// Ours: how much later the other nine get the input because of the slow
// phone (slow group minus fast group, medians); anchor: the slow phone's own
// send time. Goal: at most that time (5% for the jitter of two sleeps).
void BM_GroupReplaySlowPhone_Ours(benchmark::State& state) {
  const bench::Series& series = SlowSeries();
  if (!series.error.empty()) return state.SkipWithError(series.error.c_str());
  const double extra = bench::Median(series.seconds[kSlowGroup]) - bench::Median(series.seconds[kFastGroup]);
  for (auto _ : state) state.SetIterationTime(extra);
  state.counters["figure_ms"] = extra * 1e3;
  state.counters["goal_ratio"] = 1.05;
  state.SetLabel("others' extra wait; fast group " +
                 std::to_string(bench::Median(series.seconds[kFastGroup]) * 1e6).substr(0, 6) + " us");
}
void BM_GroupReplaySlowPhone_Anchor(benchmark::State& state) { bench::Report(state, SlowSeries(), kLoneSlowSend); }

}  // namespace

BENCHMARK(BM_GroupReplay_Ours)->Arg(10)->Arg(100)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GroupReplay_Anchor)->Arg(10)->Arg(100)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GroupReplaySlowPhone_Ours)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupReplaySlowPhone_Anchor)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
