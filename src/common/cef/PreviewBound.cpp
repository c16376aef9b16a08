#include "common/cef/PreviewBound.h"

#include "common/commonfun/NamedObjects.h"
#include "common/commonfun/SystemFacts.h"

int MaxOpenPreviews() {
  static const int level = GetGpuMemoryLevel();
  return level;
}

bool MayOpenPreview(const std::string& deviceId) {
  const int maximum = MaxOpenPreviews();
  const OpenDeviceIds open = ReadOpenDeviceIds();
  return static_cast<int>(open.size()) < maximum || open.count(deviceId) > 0;
}
