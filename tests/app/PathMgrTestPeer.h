// The test side of the path manager: the next case starts as a run does,
// with no refresh of the instance's web folder due.
#pragma once
#include "common/path_mgr/PathMgr.h"

struct PathMgrTestPeer {
  static void ForgetWebCopy() { PathMgr::s_webCopyPending.store(false); }
};
