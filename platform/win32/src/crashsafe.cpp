// Crash-handler calls over raw system calls: no allocation, no lock, no
// stdio. The forked reporter is started by the fork system call itself, so
// no fork handler of the runtime runs in the crashed process.
#include <dirent.h>
#include <fcntl.h>
#include <link.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <unistd.h>
#include <win32/crashsafe.h>
#include <win32/test/crashsafe.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "fsmap.h"

extern char** environ;

namespace win32::crashsafe {
namespace {

// Found ahead of time by PrepareLocalTime, because localtime_r may take locks. LocalTime only adds
// it, so a later change of daylight saving is not seen until PrepareLocalTime runs again.
long g_utcOffsetSeconds = 0;
std::atomic<uint64_t> g_pausesBegun{0};  // for tests: a thread waiting in the crash path
// An atomic built on a lock could deadlock if the signal interrupted the thread holding that lock.
static_assert(std::atomic<uint64_t>::is_always_lock_free, "counted in signal handlers");
char g_exePath[MAX_PATH];  // the program's Windows path, for its module entry

void CopyText(char* out, size_t size, const char* text) {
  // Cuts the text to fit and always terminates it, so size must be at least 1.
  size_t n = 0;
  for (; text[n] && n + 1 < size; ++n) out[n] = text[n];
  out[n] = 0;
}

// "Z:" and the path with backslashes: how the layer names a file-system path.
void WindowsForm(const char* native, char* out, size_t size) {
  // Needs room for the drive, the colon and the terminator; with less, out is left untouched.
  // "/opt/app" becomes "Z:\opt\app".
  if (size < 3) return;
  out[0] = 'Z';
  out[1] = ':';
  size_t n = 2;
  for (size_t i = 0; native[i] && n + 1 < size; ++i) out[n++] = native[i] == '/' ? '\\' : native[i];
  out[n] = 0;
}

void RememberExePath() {
  char native[MAX_PATH];
  const ssize_t n = readlink("/proc/self/exe", native, sizeof native - 1);
  // readlink does not terminate its result, hence the byte kept free above; on failure the path
  // becomes empty.
  native[n > 0 ? n : 0] = 0;
  WindowsForm(native, g_exePath, sizeof g_exePath);
}

// Days since 1970-01-01 to a civil date.
void CivilFromDays(long days, int* year, int* month, int* day) {
  // Moves day 0 to 1 March of year 0, so the leap day falls at the end of each counted year. Day 0
  // becomes 719468: era 4, year 369 of the era, day 306 of that year, month index 10, which gives
  // 1 January 1970.
  days += 719468;
  // Division truncates toward zero, so negative days are shifted first to round down; doe then
  // stays within 0 to 146096.
  const long era = (days >= 0 ? days : days - 146096) / 146097;
  const long doe = days - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, so 10 and 11 are January and February and belong to the next
  // calendar year.
  const long mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(yoe + era * 400 + (*month <= 2 ? 1 : 0));
}

// Reads a file line by line through a fixed buffer.
class LineReader {
 public:
  explicit LineReader(const char* path) : m_fd(open(path, O_RDONLY | O_CLOEXEC)) {}
  ~LineReader() {
    if (m_fd >= 0) close(m_fd);
  }
  // The next line without its end, cut to the buffer; false at the end.
  bool Next(const char** line) {
    if (m_fd < 0) return false;
    for (;;) {
      // The returned line points into the buffer and holds only until the next call, which may
      // move or overwrite it.
      for (size_t i = m_start; i < m_end; ++i) {
        if (m_buffer[i] == '\n') {
          m_buffer[i] = 0;
          *line = m_buffer + m_start;
          m_start = i + 1;
          return true;
        }
      }
      if (m_start > 0) {
        // The unfinished line moves to the front, so the read below has space. A read of zero
        // bytes would look like the end of the file.
        memmove(m_buffer, m_buffer + m_start, m_end - m_start);
        m_end -= m_start;
        m_start = 0;
      } else if (m_end == sizeof m_buffer - 1) {
        m_buffer[m_end] = 0;  // an over-long line comes in pieces
        *line = m_buffer;
        m_end = 0;
        return true;
      }
      const ssize_t got = read(m_fd, m_buffer + m_end, sizeof m_buffer - 1 - m_end);
      if (got <= 0) {
        // A last line without a newline is still delivered; the following call then returns false.
        if (m_end == 0) return false;
        m_buffer[m_end] = 0;
        *line = m_buffer;
        m_end = 0;
        return true;
      }
      m_end += static_cast<size_t>(got);
    }
  }

