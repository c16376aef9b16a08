// The preview toolbar's order is the process's: a case that changes it (the
// page, the start-up load, the order itself) keeps one of these, which puts
// back the order the case found when the case ends.
#pragma once
#include <map>

#include "common/commonfun/ToolbarOrder.h"
#include "common/json/CJsonObject.h"

namespace tavro_test {

class SavedToolbarOrder {
 public:
  SavedToolbarOrder() : m_order(GetPreviewToolbarOrder()) {}
  ~SavedToolbarOrder() {
    neb::CJsonObject order("[]");
    for (const auto& [index, id] : m_order) {
      neb::CJsonObject element;
      element.Add("id", id);
      element.Add("index", index);
      order.Add(element);
    }
    // The order refuses an empty array; an element without an id rebuilds it empty.
    if (m_order.empty()) order.Add(neb::CJsonObject("{}"));
    SetPreviewToolbarOrder(order);
  }
  SavedToolbarOrder(const SavedToolbarOrder&) = delete;
  SavedToolbarOrder& operator=(const SavedToolbarOrder&) = delete;

 private:
  std::map<int, int> m_order;  // position to button id
};

}  // namespace tavro_test
