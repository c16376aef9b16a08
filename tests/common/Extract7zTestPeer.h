// The test side of the 7z extraction: a step between the pass that checks
// an archive and the pass that writes it.
#pragma once
#include <functional>
#include <utility>

#include "common/commonfun/Extract7z.h"

struct Extract7zTestPeer {
  static void SetBetweenPasses(std::function<void()> step) { Extract7zSeam::s_betweenPasses = std::move(step); }
};
