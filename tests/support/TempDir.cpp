/*
 * Makes a uniquely named folder with mkdtemp, deletes its tree on destruction and spells its path
 * the Windows way.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <system_error>

namespace tavro_test {
TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tavro-test-XXXXXX").string();
  char* p = mkdtemp(tmpl.data());
  m_path = p ? std::filesystem::path(p) : std::filesystem::temp_directory_path();
}
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}
std::wstring TempDir::winPath() const {
  std::wstring w = L"Z:";
  // "/tmp/a" becomes "Z:\tmp\a\"; the unsigned cast keeps bytes above 0x7F from sign-extending.
  for (char c : m_path.string()) w += (c == '/') ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
  if (w.back() != L'\\') w += L'\\';
  return w;
}
}  // namespace tavro_test
