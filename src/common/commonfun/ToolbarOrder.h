// The order of the preview toolbar's optional buttons: a process-wide map
// from position (0 first) to button id (0 floating ball, 1 rotate, 2 capture,
// 3 previous phone, 4 next phone). Empty at start; the preview layout then
// uses the ids in their own order.
#pragma once
#include <map>

namespace neb {
class CJsonObject;
}

// Rebuilds the map from a JSON array of {"id","index"}. A value that is not
// an array with at least one element is logged and keeps the previous map.
void SetPreviewToolbarOrder(const neb::CJsonObject& order);
// Runs after every rebuild: the main window lays the open previews out again.
// Set by the bridge host's registration; none before.
void SetPreviewToolbarRelayout(void (*relayout)());
// A consistent copy for the preview windows' threads.
std::map<int, int> GetPreviewToolbarOrder();
