// The test side of the path manager: the refresh of the instance's web
// folder, which a run makes once, is due again for the next case.
#pragma once
#include "common/path_mgr/PathMgr.h"

struct PathMgrTestPeer {
  static void RefreshWebFolderAgain() { PathMgr::s_webCopyPending.store(true); }
};