 private:
  int m_fd;
  char m_buffer[1024];
  size_t m_start = 0, m_end = 0;
};

// Takes lower-case digits only and leaves the caller's pointer on the first other character:
// "7f00-" yields 0x7f00 and stops at the dash.
uintptr_t ParseHex(const char** p) {
  uintptr_t v = 0;
  for (;; ++*p) {
    const char c = **p;
    if (c >= '0' && c <= '9') v = v * 16 + static_cast<uintptr_t>(c - '0');
    else if (c >= 'a' && c <= 'f') v = v * 16 + static_cast<uintptr_t>(c - 'a' + 10);
    else return v;
  }
}

uint64_t ParseDecimal(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  uint64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) v = v * 10 + static_cast<uint64_t>(*p - '0');
  return v;
}

struct ModuleWalk {
  uintptr_t address;  // 0 lists all
  Module* out;
  int max;
  int count;
};

// Called by dl_iterate_phdr once per loaded object; a nonzero result ends the walk. The module
// spans from its lowest to its highest loaded segment, so an address in a gap between segments
// also counts as inside.
int OnModule(dl_phdr_info* info, size_t, void* data) {
  auto* walk = static_cast<ModuleWalk*>(data);
  uintptr_t low = UINTPTR_MAX, high = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (start < low) low = start;
    if (start + ph.p_memsz > high) high = start + ph.p_memsz;
  }
  if (high <= low) return 0;
  if (walk->address && !(low < walk->address && walk->address < high)) return 0;
  Module& m = walk->out[walk->count];
  m.base = low;
  m.size = high - low;
  if (info->dlpi_name && info->dlpi_name[0])
    WindowsForm(info->dlpi_name, m.path, sizeof m.path);
  else
    CopyText(m.path, sizeof m.path, g_exePath);  // the program itself has no name here
  ++walk->count;
  // A search stops at its first hit, a listing when out is full.
  return walk->address || walk->count >= walk->max ? 1 : 0;
}

}  // namespace

bool NativePath(const std::wstring& winPath, char* out, size_t size) {
  // Uses std::string and may allocate, so paths have to be converted before a crash, not in the
  // handler.
  std::string native;
  DWORD error = 0;
  if (!win32::detail::MapPath(winPath, &native, &error) || native.size() + 1 > size) return false;
  memcpy(out, native.c_str(), native.size() + 1);
  return true;
}

// To be called in normal running, before the crash functions are needed: it fills the offset and
// the program path that they only read.
void PrepareLocalTime() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  g_utcOffsetSeconds = local.tm_gmtoff;
  RememberExePath();
}

void LocalTime(SYSTEMTIME* out) {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  const long long seconds = static_cast<long long>(ts.tv_sec) + g_utcOffsetSeconds;
  // Rounds down for times before 1970 too: second -1 gives day -1 and a rest of 86399, which is
  // 23:59:59.
  const long days = static_cast<long>(seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400);
  const long rest = static_cast<long>(seconds - static_cast<long long>(days) * 86400);
  int year = 0, month = 0, day = 0;
  CivilFromDays(days, &year, &month, &day);
  out->wYear = static_cast<WORD>(year);
  out->wMonth = static_cast<WORD>(month);
  out->wDay = static_cast<WORD>(day);
  // The remainder can be as low as -6, and adding 11 keeps it positive: day 0 gives 4, Thursday
  // when Sunday is 0, and day -1 gives 3.
  out->wDayOfWeek = static_cast<WORD>((days % 7 + 11) % 7);  // 1970-01-01 was a Thursday
  out->wHour = static_cast<WORD>(rest / 3600);
  out->wMinute = static_cast<WORD>(rest / 60 % 60);
  out->wSecond = static_cast<WORD>(rest % 60);
  out->wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1000000);
}

DWORD CurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

