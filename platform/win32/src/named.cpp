// Named mutexes, events and file mappings shared between processes.
//
// Every object is one file in a folder that only the user can open. The file
// starts with a header page (kind, event state, mutex owner) followed by the
// mapping's data. Open file description locks on the file carry the rest:
//   byte 0  every process holding the object keeps a read lock on it, so a
//           write lock that succeeds proves nobody holds it any more (the last
//           one closed or died): the file is stale and is reset or removed;
//   byte 1  the process owning a mutex keeps a write lock on it, which the
//           kernel drops when that process dies (the mutex is then abandoned).
// Creating, opening and the last close are serialised by an exclusive flock
// on the folder's ".guard" file, which is held only for a few system calls.
// The locks sit on a description no mapping refers to: the kernel can put off
// freeing a dead multi-threaded process's mappings past the moment its parent
// reaps it, and locks on a mapped description would outlive the process.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "homedir.h"
#include "kobject.h"
#include "objects_dir.h"
#include "privatedir.h"

using namespace win32::detail;

namespace {

constexpr uint32_t kNamedMagic = 0x4f425654;
constexpr off_t kNamedHeaderSize = 4096;
constexpr size_t kMaxNameChars = MAX_PATH;
constexpr off_t kHolderByte = 0;
constexpr off_t kOwnerByte = 1;
constexpr uint64_t kViewAlignment = 65536;

enum class Kind : uint32_t { Mutex = 1, Event = 2, Mapping = 3 };

// Lives in the shared header page; the words are accessed atomically.
struct Header {
  uint32_t magic;
  uint32_t kind;
  uint32_t manualReset;
  uint32_t signalled;
  int32_t ownerPid;  // process that owns the mutex, 0 when it was released
  uint32_t nameLength;
  uint64_t dataSize;
  uint32_t name[kMaxNameChars];  // the full name: long names share hashed files
};
static_assert(sizeof(Header) <= kNamedHeaderSize);

struct flock ByteRange(short type, off_t byte) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  return fl;
}

int LockByte(int fd, short type, off_t byte) {
  struct flock fl = ByteRange(type, byte);
  return fcntl(fd, F_OFD_SETLK, &fl);
}

bool CanLockByte(int fd, short type, off_t byte) {
  struct flock fl = ByteRange(type, byte);
  return fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type == F_UNLCK;
}

// Entries of the folder can be made by this user alone: the folder, or the
// nearest existing one above it when it is still missing, is the user's own
// and nobody else may write into it.
bool OnlyUserMakesEntriesIn(std::string path) {
  struct stat st;
  while (stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return false;
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || path == "/") return false;
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

}  // namespace

