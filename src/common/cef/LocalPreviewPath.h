// The folder the page chose for the preview pictures ("local-preview-path").
// Built at program load, so the picture writer on any thread finds it ready.
#pragma once
#include <string>

#include "common/task/LoadTimeSection.h"

// The page's folder for preview pictures, in the ANSI code page; empty for
// the default folder. Any thread; its lock is taken last.
class LocalPreviewPath {
 public:
  void Set(const std::string& path);
  std::string Get();

 private:
  LoadTimeSection m_lock;  // guards the members below
  std::string m_path;
};
extern LocalPreviewPath g_localPreviewPath;