int CreateFileAnew(const char* path) {
  // An existing file is emptied, but a link as the last part of the path makes the open fail. Only
  // the owner may read or write a new file.
  return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure as well, since retrying it could loop forever.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteMemory(int fd, uintptr_t from, size_t size) {
  // The kernel reports memory it cannot read as EFAULT instead of faulting;
  // the system call itself, so no checker of the runtime looks at the bytes.
  while (size > 0) {
    const long n = syscall(SYS_write, fd, from, size);
    if (n < 0 && errno == EINTR) continue;
    // When a range runs into unreadable memory, the bytes before it may already be in the file
    // although the result is false.
    if (n <= 0) return false;
    from += static_cast<uintptr_t>(n);
    size -= static_cast<size_t>(n);
  }
  return true;
}

void CloseFile(int fd) {
  if (fd >= 0) close(fd);
}

// Fills at most size bytes and adds no terminator, so text readers must keep one byte free. Only a
// failed open gives -1; a read error returns what came before it.
long ReadWholeFile(const char* path, char* buffer, size_t size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t total = 0;
  while (total < size) {
    const ssize_t n = read(fd, buffer + total, size - total);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  close(fd);
  return static_cast<long>(total);
}

bool ReplaceFile(const char* source, const char* target) { return rename(source, target) == 0; }

bool PathExists(const char* path) {
  struct stat st {};
  // lstat looks at the link itself, so a dangling link counts as existing.
  return lstat(path, &st) == 0;
}

bool AnyEntryStartingWith(const char* folder, const char* prefix) {
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const size_t prefixLength = strlen(prefix);
  alignas(8) char buffer[4096];
  bool found = false;
  // The raw call fills a stack buffer, where opendir would allocate. Entries vary in length, so
  // d_reclen leads to the next one.
  for (long n; !found && (n = syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0;) {
    for (long pos = 0; pos < n && !found;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + pos);
      found = strncmp(entry->d_name, prefix, prefixLength) == 0;
      pos += entry->d_reclen;
    }
  }
  close(fd);
  return found;
}

namespace {
// Below the open folder dirFd: removes name, descending into folders only
// (never through a link), at most depth levels deep.
void RemoveEntry(int dirFd, const char* name, int depth) {
  struct stat st {};
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlinkat(dirFd, name, 0);
    return;
  }
  // At depth 0 a folder is not opened, so the final unlinkat removes it only if it is empty. Each
  // open level holds a descriptor and a 2048-byte buffer: 32 levels take 64 KB of stack for
  // buffers alone.
  if (depth > 0) {
    // O_NOFOLLOW is needed despite the check above, because the name could become a link between
    // the two calls.
    const int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      alignas(8) char buffer[2048];
      // Entries are removed while listing; listing again from the start
      // until a pass removes nothing keeps the walk simple.
      for (bool again = true; again;) {
        again = false;
        lseek(fd, 0, SEEK_SET);
        for (long n; (n = syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0;) {
          for (long pos = 0; pos < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + pos);
            pos += entry->d_reclen;
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
            struct stat before {};
            if (fstatat(fd, entry->d_name, &before, AT_SYMLINK_NOFOLLOW) != 0) continue;
            RemoveEntry(fd, entry->d_name, depth - 1);
            struct stat after {};
            // Only a removal asks for another pass, so an entry that cannot be deleted does not
            // keep the loop running.
            if (fstatat(fd, entry->d_name, &after, AT_SYMLINK_NOFOLLOW) != 0) again = true;
          }
        }
      }
      close(fd);
    }
  }
  unlinkat(dirFd, name, AT_REMOVEDIR);
}
}  // namespace

void DeleteTreeNoFollow(const char* path) { RemoveEntry(AT_FDCWD, path, 32); }

bool FindModule(uintptr_t address, Module* out) {
  // Zero would make OnModule list modules instead of searching.
  if (!address) return false;
  ModuleWalk walk{address, out, 1, 0};
  dl_iterate_phdr(OnModule, &walk);
  return walk.count == 1;
}

int ListModules(Module* out, int max) {
  // OnModule writes an entry before it compares the count, so out must have room for at least one.
  if (max <= 0) return 0;
  ModuleWalk walk{0, out, max, 0};
  dl_iterate_phdr(OnModule, &walk);
  return walk.count;
}

bool StackRange(uintptr_t address, uintptr_t* low, uintptr_t* high) {
  LineReader maps("/proc/self/maps");
  const char* line = nullptr;
  uintptr_t guardEnd = 0;
  while (maps.Next(&line)) {
    const char* p = line;
    const uintptr_t start = ParseHex(&p);
    // Skips lines that do not start with an address range, such as the later pieces of an
    // over-long line.
    if (*p != '-') continue;
    ++p;
    const uintptr_t end = ParseHex(&p);
    const bool readable = p[0] == ' ' && p[1] == 'r';
    // Accepts the readable mapping around the address, or the one starting right where the guard
    // holding it ended. An address in a guard 7000-8000 yields the readable range that begins at
    // 8000.
    if (readable && ((start <= address && address < end) || (guardEnd && start == guardEnd))) {
      *low = start;
      *high = end;
      return true;
    }
    // An overflow lands in the unreadable guard below the stack.
    guardEnd = !readable && start <= address && address < end ? end : 0;
  }
  return false;
}

