// The log of forwarded camera frames and microphone buffers: the first sample
// of a stream gets its line, then one line with the count every
// kSampleLogPeriod samples (a line per sample filled the log at 30 frames a
// second).
#pragma once
#include "common/camera/CameraDS.h"

constexpr long long kSampleLogPeriod = 300;

// A new target (SetCameraTarget, SetMicrophoneTarget) starts the kind's
// counts anew. A stream is the kind's samples for one phone.
void RestartLocalMediaCount(LocalMediaKind kind);

// The pass-through's line for a sample it forwards to the stream's phone:
// "视频数据，长度:{0}，{1}:{2},{3},{4}" (length, ip, port, width, height) or
// "音频数据，长度:{0}，{1}:{2},{3},{4},{5},{6}" (length, ip, port, sample rate,
// channels, bits, device type), followed by " count:{n}" after the first.
void LogLocalMediaSample(const LocalMediaInfo& info, int length);
// Its line for a sample whose phone has no preview (the stream is being
// stopped), counted apart: "视频数据关闭，长度:{0}" or "音频数据结束，长度:{0}",
// followed by " count:{n}" after the first.
void LogUnforwardedMediaSample(const LocalMediaInfo& info, int length);
