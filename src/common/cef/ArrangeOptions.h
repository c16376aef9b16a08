// The options of one arrangement of the preview windows, passed by value.
#pragma once
#include <vector>

struct ArrangeOptions {
  int eachRowSize = 0;  // windows per row; an arrangement needs more than 0
  bool autoSize = true;
  bool notAllowExceScreen = true;
  bool showAtMainWindow = true;
  std::vector<int> order;  // device ids in opening order, filled by the arrangement
};