void ReadMemoryFacts(MemoryFacts* out) {
  *out = MemoryFacts{};
  const long page = sysconf(_SC_PAGESIZE);
  char statm[256];
  const long n = ReadWholeFile("/proc/self/statm", statm, sizeof statm - 1);
  if (n > 0) {
    statm[n] = 0;
    uint64_t fields[7] = {};
    const char* p = statm;
    for (int i = 0; i < 7 && *p; ++i) {
      fields[i] = ParseDecimal(p);
      while (*p && *p != ' ') ++p;
      while (*p == ' ') ++p;
    }
    // The statm fields count pages: 0 is the total size, 1 the resident part and 5 data plus
    // stack.
    out->workingSet = fields[1] * static_cast<uint64_t>(page);
    out->pagefileUsage = fields[5] * static_cast<uint64_t>(page);
    out->totalVirtual = 0x7FFFFFFF0000ull;  // the user half of a 47-bit address space
    const uint64_t used = fields[0] * static_cast<uint64_t>(page);
    out->availVirtual = used < out->totalVirtual ? out->totalVirtual - used : 0;
  }
  LineReader meminfo("/proc/meminfo");
  const char* line = nullptr;
  while (meminfo.Next(&line)) {
    // The file gives kilobytes, hence the factor 1024.
    if (strncmp(line, "MemTotal:", 9) == 0) out->totalPhys = ParseDecimal(line + 9) * 1024;
    if (strncmp(line, "MemAvailable:", 13) == 0) out->availPhys = ParseDecimal(line + 13) * 1024;
  }
  // Guards against dividing by zero and against an unsigned wrap. A total of 16 GB with 4 GB
  // available gives a load of 75.
  if (out->totalPhys > 0 && out->availPhys <= out->totalPhys)
    out->memoryLoad = static_cast<DWORD>((out->totalPhys - out->availPhys) * 100 / out->totalPhys);
}

long StartProcess(char* const argv[]) {
  // With SIGCHLD as the only flag the child gets its own copy of memory, as after a fork. The
  // parent receives the child's id, or -1 on failure.
  const long pid = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
  if (pid == 0) {
    // A fresh process image: nothing of the crashed one runs here.
    sigset_t none;
    sigemptyset(&none);
    // The signal mask survives execve, so signals blocked in a crash handler would stay blocked in
    // the reporter.
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof(long));
    // No search through PATH takes place, so argv[0] must be a path to the program. If the start
    // fails, the child leaves with 127 and must not return into the caller's code.
    execve(argv[0], argv, environ);
    _exit(127);
  }
  return pid;
}

void PauseMilliseconds(int ms) {
  g_pausesBegun.fetch_add(1, std::memory_order_relaxed);  // lock-free: safe in a signal handler
  struct timespec ts {ms / 1000, static_cast<long>(ms % 1000) * 1000000};
  // An interrupted nanosleep stores the remaining time in ts, so the next round sleeps only for
  // the rest.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Skips exit handlers and stdio flushing, which could touch damaged state.
void EndProcess(int code) { _exit(code); }

}  // namespace win32::crashsafe

namespace win32test {
uint64_t CrashSafePausesBegun() { return win32::crashsafe::g_pausesBegun.load(); }
}  // namespace win32test

BOOL GetUserNameA(LPSTR buffer, LPDWORD size) {
  if (!buffer || !size) return FALSE;
  struct passwd entry {};
  struct passwd* found = nullptr;
  char scratch[4096];
  // The found name points into scratch, so it has to be copied before this function returns.
  if (getpwuid_r(geteuid(), &entry, scratch, sizeof scratch, &found) != 0 || !found) return FALSE;
  const size_t length = strlen(found->pw_name);
  // The size counts the terminator, both in the comparison and when the needed length is reported
  // back.
  if (length + 1 > *size) {
    *size = static_cast<DWORD>(length + 1);
    return FALSE;
  }
  memcpy(buffer, found->pw_name, length + 1);
  *size = static_cast<DWORD>(length + 1);
  return TRUE;
}

BOOL GetComputerNameA(LPSTR buffer, LPDWORD size) {
  if (!buffer || !size) return FALSE;
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return FALSE;
  // Keeps the part before the first dot, at most 15 characters: "build-01.example" becomes
  // "BUILD-01". On success the reported size is 8, without the terminator, unlike in GetUserNameA.
  size_t length = 0;
  while (host[length] && host[length] != '.' && length < 15) ++length;
  if (length + 1 > *size) {
    *size = static_cast<DWORD>(length + 1);
    return FALSE;
  }
  for (size_t i = 0; i < length; ++i) buffer[i] = static_cast<char>(toupper(static_cast<unsigned char>(host[i])));
  buffer[length] = 0;
  *size = static_cast<DWORD>(length);
  return TRUE;
}

UINT GetDriveTypeA(LPCSTR) { return DRIVE_FIXED; }

BOOL IsWow64Process(HANDLE, BOOL* wow64) {
  if (!wow64) return FALSE;
  *wow64 = FALSE;
  return TRUE;
}