namespace win32::detail {

std::string ObjectsDirPath() {
  if (const char* dir = getenv("TAVRO_OBJECTS_DIR"); dir && *dir) return dir;
  // Like the per-session namespace on Windows: a folder nobody else can make
  // first. A guessable name in a shared folder such as /tmp could be taken
  // by another user, and the sticky bit would keep this user from removing it.
  if (const char* rt = getenv("XDG_RUNTIME_DIR"); rt && rt[0] == '/' && OnlyUserMakesEntriesIn(rt)) {
    return std::string(rt) + "/tavro-objects";
  }
  if (const char* cache = getenv("XDG_CACHE_HOME"); cache && cache[0] == '/' && OnlyUserMakesEntriesIn(cache)) {
    return std::string(cache) + "/tavro-objects";
  }
  return HomeDir() + "/.cache/tavro-objects";
}

int OpenObjectsDir(const std::string& path) { return OpenPrivateDir(path); }

namespace {

// A wait for the guard that a waiting thread may give up: the blocked flock
// goes on in a thread of its own, which closes the file once it gets the lock
// after the waiter has gone.
struct GuardWait {
  std::mutex lock;
  std::condition_variable done;
  int fd = -1;
  bool ended = false;      // under lock
  bool locked = false;     // under lock
  bool abandoned = false;  // under lock
};

// True once fd holds the lock; false at the bound (*timedOut) or on an error.
bool LockWithin(int fd, std::chrono::milliseconds bound, bool* timedOut) {
  auto wait = std::make_shared<GuardWait>();
  wait->fd = fd;
  try {
    std::thread([wait] {
      int result;
      while ((result = flock(wait->fd, LOCK_EX)) != 0 && errno == EINTR) {
      }
      std::lock_guard<std::mutex> g(wait->lock);
      if (wait->abandoned) {
        close(wait->fd);
        return;
      }
      wait->ended = true;
      wait->locked = result == 0;
      wait->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  std::unique_lock<std::mutex> g(wait->lock);
  if (!wait->done.wait_for(g, bound, [&] { return wait->ended; })) {
    wait->abandoned = true;  // the file is the thread's now
    *timedOut = true;
    return false;
  }
  return wait->locked;
}

}  // namespace

ObjectsGuard::ObjectsGuard(int dirFd) {
  m_fd = openat(dirFd, ".guard", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (m_fd < 0) return;
  if (flock(m_fd, LOCK_EX | LOCK_NB) == 0) return;
  // Another process of the user could hold the file for good (stopped, or on
  // purpose); Windows' object namespace never makes a caller wait for long,
  // so the wait has a bound. flock has no timed form.
  if (errno == EWOULDBLOCK && LockWithin(m_fd, kGuardWait, &m_timedOut)) return;
  if (!m_timedOut) close(m_fd);
  m_fd = -1;
}

ObjectsGuard::~ObjectsGuard() {
  if (m_fd >= 0) close(m_fd);
}

}  // namespace win32::detail

namespace {

// Readable file names for ordinary names; every character outside a safe set
// is escaped so that distinct names never share a file. Names too long for
// a file name are hashed and told apart by the full name in the header.
std::string FileNameFor(const std::wstring& name) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "o-";
  for (wchar_t wc : name) {
    uint32_t c = static_cast<uint32_t>(wc);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.') {
      out += static_cast<char>(c);
    } else if (c < 0x100) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += "%u";
      for (int shift = 20; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 15];
    }
  }
  if (out.size() <= 200) return out;
  uint64_t a = 1469598103934665603ull, b = 0x84222325cbf29ce4ull;
  for (wchar_t wc : name) {
    a = (a ^ static_cast<uint32_t>(wc)) * 1099511628211ull;
    b = (b ^ static_cast<uint32_t>(wc)) * 0x100000001b3ull + 0x9e3779b97f4a7c15ull;
  }
  out = "h-";
  for (uint64_t v : {a, b}) {
    for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 15];
  }
  return out;
}

bool SameName(const Header* h, const std::wstring& name) {
  if (h->nameLength != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (h->name[i] != static_cast<uint32_t>(name[i])) return false;
  }
  return true;
}

struct NamedObject : KObject {
  Kind kind = Kind::Mutex;
  int dirFd = -1;
  int fd = -1;     // carries the locks; never mapped
  int mapFd = -1;  // the same file, for every mapping
  std::string fileName;
  Header* header = nullptr;
  bool holding = false;  // our read lock on the holder byte is in place

  ~NamedObject() override {
    if (header) munmap(header, kNamedHeaderSize);
    if (holding) {
      // The last holder removes the file; a dead holder's file is reset or
      // removed by the next process that looks for the name.
      ObjectsGuard guard(dirFd);
      if (guard.ok() && LockByte(fd, F_WRLCK, kHolderByte) == 0 && StillNamed()) {
        unlinkat(dirFd, fileName.c_str(), 0);
      }
    }
    if (mapFd >= 0) close(mapFd);
    if (fd >= 0) close(fd);
    if (dirFd >= 0) close(dirFd);
  }
  bool StillNamed() const {
    struct stat mine, named;
    return fstat(fd, &mine) == 0 && fstatat(dirFd, fileName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           mine.st_ino == named.st_ino && mine.st_dev == named.st_dev;
  }
  bool Polled() const override { return true; }
};

struct NamedMutex : NamedObject {
  DWORD owner = 0;
  int count = 0;

