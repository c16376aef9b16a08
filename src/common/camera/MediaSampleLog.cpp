/*
 * Thins the per-sample log through four process-wide counters, one for each pairing of stream kind
 * and forwarded or not. Both log functions take their counter from CountOf and let CountSample
 * decide whether the sample earns a line; a result of 0 ends them before any text is built. A
 * restart zeroes both counters of a kind, so the next sample of either sort is logged as a first
 * one. The counters are atomics and no lock is taken here.
 */
#include "common/camera/MediaSampleLog.h"

#include <atomic>
#include <string>

#include "common/xlog/XLog.h"

namespace {
// One camera stream and one microphone stream in the process.
struct StreamCount {
  std::atomic<int> deviceId{0};
  std::atomic<long long> samples{0};
};
// By kind, then forwarded (0) or not (1).
StreamCount g_counts[2][2];

StreamCount& CountOf(LocalMediaKind kind, bool forwarded) {
  return g_counts[kind == kLocalMediaVideo ? 0 : 1][forwarded ? 0 : 1];
}

// Number of this sample in its stream (1 for the first) when it is to be
// logged, else 0.
long long CountSample(StreamCount& c, int deviceId) {
  // A change of phone restarts the count: after 450 samples for id 7, the first for id 8 gives n =
  // 1 and is logged. Samples 2 to 299 then give 0, and sample 300 gives 300.
  if (c.deviceId.exchange(deviceId) != deviceId) c.samples = 0;
  const long long n = ++c.samples;
  return n == 1 || n % kSampleLogPeriod == 0 ? n : 0;
}

std::wstring CountSuffix(long long n) { return n > 1 ? L" count:" + std::to_wstring(n) : L""; }
}  // namespace

void RestartLocalMediaCount(LocalMediaKind kind) {
  for (bool forwarded : {true, false}) {
    StreamCount& c = CountOf(kind, forwarded);
    c.deviceId = 0;
    c.samples = 0;
  }
}

void LogLocalMediaSample(const LocalMediaInfo& info, int length) {
  const long long n = CountSample(CountOf(info.kind, true), info.target.deviceId);
  if (n == 0) return;
  if (info.kind == kLocalMediaVideo) {
    XLOG(LV_INFO, L"视频数据，长度:{0}，{1}:{2},{3},{4}" + CountSuffix(n))
        .Arg(static_cast<long long>(length))
        .Arg(info.target.ip)
        .Arg(static_cast<long long>(info.target.port))
        .Arg(static_cast<long long>(info.width))
        .Arg(static_cast<long long>(info.height));
  } else {
    XLOG(LV_INFO, L"音频数据，长度:{0}，{1}:{2},{3},{4},{5},{6}" + CountSuffix(n))
        .Arg(static_cast<long long>(length))
        .Arg(info.target.ip)
        .Arg(static_cast<long long>(info.target.port))
        .Arg(static_cast<long long>(info.sampleRate))
        .Arg(static_cast<long long>(info.channels))
        .Arg(static_cast<long long>(info.bitsPerSample))
        .Arg(static_cast<long long>(info.deviceType));
  }
}

void LogUnforwardedMediaSample(const LocalMediaInfo& info, int length) {
  const long long n = CountSample(CountOf(info.kind, false), info.target.deviceId);
  if (n == 0) return;
  XLOG(LV_INFO,
       (info.kind == kLocalMediaVideo ? L"视频数据关闭，长度:{0}" : L"音频数据结束，长度:{0}") + CountSuffix(n))
      .Arg(static_cast<long long>(length));
}
