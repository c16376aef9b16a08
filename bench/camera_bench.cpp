// The camera path of the pass-through: one 1280x720 RGB24 frame from the
// capture thread's consumer (ForwardLocalMedia: the phone's preview looked up
// in the main window's map, the sample counted for the log, the core
// library's camera call, whose sink takes its copy of the frame).
// Anchor, same run: a bare copy of the same frame into a buffer of its own.
// Goal: within 1.5x.
// Second figure: four phones streaming at once, each from a capture thread
// of its own paced at 30 fps for 3 s; the figure is the 99th percentile of a
// frame's forwarding time (goal: under one frame interval, 33.3 ms); counters:
// "dropped", the frames that did not reach their phone's sink, "late", the
// frames whose forwarding took longer than an interval, and the slowest.
#include <benchmark/benchmark.h>
#include <core/test/core_test.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "MainDlg.h"
#include "MainDlgPassThrough.h"
#include "MainDlgTestPeer.h"
#include "PreviewTavroDlg.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1280, kHeight = 720, kFrameBytes = kWidth * kHeight * 3;
constexpr int kPhones = 4;

std::string IpOf(int phone) { return "10.0.0." + std::to_string(phone + 1); }

// The main window's map with four phones' previews, as the pass-through
// finds them; no windows are made.
class CameraRig {
 public:
  CameraRig() : m_frame(kFrameBytes) {
    for (int i = 0; i < kFrameBytes; ++i) m_frame[static_cast<size_t>(i)] = static_cast<BYTE>(i * 7);
    for (int p = 0; p < kPhones; ++p) {
      DEVICEINFO info;
      info.deviceId = 7001 + p;
      info.ip = IpOf(p);
      info.port = 9000;
      auto preview = std::make_shared<CPreviewTavroDlg>();
      preview->SetDeviceInfo(info);
      MainDlgTestPeer::Previews(m_dlg).KeyPrewWnd(info.deviceId, preview);
    }
  }
  LocalMediaInfo Info(int phone) const {
    LocalMediaInfo info;
    info.kind = kLocalMediaVideo;
    info.target.deviceId = 7001 + phone;
    info.target.ip = IpOf(phone);
    info.target.port = 9000;
    info.facing = 1;
    info.width = kWidth;
    info.height = kHeight;
    return info;
  }
  void Forward(const LocalMediaInfo& info) { ForwardLocalMedia(&m_dlg, info, 0, m_frame.data(), kFrameBytes); }
  const std::vector<BYTE>& Frame() const { return m_frame; }

 private:
  CMainDlg m_dlg;
  std::vector<BYTE> m_frame;
};

CameraRig& Rig() {
  static auto* rig = new CameraRig;
  return *rig;
}

void BM_CameraFrame_Ours(benchmark::State& state) {
  CameraRig& rig = Rig();
  const LocalMediaInfo info = rig.Info(0);
  for (auto _ : state) rig.Forward(info);
  state.counters["goal_ratio"] = 1.5;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameBytes);
}
BENCHMARK(BM_CameraFrame_Ours)->UseRealTime();

void BM_CameraFrame_Anchor(benchmark::State& state) {
  const std::vector<BYTE>& frame = Rig().Frame();
  std::vector<BYTE> copy(kFrameBytes);
  for (auto _ : state) {
    std::memcpy(copy.data(), frame.data(), frame.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameBytes);
}
BENCHMARK(BM_CameraFrame_Anchor)->UseRealTime();

// Four capture threads at 30 fps for 3 s; a frame is late when forwarding it
// took longer than one interval.
void BM_FourPhones30Fps_Ours(benchmark::State& state) {
  constexpr int kFrames = 90;
  const auto interval = std::chrono::microseconds(1000000 / 30);
  CameraRig& rig = Rig();
  std::vector<double> times;
  long dropped = 0;
  for (int p = 0; p < kPhones; ++p) rig.Forward(rig.Info(p));  // the sinks exist
  for (auto _ : state) {
    std::vector<long> before(kPhones);
    for (int p = 0; p < kPhones; ++p) before[static_cast<size_t>(p)] = coretest::CameraSink(IpOf(p), 9000).samples;
    std::vector<std::vector<double>> took(kPhones);
    std::vector<std::thread> threads;
    const Clock::time_point start = Clock::now();
    for (int p = 0; p < kPhones; ++p)
      threads.emplace_back([&, p] {
        const LocalMediaInfo info = rig.Info(p);
        for (int f = 0; f < kFrames; ++f) {
          std::this_thread::sleep_until(start + f * interval);
          const Clock::time_point t0 = Clock::now();
          rig.Forward(info);
          const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
          took[static_cast<size_t>(p)].push_back(ms);
        }
      });
    for (auto& t : threads) t.join();
    for (int p = 0; p < kPhones; ++p) {
      dropped += kFrames - (coretest::CameraSink(IpOf(p), 9000).samples - before[static_cast<size_t>(p)]);
      times.insert(times.end(), took[static_cast<size_t>(p)].begin(), took[static_cast<size_t>(p)].end());
    }
  }
  std::sort(times.begin(), times.end());
  const double intervalMs = 1000.0 / 30;
  const long late = std::count_if(times.begin(), times.end(), [&](double ms) { return ms > intervalMs; });
  const double p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
  state.counters["figure_ms"] = p99;
  state.counters["goal_max"] = intervalMs;
  state.counters["dropped"] = static_cast<double>(dropped);
  state.counters["late"] = static_cast<double>(late);
  state.counters["slowest_ms"] = times.back();
  state.SetLabel("4 x 90 frames at 30 fps: p99 forwarding, dropped " + std::to_string(dropped) + ", late " +
                 std::to_string(late));
}
BENCHMARK(BM_FourPhones30Fps_Ours)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
