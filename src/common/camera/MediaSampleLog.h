// The log of forwarded camera frames and microphone buffers: the first sample
// of a stream gets its line, then one line with the count every
// kSampleLogPeriod samples (a line per sample filled the log at 30 frames a
// second).
#pragma once
#include "common/camera/CameraDS.h"

constexpr long long kSampleLogPeriod = 300;

// Number of this sample in its stream (1 for the first) when it is to be
// logged, else 0. A stream is the kind's samples for one phone; a new target
// (SetCameraTarget, SetMicrophoneTarget) starts it anew.
long long CountLocalMediaSample(int kind, int deviceId);
void RestartLocalMediaCount(int kind);

// The pass-through's line for a sample with data, written when
// CountLocalMediaSample says so: "视频数据，长度:{0}，{1}:{2},{3},{4}" (length,
// ip, port, width, height) or "音频数据，长度:{0}，{1}:{2},{3},{4},{5},{6}"
// (length, ip, port, sample rate, channels, bits, device type), followed by
// " count:{n}" after the first.
void LogLocalMediaSample(const LocalMediaInfo& info, int length);
