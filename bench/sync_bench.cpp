// One input of a group's main phone replayed on the group (delays 0): the
// time from CMainDlg::SyncInputToGroup until every phone's journal has it,
// for groups of 10 and 100 simulated phones.
// Anchor, same run: a bare loop calling the core library's send for each
// phone, then the same wait.
// Slow phone: the group of 10 whose first phone's send blocks 50 ms; the
// figure is the time until every other phone has the input, which may exceed
// the fast group's time by at most that phone's own 50 ms.
#include <benchmark/benchmark.h>
#include <core/test/core_test.h>
#include <qv_core.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "MainDlg.h"
#include "common/commonfun/ScopedLock.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFirstId = 1;
constexpr unsigned kSlowMs = 50;

int ControlPort(int id) { return 10000 + 2 * id + 1; }  // RenderHost's stream port + 1

// n streaming phones and a main window object whose group holds them.
class GroupRig {
 public:
  explicit GroupRig(int n) : m_count(n), m_host(n) {
    coretest::PhoneScript quiet;
    quiet.frameIntervalMs = 0;
    quiet.latencyIntervalMs = 0;
    coretest::SetDefaultPhoneScript(quiet);
    m_ready = m_host.ConnectAll(kFirstId);
    ScopedLock hold(&m_dlg.m_syncLock);
    for (int id = kFirstId; id < kFirstId + n; ++id) {
      BatchControlDevice device;
      device.deviceId = id;
      device.ip = "127.0.0.1";
      device.port = ControlPort(id);
      m_dlg.m_syncDevices[id] = device;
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

void Ours(GroupRig& rig) {
  rig.Dlg().SyncInputToGroup(104, Touch().data(), static_cast<int>(Touch().size()));
}

void Anchor(GroupRig& rig) {
  for (int id = kFirstId; id < kFirstId + rig.Count(); ++id) {
    const std::string ip = "127.0.0.1";
    CoreDeviceAddr block;
    block.Clear();
    block.ip = ip.c_str();
    block.port = ControlPort(id);
    qv_core_send_touch_updown_msg(&block, Touch().data(), static_cast<int>(Touch().size()), 0);
  }
}

// Times one replay per iteration until the phones from `waitFrom` on have it.
template <class Send>
void Run(benchmark::State& state, int n, Send send, bool slowFirst) {
  GroupRig rig(n);
  if (!rig.Ready()) {
    state.SkipWithError("phones did not play");
    return;
  }
  if (slowFirst) coretest::SetReplayDelay(kFirstId, kSlowMs);
  const int waitFrom = slowFirst ? kFirstId + 1 : kFirstId;
  size_t sent = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    send(rig);
    ++sent;
    if (!rig.WaitAll(waitFrom, sent)) {
      state.SkipWithError("a phone missed the replay");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (sent % 500 == 0) coretest::ClearJournal();  // keeps the journal small
  }
}

void BM_GroupReplay_Ours(benchmark::State& state) {
  Run(state, static_cast<int>(state.range(0)), Ours, false);
  state.counters["goal_ratio"] = 1.5;
}
void BM_GroupReplay_Anchor(benchmark::State& state) { Run(state, static_cast<int>(state.range(0)), Anchor, false); }

void BM_GroupReplaySlowPhone_Ours(benchmark::State& state) {
  Run(state, 10, Ours, true);
  // The others wait for the slow phone's send at most: its 50 ms plus the
  // group's own time, well under a millisecond.
  state.counters["goal_max"] = kSlowMs + 1;
  state.SetLabel("others' arrival, first phone's send blocks 50 ms");
}
void BM_GroupReplaySlowPhone_Anchor(benchmark::State& state) { Run(state, 10, Anchor, true); }

}  // namespace

BENCHMARK(BM_GroupReplay_Ours)->Arg(10)->Arg(100)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GroupReplay_Anchor)->Arg(10)->Arg(100)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GroupReplaySlowPhone_Ours)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupReplaySlowPhone_Anchor)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
