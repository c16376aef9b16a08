/*
 * Implements the Win32 file calls on top of POSIX descriptors. A path argument goes through Map to
 * a native path, OpenFile turns it into a FileObject, and the handle-based calls fetch that object
 * again with FileOf before working on its descriptor. Opens are also recorded in a process-wide
 * table, which OpenFile, DeleteFileW and MoveFileExW consult under its lock so that share modes
 * hold between handles. The lock is not recursive, so code that holds it must not call OpenFile or
 * destroy a FileObject. Failures reach the caller through the last-error value.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "fileobj.h"
#include "fsmap.h"
#include "textcodec.h"

namespace win32::detail {

namespace {
// Share modes are honoured between the handles of this process.
struct ShareTable {
  // Held across both the conflict check and the system call that follows it, so no other thread
  // can open the file in between.
  std::mutex lock;
  // Keyed by device and inode, so two paths to the same file, through a hard or symbolic link,
  // meet in one entry. The pointers own nothing: each object takes itself out in its destructor.
  std::map<std::pair<dev_t, ino_t>, std::vector<const FileObject*>> open;
};
ShareTable& Shares() {
  static ShareTable* t = new ShareTable;  // handles may be closed during static destruction
  return *t;
}

// Whether an open with these rights and share mode conflicts with the
// handles already open on the file. Shares().lock held.
bool Conflicts(dev_t dev, ino_t ino, bool read, bool write, bool del, DWORD share) {
  auto it = Shares().open.find({dev, ino});
  if (it == Shares().open.end()) return false;
  for (const FileObject* f : it->second) {
    // Sharing is checked both ways. Here the new open wants a right that an existing handle does
    // not share: with a handle opened for FILE_SHARE_READ, a second open for writing stops here.
    if ((read && !(f->share & FILE_SHARE_READ)) || (write && !(f->share & FILE_SHARE_WRITE)) ||
        (del && !(f->share & FILE_SHARE_DELETE)))
      return true;
    // Here an existing handle holds a right that the new open does not share: with a reader
    // already there, a second reader passing share mode 0 stops here.
    if ((f->canRead && !(share & FILE_SHARE_READ)) || (f->canWrite && !(share & FILE_SHARE_WRITE)) ||
        (f->canDelete && !(share & FILE_SHARE_DELETE)))
      return true;
  }
  return false;
}

// Removing or renaming a file needs every open handle to share delete.
bool DeleteConflicts(const struct stat& st) {
  // Asks for the delete right alone and shares everything, so the second check in Conflicts cannot
  // fail and the result depends on the share modes of the open handles.
  return Conflicts(st.st_dev, st.st_ino, false, false, true, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}
}  // namespace

// Takes the table lock, so the last reference must not be dropped by a thread that already holds
// it.
FileObject::~FileObject() {
  {
    std::lock_guard<std::mutex> g(Shares().lock);
    auto it = Shares().open.find({dev, ino});
    if (it != Shares().open.end()) {
      // The entry goes before the descriptor is closed. While the descriptor is open the inode
      // number cannot be reused, so a new file cannot meet this stale entry.
      std::erase(it->second, this);
      if (it->second.empty()) Shares().open.erase(it);
    }
  }
  if (fd >= 0) close(fd);
}

// A directory yields the directory bit alone, whatever its permissions. For the rest the owner's
// write bit decides: mode 0644 gives ARCHIVE, mode 0444 gives ARCHIVE and READONLY.
DWORD AttributesOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  DWORD a = FILE_ATTRIBUTE_ARCHIVE;
  if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  return a;
}

// One second and 250 ns after the Unix epoch gives 116444736000000000 + 10000002. Times before
// 1970 work too: the negative seconds wrap as unsigned and the added offset wraps them back.
FILETIME FileTimeOf(const struct timespec& ts) {
  // 100-ns intervals since 1601-01-01.
  const uint64_t t = (static_cast<uint64_t>(ts.tv_sec) + 11644473600ull) * 10000000ull + ts.tv_nsec / 100;
  return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

// Callers may read *existed only once the disposition has been accepted, because the parameter
// check returns before setting it. *error is set on every return.
std::shared_ptr<FileObject> OpenFile(const std::string& native, DWORD access, DWORD share, DWORD disposition,
                                     DWORD flags, DWORD* error, bool* existed) {
  const bool all = (access & GENERIC_ALL) != 0;
  const bool read = all || (access & (GENERIC_READ | FILE_READ_DATA));
  const bool write = all || (access & (GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA));
  // True when appending is the one write right asked for. GENERIC_WRITE or FILE_WRITE_DATA beside
  // it allows writes at any position, so O_APPEND must stay off then.
  const bool appendOnly = (access & FILE_APPEND_DATA) && !all && !(access & (GENERIC_WRITE | FILE_WRITE_DATA));
  const bool del = all || (access & DELETE);
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING || (disposition == TRUNCATE_EXISTING && !write)) {
    *error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }

  // Kept until return: the conflict check, the open and the entry in the table have to be one step
  // for other threads.
  std::lock_guard<std::mutex> g(Shares().lock);
  // stat follows symbolic links, as the open below does, so the checks look at the link's target.
  // A dangling link counts as not existing.
  struct stat st;
  *existed = stat(native.c_str(), &st) == 0;
  if (*existed) {
    if (disposition == CREATE_NEW) {
      *error = ERROR_FILE_EXISTS;
      return nullptr;
    }
    // A directory opens only with FILE_FLAG_BACKUP_SEMANTICS and without write rights.
    if (S_ISDIR(st.st_mode) && (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || write)) {
      *error = ERROR_ACCESS_DENIED;
      return nullptr;
    }
    // Must come before open, since O_TRUNC would already have emptied a file that another handle
    // refuses to share.
    if ((read || write || del) && Conflicts(st.st_dev, st.st_ino, read, write, del, share)) {
      *error = ERROR_SHARING_VIOLATION;
      return nullptr;
    }
  }

  // With no read or write right, an existing file gets O_PATH, which needs no read permission on
  // it and still allows fstat. A file yet to be created cannot use it, because O_PATH does not
  // create.
  int oflags = O_CLOEXEC;
  if (read && write)
    oflags |= O_RDWR;
  else if (write)
    oflags |= O_WRONLY;
  else if (!read && *existed && !S_ISDIR(st.st_mode) && (disposition == OPEN_EXISTING || disposition == OPEN_ALWAYS))
    oflags |= O_PATH;  // attributes and size only
  else
    oflags |= O_RDONLY;
  if (appendOnly) oflags |= O_APPEND;
  switch (disposition) {
    case CREATE_NEW:
      // O_EXCL covers a file that another process creates after the stat above; open then fails
      // with EEXIST.
      oflags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
      oflags |= O_CREAT | O_TRUNC;
      break;
    case OPEN_ALWAYS:
      oflags |= O_CREAT;
      break;
    case TRUNCATE_EXISTING:
      oflags |= O_TRUNC;
      break;
  }
  // OPEN_ALWAYS may have added O_CREAT, which has no meaning beside O_PATH; the file is known to
  // exist on this path.
  if (oflags & O_PATH) oflags &= O_PATH | O_CLOEXEC;
  // The user's files are private, as under the per-user folders of Windows.
  int fd = open(native.c_str(), oflags, kPrivateFileMode);
  if (fd < 0) {
    *error = errno == EEXIST ? ERROR_FILE_EXISTS : Win32ErrorFromErrno(errno, native);
    return nullptr;
  }
  auto f = std::make_shared<FileObject>();
  f->fd = fd;
  f->canRead = read;
  f->canWrite = write;
  f->canDelete = del;
  // Opens for attributes only take no part in sharing, as on Windows.
  f->share = read || write || del ? share : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // The key comes from the opened descriptor and not the earlier stat, which tells nothing about a
  // file that open has just created.
  if (fstat(fd, &st) == 0) {
    f->dev = st.st_dev;
    f->ino = st.st_ino;
  }
  // The destructor looks the object up by the same dev and ino, so these must not change once it
  // is listed.
  Shares().open[{f->dev, f->ino}].push_back(f.get());
  *error = ERROR_SUCCESS;
  return f;
}

}  // namespace win32::detail

using namespace win32::detail;

namespace {
// The returned reference keeps the object and its descriptor alive during a call, even if another
// thread closes the handle meanwhile.
std::shared_ptr<FileObject> FileOf(HANDLE h) {
  auto f = LookupAs<FileObject>(h);
  if (!f) SetLastError(ERROR_INVALID_HANDLE);
  return f;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

bool Map(LPCWSTR path, std::string* native) {
  // Preset for a null path, which never reaches MapPath to get an error of its own.
  DWORD error = ERROR_PATH_NOT_FOUND;
  if (!path || !MapPath(path, native, &error)) {
    SetLastError(error);
    return false;
  }
  return true;
}

// The wide form of an ANSI path argument; null stays null.
struct WidePath {
  // get() points into text, so the pointer lasts as long as the WidePath. A temporary built in an
  // argument list lives until the called function has returned.
  explicit WidePath(LPCSTR p) : isNull(p == nullptr), text(AcpToWide(p)) {}
  LPCWSTR get() const { return isNull ? nullptr : text.c_str(); }
  bool isNull;
  std::wstring text;
};

// Copies text with its NUL when it fits; else the size needed, NUL included.
DWORD CopyOut(const std::wstring& text, DWORD bufferLength, LPWSTR buffer) {
  // With 5 characters of text, a buffer of 6 is filled and 5 is returned; a buffer of 5 is left
  // untouched and 6 is returned. A result below bufferLength therefore means success.
  if (!buffer || bufferLength <= text.size()) return static_cast<DWORD>(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = L'\0';
  return static_cast<DWORD>(text.size());
}
}  // namespace

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE) {
  std::string native;
  if (!Map(fileName, &native)) return INVALID_HANDLE_VALUE;
  DWORD error;
  bool existed;
  auto f = OpenFile(native, desiredAccess, shareMode, disposition, flagsAndAttributes, &error, &existed);
  if (!f) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  // The last error is set on success as well: a valid handle with ERROR_ALREADY_EXISTS tells the
  // caller that the file was there before.
  const bool reportExisting = existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
  SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return NewHandle(std::move(f));
}

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE templateFile) {
  return CreateFileW(WidePath(fileName).get(), desiredAccess, shareMode, sa, disposition, flagsAndAttributes,
                     templateFile);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) {
  // Cleared before any check, so a failed call reports zero bytes.
  if (read) *read = 0;
  auto f = FileOf(file);
  if (!f) return FALSE;
  if (overlapped || (!buffer && toRead)) return Fail(ERROR_INVALID_PARAMETER);
  if (!f->canRead) return Fail(ERROR_ACCESS_DENIED);
  if (f->pipe) {
    // A pipe gives what is there; once every writer has gone the read fails.
    ssize_t n;
    // One successful read is enough here. Looping until toRead bytes arrived would block on a
    // writer that has sent less and is waiting for an answer.
    do {
      n = ::read(f->fd, buffer, toRead);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Fail(Win32ErrorFromErrno(errno, {}));
    // A request for zero bytes also returns 0, but that is no sign of a closed pipe.
    if (n == 0 && toRead > 0) return Fail(ERROR_BROKEN_PIPE);
    if (read) *read = static_cast<DWORD>(n);
    return TRUE;
  }
  // Other files are read until the request is met or the file ends. With 30 bytes left and 100
  // asked for, the call returns TRUE with 30, and the next one TRUE with 0, which is how callers
  // see the end.
  DWORD done = 0;
  while (done < toRead) {
    ssize_t n = ::read(f->fd, static_cast<char*>(buffer) + done, toRead - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(Win32ErrorFromErrno(errno, {}));
    if (n == 0) break;  // end of file: success with what was read
    done += static_cast<DWORD>(n);
  }
  if (read) *read = done;
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped) {
  if (written) *written = 0;
  auto f = FileOf(file);
  if (!f) return FALSE;
  if (overlapped || (!buffer && toWrite)) return Fail(ERROR_INVALID_PARAMETER);
  if (!f->canWrite) return Fail(ERROR_ACCESS_DENIED);
  DWORD done = 0;
  // write may take less than it was given, so the rest is offered again from where it stopped. A
  // request for zero bytes succeeds without a system call.
  while (done < toWrite) {
    ssize_t n = ::write(f->fd, static_cast<const char*>(buffer) + done, toWrite - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A failure part way, such as a full disk, still tells the caller how many bytes went out.
      if (written) *written = done;
      return Fail(Win32ErrorFromErrno(errno, {}));
    }
    done += static_cast<DWORD>(n);
  }
  if (written) *written = done;
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD moveMethod) {
  auto f = FileOf(file);
  if (!f) return FALSE;
  int whence = moveMethod == FILE_BEGIN ? SEEK_SET : moveMethod == FILE_CURRENT ? SEEK_CUR : SEEK_END;
  // Any value above FILE_END was given SEEK_END in the line before; it is refused here before
  // whence is used.
  if (moveMethod > FILE_END) return Fail(ERROR_INVALID_PARAMETER);
  // The target is worked out as an absolute position so that a negative one gets its own error
  // code. In a 100-byte file, FILE_END with -30 gives 100 - 30 = 70, while -130 gives -30 and
  // ERROR_NEGATIVE_SEEK.
  off_t base = whence == SEEK_SET ? 0 : lseek(f->fd, 0, whence);
  // A descriptor that cannot seek, such as a pipe, ends here when the move is relative.
  if (base < 0) return Fail(ERROR_INVALID_HANDLE);
  if (base + distance.QuadPart < 0) return Fail(ERROR_NEGATIVE_SEEK);
  off_t pos = lseek(f->fd, base + distance.QuadPart, SEEK_SET);
  if (pos < 0) return Fail(Win32ErrorFromErrno(errno, {}));
  if (newPosition) newPosition->QuadPart = pos;
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod) {
  LARGE_INTEGER d, pos;
  // With a high part, the low part is taken as unsigned: high 0 and distance -1 mean 4294967295.
  // Without one, distance keeps its sign and -1 means one byte back. The cast through uint32_t
  // keeps a negative low part from overwriting the high bits.
  d.QuadPart = distanceHigh
                   ? static_cast<LONGLONG>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                           static_cast<uint32_t>(distance))
                   : distance;
  if (!SetFilePointerEx(file, d, &pos, moveMethod)) return INVALID_SET_FILE_POINTER;
  if (distanceHigh) *distanceHigh = static_cast<LONG>(pos.QuadPart >> 32);
  const DWORD low = static_cast<DWORD>(pos.QuadPart);
  if (low == INVALID_SET_FILE_POINTER) SetLastError(NO_ERROR);  // tells success from failure
  return low;
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
  auto f = FileOf(file);
  if (!f) return FALSE;
  struct stat st;
  // Needs no read right, so it also serves handles opened for attributes only.
  if (fstat(f->fd, &st) != 0) return Fail(Win32ErrorFromErrno(errno, {}));
  if (size) size->QuadPart = st.st_size;
  return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD fileSizeHigh) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) return INVALID_FILE_SIZE;
  // A size of 4294967301 bytes is split into high 1 and low 5.
  if (fileSizeHigh) *fileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) >> 32);
  SetLastError(NO_ERROR);  // a low part of INVALID_FILE_SIZE is not a failure
  return static_cast<DWORD>(size.QuadPart);
}

BOOL FlushFileBuffers(HANDLE file) {
  auto f = FileOf(file);
  if (!f) return FALSE;
  if (!f->canWrite) return Fail(ERROR_ACCESS_DENIED);
  if (fsync(f->fd) != 0) return Fail(Win32ErrorFromErrno(errno, {}));
  return TRUE;
}

BOOL SetEndOfFile(HANDLE file) {
  auto f = FileOf(file);
  if (!f) return FALSE;
  if (!f->canWrite) return Fail(ERROR_ACCESS_DENIED);
  // The current position becomes the new size. In a 100-byte file, position 40 cuts off the last
  // 60 bytes and position 150 adds 50 zero bytes.
  off_t pos = lseek(f->fd, 0, SEEK_CUR);
  if (pos < 0 || ftruncate(f->fd, pos) != 0) return Fail(Win32ErrorFromErrno(errno, {}));
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR fileName) {
  std::string native;
  if (!Map(fileName, &native)) return FALSE;
  std::lock_guard<std::mutex> g(Shares().lock);
  struct stat st;
  // lstat, because unlink removes a symbolic link itself and not its target. The sharing check
  // then uses the link's own inode, so handles open on the target do not block removing the link.
  if (lstat(native.c_str(), &st) != 0) return Fail(Win32ErrorFromErrno(errno, native));
  if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  // unlink asks for write permission on the folder, not the file, so a read-only file has to be
  // refused here. The mode of a symbolic link says nothing about this and is passed over.
  if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) return Fail(ERROR_ACCESS_DENIED);  // read-only attribute
  if (DeleteConflicts(st)) return Fail(ERROR_SHARING_VIOLATION);
  if (unlink(native.c_str()) != 0) return Fail(Win32ErrorFromErrno(errno, native));
  return TRUE;
}
BOOL DeleteFileA(LPCSTR fileName) { return DeleteFileW(WidePath(fileName).get()); }

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES) {
  std::string native;
  if (!Map(path, &native)) return FALSE;
  if (mkdir(native.c_str(), kPrivateFolderMode) != 0) {
    // ENOENT from mkdir means that a parent folder is missing.
    return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno, native));
  }
  return TRUE;
}
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES sa) { return CreateDirectoryW(WidePath(path).get(), sa); }

BOOL RemoveDirectoryW(LPCWSTR path) {
  std::string native;
  if (!Map(path, &native)) return FALSE;
  struct stat st;
  if (lstat(native.c_str(), &st) != 0) return Fail(Win32ErrorFromErrno(errno, native));
  // lstat does not follow links, so a symbolic link to a directory is refused here too.
  if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  if (rmdir(native.c_str()) != 0) {
    // POSIX lets rmdir report a folder that is not empty with either of these codes.
    return Fail(errno == EEXIST || errno == ENOTEMPTY ? ERROR_DIR_NOT_EMPTY : Win32ErrorFromErrno(errno, native));
  }
  return TRUE;
}
BOOL RemoveDirectoryA(LPCSTR path) { return RemoveDirectoryW(WidePath(path).get()); }

DWORD GetFileAttributesW(LPCWSTR fileName) {
  std::string native;
  if (!Map(fileName, &native)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  // Follows symbolic links, so a dangling link is reported as an error.
  if (stat(native.c_str(), &st) != 0) {
    SetLastError(Win32ErrorFromErrno(errno, native));
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(st);
}
DWORD GetFileAttributesA(LPCSTR fileName) { return GetFileAttributesW(WidePath(fileName).get()); }

BOOL CopyFileW(LPCWSTR existingFile, LPCWSTR newFile, BOOL failIfExists) {
  std::string from, to;
  if (!Map(existingFile, &from) || !Map(newFile, &to)) return FALSE;
  DWORD error;
  bool existed;
  // The source stays open, without sharing writes, until the copy is done. Copying a file onto
  // itself therefore fails with a sharing violation in the second OpenFile, before anything is
  // truncated.
  auto src = OpenFile(from, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0, &error, &existed);
  if (!src) return Fail(error);
  struct stat st;
  if (fstat(src->fd, &st) != 0) return Fail(Win32ErrorFromErrno(errno, from));
  auto dst = OpenFile(to, GENERIC_WRITE, 0, failIfExists ? CREATE_NEW : CREATE_ALWAYS, 0, &error, &existed);
  if (!dst) return Fail(error);
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = read(src->fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    bool failed = n < 0;
    // Writes out the whole block even when write takes it in pieces; off moves on by what was
    // accepted.
    for (ssize_t off = 0; !failed && off < n;) {
      ssize_t w = write(dst->fd, buf.data() + off, n - off);
      if (w < 0 && errno == EINTR) continue;
      failed = w < 0;
      off += failed ? 0 : w;
    }
    if (failed) {
      // The error is taken before unlink, which may change errno.
      error = Win32ErrorFromErrno(errno, to);
      unlink(to.c_str());  // no partial copy poses as the file
      return Fail(error);
    }
    if (n == 0) break;
  }
  // Mode 0644 becomes 0600 and 0444 becomes 0400, so a read-only source gives a read-only copy.
  // Writing is finished by now, and the open descriptor would not lose its access anyway.
  fchmod(dst->fd, st.st_mode & S_IRWXU);  // private as every file made here
  const struct timespec times[2] = {st.st_atim, st.st_mtim};  // Windows keeps the last-write time
  // Comes after the last write, which would otherwise set a new modification time.
  futimens(dst->fd, times);
  return TRUE;
}
BOOL CopyFileA(LPCSTR existingFile, LPCSTR newFile, BOOL failIfExists) {
  return CopyFileW(WidePath(existingFile).get(), WidePath(newFile).get(), failIfExists);
}

BOOL MoveFileExW(LPCWSTR existingFile, LPCWSTR newFile, DWORD flags) {
  std::string from, to;
  if (!newFile) return Fail(ERROR_INVALID_PARAMETER);  // deletion at reboot is not supported
  if (!Map(existingFile, &from) || !Map(newFile, &to)) return FALSE;
  // A unique_lock, because the copy fallback has to release it before the call ends.
  std::unique_lock<std::mutex> g(Shares().lock);
  struct stat src, dst;
  if (lstat(from.c_str(), &src) != 0) return Fail(Win32ErrorFromErrno(errno, from));
  if (DeleteConflicts(src)) return Fail(ERROR_SHARING_VIOLATION);
  const bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
  int rc;
  // Handles a target that exists and is a different file. Two names of the same file fall through
  // to the branches below.
  if (lstat(to.c_str(), &dst) == 0 && !(dst.st_dev == src.st_dev && dst.st_ino == src.st_ino)) {
    if (!replace) return Fail(ERROR_ALREADY_EXISTS);
    // A directory neither replaces anything nor is replaced.
    if (S_ISDIR(dst.st_mode) || S_ISDIR(src.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    // rename would replace a read-only file without complaint, so the attribute is enforced here,
    // as in DeleteFileW.
    if (!S_ISLNK(dst.st_mode) && !(dst.st_mode & S_IWUSR)) return Fail(ERROR_ACCESS_DENIED);
    if (DeleteConflicts(dst)) return Fail(ERROR_SHARING_VIOLATION);
    rc = rename(from.c_str(), to.c_str());
  } else if (replace) {
    rc = rename(from.c_str(), to.c_str());
  } else {
    // Linux rename replaces its target; Windows refuses an existing one.
    rc = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    // EINVAL can mean that the file system does not know RENAME_NOREPLACE. A plain rename follows
    // only when a second look still finds no target, since it would overwrite one.
    if (rc != 0 && errno == EINVAL && lstat(to.c_str(), &dst) != 0) rc = rename(from.c_str(), to.c_str());
    if (rc != 0 && errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
  }
  if (rc == 0) return TRUE;
  if (errno == EXDEV && (flags & MOVEFILE_COPY_ALLOWED) && !S_ISDIR(src.st_mode)) {
    // CopyFileW and DeleteFileW both take this lock themselves and would deadlock if it were still
    // held.
    g.unlock();
    // rename cannot cross file systems, so the file is copied and then deleted. The source goes
    // only after a complete copy; if deleting fails, both files remain and the call returns FALSE.
    return CopyFileW(existingFile, newFile, !replace) && DeleteFileW(existingFile);
  }
  return Fail(Win32ErrorFromErrno(errno, to));
}

DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer) {
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  std::wstring w = UnmapPath(ec ? std::string("/tmp") : tmp.native());
  // The result ends in a backslash, so callers can append a file name directly.
  if (w.empty() || w.back() != L'\\') w += L'\\';
  return CopyOut(w, bufferLength, buffer);
}

DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) {
    SetLastError(Win32ErrorFromErrno(ec.value(), {}));
    return 0;
  }
  std::wstring w = UnmapPath(cwd.native());
  // The root needs its backslash, since a bare "Z:" does not name the root folder; other folders
  // are returned as UnmapPath gives them.
  if (w == L"Z:") w += L'\\';
  return CopyOut(w, bufferLength, buffer);
}

BOOL DeviceIoControl(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD returned, LPOVERLAPPED) {
  // No control code is supported, so the call reports zero bytes and fails for each of them.
  if (returned) *returned = 0;
  SetLastError(ERROR_INVALID_FUNCTION);
  return FALSE;
}
