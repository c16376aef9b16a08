/*
 * Guards one string with a lock, so Get copies a whole path while another thread sets it.
 */
#include "common/cef/LocalPreviewPath.h"

#include <mutex>

LocalPreviewPath g_localPreviewPath;

void LocalPreviewPath::Set(const std::string& path) {
  std::lock_guard<CheckedSection> lock(m_lock.Get());
  m_path = path;
}

std::string LocalPreviewPath::Get() {
  std::lock_guard<CheckedSection> lock(m_lock.Get());
  return m_path;
}
