#include "common/commonfun/ToolbarOrder.h"

#include <mutex>

#include "common/json/CJsonObject.h"
#include "common/task/HeldLock.h"
#include "common/xlog/XLog.h"

namespace {

// Written from the browser's UI thread (and once at start-up), read from the
// preview windows' threads.
class PreviewToolbarOrderMap {
 public:
  // Takes order in; order receives the map it replaced.
  void Swap(std::map<int, int>& order) {
    std::lock_guard<CheckedMutex> guard(m_lock);
    m_order.swap(order);
  }
  std::map<int, int> Copy() {
    std::lock_guard<CheckedMutex> guard(m_lock);
    return m_order;
  }

 private:
  CheckedMutex m_lock;
  std::map<int, int> m_order;
};

PreviewToolbarOrderMap& SharedToolbarOrder() {
  static PreviewToolbarOrderMap order;
  return order;
}

}  // namespace

bool SetPreviewToolbarOrder(const neb::CJsonObject& order) {
  neb::CJsonObject elements(order);
  if (!neb::ElementAt(elements, 0)) {
    XLOG(LV_ERR, L"set prev wnd rt bt st err, js err:{0}").Arg(order.ToString());
    return false;
  }
  std::map<int, int> rebuilt;
  for (unsigned i = 0; neb::CJsonObject* element = neb::ElementAt(elements, i); ++i) {
    const int id = element->GetInt("id", -1);
    if (id < 0) continue;
    const int index = element->GetInt("index", -1);
    if (index >= 0) rebuilt[index] = id;  // a later element takes the place
  }
  SharedToolbarOrder().Swap(rebuilt);
  return true;
}

std::map<int, int> GetPreviewToolbarOrder() { return SharedToolbarOrder().Copy(); }
