// The test side of a preview's key-mapping state: what a test sets or reads
// of it, each under the preview's own lock.
#pragma once
#include <mutex>
#include <string>

#include "PreviewBaseDlg.h"

struct PreviewTestPeer {
  static void SetPackageName(CPreviewBaseDlg& dlg, std::string package) {
    std::lock_guard<CheckedMutex> guard(dlg.m_keyboardLock);
    dlg.m_packageName = std::move(package);
  }
  // Whether a plan is loaded into a writer.
  static bool HasMappingWriter(CPreviewBaseDlg& dlg) {
    std::lock_guard<CheckedSection> lock(dlg.m_mappingLock);
    return dlg.m_mappingWriter != nullptr;
  }
};
