// The order of the preview toolbar's optional buttons: a process-wide map
// from position (0 first) to button id. Empty at start; the preview layout
// then uses the ids in their own order.
#pragma once
#include <iterator>
#include <map>

// The optional buttons by the ids the page's order gives them.
enum class ToolbarButton : int { kFloatingBall = 0, kRotate, kCapture, kPreviousPhone, kNextPhone };

struct ToolbarButtonRow {
  ToolbarButton id;
  // The text by which the preview names the button to the floating button
  // group (not a setting).
  const char* groupKey;
};
// In id order.
inline constexpr ToolbarButtonRow kToolbarButtons[] = {
    {ToolbarButton::kFloatingBall, "show-floating-ball-bt"},
    {ToolbarButton::kRotate, "show-rotate-bt"},
    {ToolbarButton::kCapture, "show-cap-bt"},
    {ToolbarButton::kPreviousPhone, "show-prev-dev-bt"},
    {ToolbarButton::kNextPhone, "show-next-dev-bt"},
};
inline constexpr int kToolbarButtonCount = static_cast<int>(std::size(kToolbarButtons));
static_assert(
    [] {
      for (int i = 0; i < kToolbarButtonCount; ++i)
        if (static_cast<int>(kToolbarButtons[i].id) != i) return false;
      return true;
    }(),
    "the rows stand in id order");

// The row of an id of the order, or null for an id that names no button.
constexpr const ToolbarButtonRow* ToolbarButtonOf(int id) {
  return id >= 0 && id < kToolbarButtonCount ? &kToolbarButtons[id] : nullptr;
}
constexpr const char* ToolbarGroupKey(ToolbarButton id) { return ToolbarButtonOf(static_cast<int>(id))->groupKey; }

namespace neb {
class CJsonObject;
}

// Rebuilds the map from a JSON array of {"id","index"}; true when it did. A
// value that is not an array with at least one element is logged and keeps
// the previous map. The caller lays the open previews out again after a rebuild.
bool SetPreviewToolbarOrder(const neb::CJsonObject& order);
// A consistent copy for the preview windows' threads.
std::map<int, int> GetPreviewToolbarOrder();
