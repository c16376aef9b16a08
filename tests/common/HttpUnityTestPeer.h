// The test side of the HTTP client: a step run by a second caller of a URL
// between finding the URL's download running and waiting for it.
#pragma once
#include <functional>
#include <utility>

#include "common/http_unity/HttpUnity.h"

struct HttpUnityTestPeer {
  // Set before the callers start and cleared after they ended.
  static void SetBeforeWaiting(std::function<void()> step) { HttpUnity::s_beforeWaiting = std::move(step); }
};
