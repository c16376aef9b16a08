// Internal: open files, kept in the kernel handle table, and the in-process
// record of their share modes.
#pragma once
#include <sys/stat.h>

#include <string>

#include "kobject.h"

namespace win32::detail {

struct FileObject : KObject {
  int fd = -1;
  bool canRead = false;
  bool canWrite = false;
  bool canDelete = false;
  bool pipe = false;  // an anonymous pipe end (CreatePipe)
  DWORD share = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  ~FileObject() override;
};

// CreateFile on a native path; null with *error set on failure. *existed
// tells whether the file was there before.
std::shared_ptr<FileObject> OpenFile(const std::string& native, DWORD access, DWORD share, DWORD disposition,
                                     DWORD flags, DWORD* error, bool* existed);

// Attributes as Windows reports them for a stat result.
DWORD AttributesOf(const struct stat& st);
FILETIME FileTimeOf(const struct timespec& ts);

}  // namespace win32::detail
