/*
 * Applies the preview limit to the shared list of open device ids: with 4 open of 4, only a phone
 * already listed passes.
 */
#include "common/cef/PreviewBound.h"

#include "common/commonfun/NamedObjects.h"
#include "common/commonfun/SystemFacts.h"

int MaxOpenPreviews() { return GetGpuMemoryLevel(); }  // computed once, by its owner

bool MayOpenPreview(const std::string& deviceId, bool* may) {
  const int maximum = MaxOpenPreviews();
  OpenDeviceIds open;
  if (!ReadOpenDeviceIds(&open)) return false;
  *may = static_cast<int>(open.size()) < maximum || open.count(deviceId) > 0;
  return true;
}
