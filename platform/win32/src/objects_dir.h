// Internal: the per-user folder that holds what processes of the user share
// (named kernel objects, the endpoints of their top-level windows).
#pragma once
#include <chrono>
#include <string>

namespace win32::detail {

// TAVRO_OBJECTS_DIR, else a folder under the user's runtime folder, cache
// folder or home, whichever first is one only the user can make entries in.
std::string ObjectsDirPath();
// Opens the folder, making it when missing; -1 unless it is a folder only the
// user can open.
int OpenObjectsDir(const std::string& path);

// Creating, opening and removing entries of the folder are serialised by an
// exclusive flock on its ".guard" file, held while the guard lives. Waiting
// for it ends at kGuardWait; the guard then is not ok() and timedOut().
inline constexpr std::chrono::milliseconds kGuardWait{10000};

class ObjectsGuard {
 public:
  explicit ObjectsGuard(int dirFd);
  ~ObjectsGuard();
  ObjectsGuard(const ObjectsGuard&) = delete;
  ObjectsGuard& operator=(const ObjectsGuard&) = delete;
  bool ok() const { return m_fd >= 0; }
  bool timedOut() const { return m_timedOut; }

 private:
  int m_fd = -1;
  bool m_timedOut = false;
};

}  // namespace win32::detail
