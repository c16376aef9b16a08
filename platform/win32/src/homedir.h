// Internal: the user's home folder, from HOME or else the password database.
#pragma once
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace win32::detail {
// "" when neither names one.
inline std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  struct passwd pw, *result = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &result) == 0 && result) return pw.pw_dir;
  return "";
}
}  // namespace win32::detail
