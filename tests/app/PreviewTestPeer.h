// The test side of a preview's private state: what a test sets or reads of
// it, locked state under the preview's own lock.
#pragma once
#include <mutex>
#include <string>
#include <utility>

#include "PreviewBaseDlg.h"
#include "keyboard/KeyboardMappingWriter.h"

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
  // A writer as a loaded plan leaves it, with no file to save to: leaving key
  // mapping drops it.
  static void GiveMappingWriter(CPreviewBaseDlg& dlg) {
    auto writer = new KeyboardMappingWriter(KeyboardEnv{}, L"", 0, 0);
    std::lock_guard<CheckedSection> lock(dlg.m_mappingLock);
    delete std::exchange(dlg.m_mappingWriter, writer);
  }
  // The camera's and the microphone's refusal notice are still to be shown.
  static bool CameraNoticePending(const CPreviewBaseDlg& dlg) { return dlg.m_cameraNoticePending; }
  static bool MicrophoneNoticePending(const CPreviewBaseDlg& dlg) { return dlg.m_microphoneNoticePending; }
};
