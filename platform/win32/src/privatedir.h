// Internal: folders and files that only this user may reach. Kernel objects
// and the data protection key live in such folders; a folder another user
// made, opened up or swapped for a link would let others see or plant them.
#pragma once
#include <sys/stat.h>

#include <string>

namespace win32::detail {

// Owned by this process's effective user, nothing for group or others.
bool IsUsersAlone(const struct stat& st);

// Creates the folder (and missing parents) for the user alone when it is
// missing, then opens it when it is a real folder of this user alone (no
// link). The descriptor, or -1 with *why saying what is wrong with the path.
int OpenPrivateDir(const std::string& path, std::string* why = nullptr);

}  // namespace win32::detail
