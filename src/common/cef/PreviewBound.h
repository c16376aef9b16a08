// How many previews may be open at once, across all running instances.
#pragma once
#include <string>

// The graphics level (GetGpuMemoryLevel), taken once per process.
int MaxOpenPreviews();
// The rule the page asks through "request-can-open-prev": a preview of the
// phone may open while fewer than the maximum are open, or when it is open
// already. False when the shared list could not be read (*may untouched).
bool MayOpenPreview(const std::string& deviceId, bool* may);
