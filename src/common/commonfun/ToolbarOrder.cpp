#include "common/commonfun/ToolbarOrder.h"

#include <atomic>
#include <mutex>

#include "common/json/CJsonObject.h"
#include "common/xlog/XLog.h"

namespace {

// Written from the browser's UI thread (and once at start-up), read from the
// preview windows' threads.
std::mutex g_previewToolbarOrderLock;
std::map<int, int> g_previewToolbarOrder;
std::atomic<void (*)()> g_relayout{nullptr};

// The element at index, or null past the end or for a value that is no array
// (the JSON object reports both only by throwing).
neb::CJsonObject* ElementAt(neb::CJsonObject& array, unsigned index) {
  try {
    return &array[index];
  } catch (const wchar_t*) {
    return nullptr;
  }
}

}  // namespace

void SetPreviewToolbarOrder(const neb::CJsonObject& order) {
  neb::CJsonObject elements(order);
  if (!ElementAt(elements, 0)) {
    XLOG(LV_ERR, L"set prev wnd rt bt st err, js err:{0}").Arg(order.ToString());
    return;
  }
  std::map<int, int> rebuilt;
  for (unsigned i = 0; neb::CJsonObject* element = ElementAt(elements, i); ++i) {
    const int id = element->GetInt("id", -1);
    if (id < 0) continue;
    const int index = element->GetInt("index", -1);
    if (index >= 0) rebuilt[index] = id;  // a later element takes the place
  }
  {
    std::lock_guard<std::mutex> guard(g_previewToolbarOrderLock);
    g_previewToolbarOrder.swap(rebuilt);
  }
  if (void (*relayout)() = g_relayout.load()) relayout();
}

void SetPreviewToolbarRelayout(void (*relayout)()) { g_relayout = relayout; }

std::map<int, int> GetPreviewToolbarOrder() {
  std::lock_guard<std::mutex> guard(g_previewToolbarOrderLock);
  return g_previewToolbarOrder;
}
