#include "common/camera/MediaSampleLog.h"

#include <atomic>

#include "common/xlog/XLog.h"

namespace {
// One camera stream and one microphone stream in the process.
struct StreamCount {
  std::atomic<int> deviceId{0};
  std::atomic<long long> samples{0};
};
StreamCount g_counts[2];
}  // namespace

long long CountLocalMediaSample(int kind, int deviceId) {
  StreamCount& c = g_counts[kind == 0 ? 0 : 1];
  if (c.deviceId.exchange(deviceId) != deviceId) c.samples = 0;
  const long long n = ++c.samples;
  return n == 1 || n % kSampleLogPeriod == 0 ? n : 0;
}

void RestartLocalMediaCount(int kind) {
  StreamCount& c = g_counts[kind == 0 ? 0 : 1];
  c.deviceId = 0;
  c.samples = 0;
}

void LogLocalMediaSample(const LocalMediaInfo& info, int length) {
  const long long n = CountLocalMediaSample(info.kind, info.target.deviceId);
  if (n == 0) return;
  const std::wstring count = n > 1 ? L" count:" + std::to_wstring(n) : L"";
  if (info.kind == 0) {
    XLOG(LV_INFO, L"视频数据，长度:{0}，{1}:{2},{3},{4}" + count)
        .Arg(static_cast<long long>(length))
        .Arg(info.target.ip)
        .Arg(static_cast<long long>(info.target.port))
        .Arg(static_cast<long long>(info.width))
        .Arg(static_cast<long long>(info.height));
  } else {
    XLOG(LV_INFO, L"音频数据，长度:{0}，{1}:{2},{3},{4},{5},{6}" + count)
        .Arg(static_cast<long long>(length))
        .Arg(info.target.ip)
        .Arg(static_cast<long long>(info.target.port))
        .Arg(static_cast<long long>(info.sampleRate))
        .Arg(static_cast<long long>(info.channels))
        .Arg(static_cast<long long>(info.bitsPerSample))
        .Arg(static_cast<long long>(info.deviceType));
  }
}