  bool Waitable() const override { return true; }
  bool IsSignalled(DWORD tid) override {
    if (count > 0) return owner == tid;
    return CanLockByte(fd, F_WRLCK, kOwnerByte);
  }
  bool TryAcquire(DWORD tid, bool* abandoned) override {
    if (count > 0) {
      if (owner != tid) return false;
      ++count;
      return true;
    }
    if (LockByte(fd, F_WRLCK, kOwnerByte) != 0) return false;
    int32_t previous = __atomic_exchange_n(&header->ownerPid, static_cast<int32_t>(getpid()), __ATOMIC_SEQ_CST);
    if (previous != 0 && abandoned) *abandoned = true;
    owner = tid;
    count = 1;
    return true;
  }
  int ReleaseBy(DWORD tid) override {
    std::lock_guard<std::mutex> g(KernelLock());
    if (count == 0 || owner != tid) return 0;
    if (--count == 0) {
      owner = 0;
      __atomic_store_n(&header->ownerPid, 0, __ATOMIC_SEQ_CST);
      LockByte(fd, F_UNLCK, kOwnerByte);
      NotifyWaiters();
    }
    return 1;
  }
};

struct NamedEvent : NamedObject {
  bool Waitable() const override { return true; }
  bool IsSignalled(DWORD) override { return __atomic_load_n(&header->signalled, __ATOMIC_SEQ_CST) != 0; }
  bool TryAcquire(DWORD tid, bool*) override {
    if (__atomic_load_n(&header->manualReset, __ATOMIC_SEQ_CST)) return IsSignalled(tid);
    uint32_t expected = 1;
    return __atomic_compare_exchange_n(&header->signalled, &expected, 0u, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  }
  bool SetState(bool state) override {
    __atomic_store_n(&header->signalled, state ? 1u : 0u, __ATOMIC_SEQ_CST);
    if (state) {
      std::lock_guard<std::mutex> g(KernelLock());
      NotifyWaiters();
    }
    return true;
  }
};

struct NamedMapping : NamedObject {
  uint64_t Size() const { return header->dataSize; }
};

struct NamedRequest {
  Kind kind;
  bool create;
  bool manualReset = false;
  bool initialState = false;  // event signalled, or mutex owned by the caller
  uint64_t size = 0;
};

std::shared_ptr<NamedObject> MakeObject(Kind kind) {
  switch (kind) {
    case Kind::Mutex:
      return std::make_shared<NamedMutex>();
    case Kind::Event:
      return std::make_shared<NamedEvent>();
    case Kind::Mapping:
      return std::make_shared<NamedMapping>();
  }
  return nullptr;
}

// Called under the guard with a write lock on the holder byte: nobody holds
// the file, so it is (re)made from scratch.
bool Initialise(NamedObject& obj, const std::wstring& name, const NamedRequest& req) {
  if (ftruncate(obj.fd, 0) != 0 || ftruncate(obj.fd, kNamedHeaderSize + static_cast<off_t>(req.size)) != 0) return false;
  void* p = mmap(nullptr, kNamedHeaderSize, PROT_READ | PROT_WRITE, MAP_SHARED, obj.mapFd, 0);
  if (p == MAP_FAILED) return false;
  obj.header = static_cast<Header*>(p);
  Header* h = obj.header;
  h->kind = static_cast<uint32_t>(req.kind);
  h->manualReset = req.manualReset ? 1 : 0;
  h->signalled = (req.kind == Kind::Event && req.initialState) ? 1 : 0;
  h->ownerPid = 0;
  h->dataSize = req.size;
  h->nameLength = static_cast<uint32_t>(name.size());
  for (size_t i = 0; i < name.size(); ++i) h->name[i] = static_cast<uint32_t>(name[i]);
  __atomic_store_n(&h->magic, kNamedMagic, __ATOMIC_SEQ_CST);
  return true;
}

// Attaches to a file another process holds. Kind or name mismatches are the
// same error Windows gives for a name used by an object of another type.
DWORD Attach(NamedObject& obj, const std::wstring& name, Kind kind) {
  struct stat st;
  if (fstat(obj.fd, &st) != 0 || st.st_size < kNamedHeaderSize) return ERROR_INVALID_HANDLE;
  void* p = mmap(nullptr, kNamedHeaderSize, PROT_READ | PROT_WRITE, MAP_SHARED, obj.mapFd, 0);
  if (p == MAP_FAILED) return ERROR_NOT_ENOUGH_MEMORY;
  obj.header = static_cast<Header*>(p);
  const Header* h = obj.header;
  if (h->magic != kNamedMagic || h->kind != static_cast<uint32_t>(kind) || !SameName(h, name)) return ERROR_INVALID_HANDLE;
  if (kind == Kind::Mapping && st.st_size < kNamedHeaderSize + static_cast<off_t>(h->dataSize)) return ERROR_INVALID_HANDLE;
  return 0;
}

struct NamedRegistry {
  std::mutex lock;
  // Keyed by folder and name: one object per name and process.
  std::map<std::pair<std::string, std::wstring>, std::weak_ptr<NamedObject>> objects;
};
NamedRegistry& Objects() {
  static NamedRegistry* r = new NamedRegistry;  // outlives static destructors
  return *r;
}

// A second open file description of the object's file (st: the first one's
// fstat), opened again by name under the guard; -1 if the name moved.
int OpenSecondDescription(const NamedObject& obj, const struct stat& st) {
  const int second = openat(obj.dirFd, obj.fileName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  struct stat again;
  if (second >= 0 && (fstat(second, &again) != 0 || again.st_ino != st.st_ino || again.st_dev != st.st_dev)) {
    close(second);
    return -1;
  }
  return second;
}

// Opens the object file under the guard; on failure returns null with *error.
std::shared_ptr<NamedObject> OpenFile(const std::string& dirPath, const std::wstring& name, const NamedRequest& req,
                                      bool* existed, DWORD* error) {
  auto obj = MakeObject(req.kind);
  obj->kind = req.kind;
  obj->fileName = FileNameFor(name);
  obj->dirFd = OpenPrivateDir(dirPath);
  if (obj->dirFd < 0) {
    *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  ObjectsGuard guard(obj->dirFd);
  if (!guard.ok()) {
    *error = guard.timedOut() ? ERROR_TIMEOUT : ERROR_ACCESS_DENIED;
    return nullptr;
  }
  int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (req.create ? O_CREAT : 0);
  obj->fd = openat(obj->dirFd, obj->fileName.c_str(), flags, 0600);
  if (obj->fd < 0) {
    *error = errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
    return nullptr;
  }
  struct stat st;
  if (fstat(obj->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  obj->mapFd = OpenSecondDescription(*obj, st);
  if (obj->mapFd < 0) {
    *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  const bool stale = LockByte(obj->fd, F_WRLCK, kHolderByte) == 0;
  if (stale && !req.create) {
    unlinkat(obj->dirFd, obj->fileName.c_str(), 0);
    *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  if (stale) {
    if (!Initialise(*obj, name, req)) {
      *error = ERROR_NOT_ENOUGH_MEMORY;
      return nullptr;
    }
  } else if (DWORD e = Attach(*obj, name, req.kind)) {
    *error = e;
    return nullptr;
  }
  // Nobody else can take a write lock while the guard is held, so turning
  // ours into a read lock cannot be raced.
  if (LockByte(obj->fd, F_RDLCK, kHolderByte) != 0) {
    *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  obj->holding = true;
  *existed = !stale;
  if (stale && req.kind == Kind::Mutex && req.initialState) {
    std::lock_guard<std::mutex> g(KernelLock());
    obj->TryAcquire(GetCurrentThreadId(), nullptr);
  }
  return obj;
}

HANDLE Acquire(LPCWSTR rawName, const NamedRequest& req) {
  if (!rawName || !*rawName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::wstring name(rawName);
  if (name.size() > kMaxNameChars) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  auto key = std::make_pair(ObjectsDirPath(), name);
  auto& reg = Objects();
  std::shared_ptr<NamedObject> obj;
  bool existed = false;
  DWORD error = 0;
  {
    std::lock_guard<std::mutex> g(reg.lock);
    auto it = reg.objects.find(key);
    if (it != reg.objects.end()) obj = it->second.lock();
    if (obj) {
      if (obj->kind != req.kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      existed = true;
    } else {
      obj = OpenFile(key.first, name, req, &existed, &error);
      if (obj) {
        std::erase_if(reg.objects, [](const auto& entry) { return entry.second.expired(); });
        reg.objects[key] = obj;
      }
    }
  }
  if (!obj) {
    SetLastError(error);
    return nullptr;
  }
  HANDLE h = NewHandle(std::move(obj));
  SetLastError(req.create && existed ? ERROR_ALREADY_EXISTS : 0);
  return h;
}

// One mapping serves every view of the same block and access: a process that
// maps a block again and again (a shared list read on every change) pays no
// fresh mmap and, above all, no munmap, whose TLB flush stalls every core that
// runs one of its threads. Unmapping drops one view; the last one unmaps.
struct View {
  std::shared_ptr<NamedMapping> mapping;
  size_t length = 0;
  uint64_t offset = 0;
  int prot = 0;
  int views = 0;
};
struct ViewTable {
  std::mutex lock;
  std::map<uintptr_t, View> views;
};
ViewTable& Views() {
  static ViewTable* t = new ViewTable;
  return *t;
}

}  // namespace

std::string win32::NamedObjectsFolderProblem() {
  std::string why;
  const int fd = OpenPrivateDir(ObjectsDirPath(), &why);
  if (fd < 0) return why;
  close(fd);
  return {};
}

HANDLE Win32CreateNamedEvent(BOOL manualReset, BOOL initialState, LPCWSTR name) {
  NamedRequest req{Kind::Event, true};
  req.manualReset = manualReset != FALSE;
  req.initialState = initialState != FALSE;
  return Acquire(name, req);
}

HANDLE Win32CreateNamedMutex(BOOL initialOwner, LPCWSTR name) {
  NamedRequest req{Kind::Mutex, true};
  req.initialState = initialOwner != FALSE;
  return Acquire(name, req);
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name) { return Acquire(name, NamedRequest{Kind::Mutex, false}); }
HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) { return Acquire(name, NamedRequest{Kind::Event, false}); }

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maxSizeHigh, DWORD maxSizeLow,
                          LPCWSTR name) {
  if (file != INVALID_HANDLE_VALUE || !name || !*name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  NamedRequest req{Kind::Mapping, true};
  req.size = (static_cast<uint64_t>(maxSizeHigh) << 32) | maxSizeLow;
  if ((protect & 0xFF) != PAGE_READWRITE || req.size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Acquire(name, req);
}

HANDLE OpenFileMappingW(DWORD, BOOL, LPCWSTR name) { return Acquire(name, NamedRequest{Kind::Mapping, false}); }

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  auto obj = LookupAs<NamedMapping>(mapping);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
  if (offset % kViewAlignment != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  const uint64_t size = obj->Size();
  // FILE_MAP_COPY alone asks for copy-on-write, which nothing here needs.
  if (offset >= size || bytes > size - offset || access == FILE_MAP_COPY ||
      (access & (FILE_MAP_READ | FILE_MAP_WRITE)) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (bytes == 0) bytes = size - offset;
  const int prot = (access & FILE_MAP_WRITE) ? PROT_READ | PROT_WRITE : PROT_READ;
  auto& t = Views();
  std::lock_guard<std::mutex> g(t.lock);
  for (auto& [address, view] : t.views) {
    if (view.mapping == obj && view.offset == offset && view.length == bytes && view.prot == prot) {
      ++view.views;
      return reinterpret_cast<LPVOID>(address);
    }
  }
  void* p = mmap(nullptr, bytes, prot, MAP_SHARED, obj->mapFd, kNamedHeaderSize + static_cast<off_t>(offset));
  if (p == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  t.views[reinterpret_cast<uintptr_t>(p)] = View{std::move(obj), bytes, offset, prot, 1};
  return p;
}

BOOL UnmapViewOfFile(LPCVOID baseAddress) {
  View view;
  {
    auto& t = Views();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.views.find(reinterpret_cast<uintptr_t>(baseAddress));
    if (it == t.views.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    if (--it->second.views > 0) return TRUE;
    view = std::move(it->second);
    t.views.erase(it);
  }
  munmap(const_cast<void*>(baseAddress), view.length);
  return TRUE;  // the mapping may close here, outside the table lock
}
