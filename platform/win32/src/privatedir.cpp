/*
 * Creates a folder for one user and hands out a descriptor only after checking what was really
 * opened. Owner and mode are read from the descriptor, not the path, so replacing the path
 * afterwards cannot change what was judged. A refusal after the open closes the descriptor first.
 */
#include "privatedir.h"

#include "fsmap.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace win32::detail {

// Mode 0700 passes; 0750 leaves 050 under the mask and fails.
bool IsUsersAlone(const struct stat& st) { return st.st_uid == geteuid() && (st.st_mode & 077) == 0; }

int OpenPrivateDir(const std::string& path, std::string* why) {
  MakeDirs(path, 0700);
  auto refuse = [&](const std::string& cause) {
    if (why) *why = path + ": " + cause;
    return -1;
  };
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Saved because lstat may overwrite errno. The link test comes first since opening a link with
    // these flags can also report ENOTDIR.
    const int err = errno;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return refuse("is a symbolic link");
    if (err == ENOTDIR) return refuse("is not a folder");
    return refuse(strerror(err));
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    close(fd);
    return refuse("is not a folder");
  }
  if (st.st_uid != geteuid()) {
    close(fd);
    return refuse("belongs to user " + std::to_string(st.st_uid) + ", not to user " + std::to_string(geteuid()));
  }
  if (!IsUsersAlone(st)) {
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    close(fd);
    return refuse(std::string("other users can reach it (mode ") + mode + ")");
  }
  return fd;
}

}  // namespace win32::detail
