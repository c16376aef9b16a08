#pragma once
#include <filesystem>
#include <string>

namespace tavro_test {
// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return m_path; }
  // The same folder as the Windows path the system code sees (Z:\...\).
  std::wstring winPath() const;

 private:
  std::filesystem::path m_path;
};
}  // namespace tavro_test
