#include "common/xlog/XLog.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string_view>
#include <vector>

#include "common/commonfun/StrConvert.h"
#include "common/xlog/LogFileName.h"
#include "common/task/ThreadStarter.h"

namespace XLog {
namespace {

// Bytes of one batch gathered before they go to the file in one write.
constexpr size_t kPendingLimit = 64 * 1024;
// Memory that written entries of one channel may hold for its thread to
// fill again: room for about two thousand lines, so that a thread logging
// in bursts refills its lines instead of allocating new ones.
constexpr size_t kSpareBytes = 1 << 20;

size_t EntryBytes(const LogFile::Entry& entry) {
  return sizeof(entry) + entry.line.capacity();
}

bool IsAscii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// line: UTF-8. Every ANSI code page keeps ASCII as it is, the time stamp
// that begins the line among it.
void AppendAnsi(std::string& out, const std::string& line) {
  if (IsAscii(line))
    out += line;
  else
    out += WideToAnsi(MultiByteToWide(line.c_str(), -1, CP_UTF8));
}

using Clock = std::chrono::steady_clock;
// After its last entry the writer keeps looking for new ones every kNap for
// kStayAwake before it blocks on the wake event. Real time on purpose: waits
// through the platform follow the test clock.
constexpr auto kNap = std::chrono::milliseconds(1);
constexpr auto kStayAwake = std::chrono::milliseconds(50);
// A batch this large means lines are coming fast: look again without a nap.
constexpr size_t kBusyBatch = 64;

}  // namespace

struct LogFile::Channel {
  CheckedMutex lock;
  std::list<Entry> queued;  // guarded by lock
  std::list<Entry> spare;   // written entries for the owner to fill again; guarded by lock
  size_t spareBytes = 0;    // guarded by lock
  uint64_t pushed = 0;      // entries ever queued; guarded by lock
  bool ownerGone = false;   // guarded by lock

  // The writer's own, on other cache lines than the owner's.
  alignas(64) std::list<Entry> batch;  // taken, not written yet
  std::list<Entry> written;            // to go back to spare
  uint64_t writtenNow = 0;             // this pass
  uint64_t done = 0;                   // entries written or dropped; guarded by m_doneMutex
};

// ---- LogFile ----

LogFile::LogFile(LogConfig config) : m_config(std::move(config)) {
  m_shared = std::make_shared<Channel>();
  m_channels.push_back(m_shared);
  m_wakeEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  CleanOldFiles();
  m_running.exchange(true);
  m_thread = std::make_shared<std::thread>(StartThread(L"log writer", [this] { ThreadProc(); }));
}

LogFile::~LogFile() {
  StopAndJoin();
  CloseFile();  // the writer has ended, or is this thread past its loop
  m_channels.clear();
  m_shared.reset();
  CloseHandle(m_wakeEvent);
}

void LogFile::StopAndJoin() {
  m_running.exchange(false);
  SetEvent(m_wakeEvent);
  Poke();
  bool joined = false;
  if (m_thread && m_thread->joinable()) {
    // The writer's own last reference may end the logger on its way out.
    if (m_thread->get_id() == std::this_thread::get_id()) {
      m_thread->detach();
    } else {
      m_thread->join();
      joined = true;
    }
  }
  {
    std::lock_guard<CheckedMutex> g(m_doneMutex);
    m_stopped = true;
  }
  m_doneCv.notify_all();
  std::list<Entry> lost;
  {
    std::lock_guard<CheckedMutex> all(m_channelsMutex);
    for (auto& c : m_channels) {
      std::lock_guard<CheckedMutex> g(c->lock);
      lost.splice(lost.end(), c->queued);
      lost.splice(lost.end(), c->spare);
      c->spareBytes = 0;
    }
  }
  // Without a writer the file is this thread's now.
  if (joined) CloseFile();
}

LogFile::Channel* LogFile::Attach() {
  auto channel = std::make_shared<Channel>();
  std::lock_guard<CheckedMutex> all(m_channelsMutex);
  m_channels.push_back(channel);
  return channel.get();
}

void LogFile::Detach(Channel& channel) {
  std::list<Entry> spare;
  {
    std::lock_guard<CheckedMutex> g(channel.lock);
    channel.ownerGone = true;
    spare.swap(channel.spare);
    channel.spareBytes = 0;
  }
  // freed here, by the thread that made them
}

void LogFile::Push(int level, Channel* channel, std::list<Entry>&& node, std::list<Entry>& next) {
  if (node.empty()) return;
  if (level < m_config.minLevel || !m_running.load(std::memory_order_relaxed)) {
    if (next.empty()) next.splice(next.end(), node);
    return;
  }
  Channel& c = channel ? *channel : *m_shared;
  node.front().queuedAt = Clock::now().time_since_epoch().count();
  bool wake = false;
  {
    std::lock_guard<CheckedMutex> g(c.lock);
    c.pushed += node.size();
    c.queued.splice(c.queued.end(), node);
    if (next.empty() && !c.spare.empty()) {
      c.spareBytes -= EntryBytes(c.spare.front());
      next.splice(next.end(), c.spare, c.spare.begin());
    }
    // Read under the lock the writer takes after declaring itself asleep:
    // either it finds this entry or this statement finds it asleep.
    wake = m_writerAsleep.load(std::memory_order_relaxed);
  }
  // Waking a blocked thread costs microseconds, more than the statement
  // itself; a writer that is still awake takes the entry on its next look.
  if (wake && m_writerAsleep.exchange(false)) SetEvent(m_wakeEvent);
}

void LogFile::Flush() {
  std::vector<std::pair<std::shared_ptr<Channel>, uint64_t>> targets;
  {
    std::lock_guard<CheckedMutex> all(m_channelsMutex);
    for (auto& c : m_channels) {
      std::lock_guard<CheckedMutex> g(c->lock);
      if (c->pushed > 0) targets.emplace_back(c, c->pushed);
    }
  }
  auto finished = [&] {
    m_doneMutex.AssertHeld();
    if (m_stopped) return true;
    for (auto& [channel, target] : targets)
      if (channel->done < target) return false;
    return true;
  };
  std::unique_lock<CheckedMutex> lk(m_doneMutex);
  if (finished()) return;
  m_poked = true;  // an awake writer looks at once instead of after its nap
  m_napCv.notify_one();
  m_doneCv.wait(lk, finished);
}

void LogFile::MarkDone(const std::vector<Channel*>& sources) {
  {
    std::lock_guard<CheckedMutex> g(m_doneMutex);
    for (Channel* c : sources) c->done += std::exchange(c->writtenNow, 0);
  }
  m_doneCv.notify_all();
}

// Takes every channel's queued entries into its batch and lists the channels
// whose batch holds some; hands written entries back to their channel's
// spares while they fit in kSpareBytes. cut: the steady clock before the
// first channel was looked at. An entry queued later may have missed an
// earlier channel's look while its own was taken, so only entries up to the
// cut are written this pass: a line never goes out before one that was
// queued before it on another thread. With sleepWhenEmpty the writer
// declares itself asleep first and resets the event, so an entry queued
// after its look signals it, and an idle logger keeps no memory for lines.
// Channels whose thread has ended go once they are empty. Returns whether
// the writer is asleep.
bool LogFile::TakeAll(std::vector<Channel*>& sources, bool sleepWhenEmpty, int64_t& cut) {
  sources.clear();
  if (sleepWhenEmpty) {
    ResetEvent(m_wakeEvent);
    m_writerAsleep.store(true);
  }
  cut = Clock::now().time_since_epoch().count();
  std::list<Entry> freed;  // let go of outside the locks
  {
    std::lock_guard<CheckedMutex> all(m_channelsMutex);
    for (auto it = m_channels.begin(); it != m_channels.end();) {
      Channel& c = **it;
      bool gone = false;
      {
        std::lock_guard<CheckedMutex> g(c.lock);
        c.batch.splice(c.batch.end(), c.queued);
        if (sleepWhenEmpty || c.ownerGone) {
          freed.splice(freed.end(), c.spare);
          c.spareBytes = 0;
        } else {
          // As many as fit; the owner may still be using last round's.
          auto end = c.written.begin();
          while (end != c.written.end() && c.spareBytes + EntryBytes(*end) <= kSpareBytes)
            c.spareBytes += EntryBytes(*end++);
          c.spare.splice(c.spare.end(), c.written, c.written.begin(), end);
        }
        freed.splice(freed.end(), c.written);
        gone = c.ownerGone && c.batch.empty() && &c != m_shared.get();
      }
      if (!c.batch.empty()) sources.push_back(&c);
      it = gone ? m_channels.erase(it) : it + 1;
    }
  }
  freed.clear();
  if (!sleepWhenEmpty) return false;
  if (sources.empty()) return true;
  m_writerAsleep.store(false);
  return false;
}

void LogFile::Nap() {
  std::unique_lock<CheckedMutex> lk(m_doneMutex);
  m_napCv.wait_for(lk, kNap, [this] { return m_poked; });
  m_poked = false;
}

void LogFile::Poke() {
  {
    std::lock_guard<CheckedMutex> g(m_doneMutex);
    m_poked = true;
  }
  m_napCv.notify_one();
}

void LogFile::ThreadProc() {
  int wakes = 0;
  bool asleep = false;
  size_t lastBatch = 0;
  Clock::time_point lastEntry = Clock::now();
  std::vector<Channel*> sources;
  while (m_running.load()) {
    if (asleep)
      WaitForSingleObject(m_wakeEvent, INFINITE);
    else if (lastBatch < kBusyBatch)
      Nap();
    try {
      int64_t cut = 0;
      asleep = TakeAll(sources, Clock::now() - lastEntry >= kStayAwake, cut);
      lastBatch = 0;
      if (sources.empty()) continue;
      lastEntry = Clock::now();
      bool stopped = false;
      lastBatch = WriteBatch(sources, cut, stopped);
      WritePending();
      if (stopped) return;
      // Only passes that wrote entries count, so a nap that found nothing
      // does not bring the clean-up closer.
      if (lastBatch > 0 && ++wakes > 500) {
        CleanOldFiles();
        wakes = 0;
      }
    } catch (...) {
      // a failing pass must not end the writer
    }
    MarkDone(sources);
  }
}

// Writes the entries queued up to the cut, those of different threads in
// the order they were queued; each is counted done before it is written, so
// one that fails is not tried again. Returns how many; stopped when the
// writer was stopped before they were through.
size_t LogFile::WriteBatch(const std::vector<Channel*>& sources, int64_t cut, bool& stopped) {
  size_t count = 0;
  for (;;) {
    Channel* next = nullptr;
    for (Channel* c : sources) {
      if (c->batch.empty() || c->batch.front().queuedAt > cut) continue;
      if (!next || c->batch.front().queuedAt < next->batch.front().queuedAt) next = c;
    }
    if (!next) return count;
    if (!m_running.load()) {
      stopped = true;
      return count;
    }
    next->written.splice(next->written.end(), next->batch, next->batch.begin());
    ++next->writtenNow;
    ++count;
    WriteEntry(next->written.back().line);
  }
}

// Lines of a batch are gathered and written together. The size test after
// each line counts what is gathered, so a file is closed after the same line
// as if every line had been written at once; with a sink every line is
// written before the sink hears of it.
void LogFile::WriteEntry(const std::string& line) {
  if (m_file == INVALID_HANDLE_VALUE && !OpenNewFile()) return;
  if (m_config.formatter || m_config.sink) {
    std::string ansi;
    AppendAnsi(ansi, line);
    std::string text = m_config.formatter ? m_config.formatter(ansi) : ansi;
    m_pending += text;
    m_pending += "\r\n";
    if (m_config.sink) {
      WritePending();
      m_config.sink(ansi + "\r\n");
    }
  } else {
    AppendAnsi(m_pending, line);
    m_pending += "\r\n";
  }
  if (m_pending.size() >= kPendingLimit) WritePending();
  if (IsFull()) OpenNewFile();
}

void LogFile::WritePending() {
  if (m_pending.empty() || m_file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(m_file, m_pending.data(), static_cast<DWORD>(m_pending.size()), &written, nullptr);
  m_pending.clear();
  ReadSize();
}

void LogFile::ReadSize() {
  DWORD high = 0;
  const DWORD low = GetFileSize(m_file, &high);
  m_sizeKnown = !(low == INVALID_FILE_SIZE && GetLastError() != 0);
  m_size = m_sizeKnown ? (static_cast<uint64_t>(high) << 32 | low) : 0;
}

bool LogFile::IsFull() {
  if (m_file == INVALID_HANDLE_VALUE || !m_sizeKnown) return false;
  const uint64_t size = m_size + m_pending.size();
  return (size >> 32) != 0 || static_cast<DWORD>(size) >= (static_cast<DWORD>(m_config.maxFileSizeMB) << 20);
}

bool LogFile::OpenNewFile() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  char name[256];
  snprintf(name, sizeof(name), "%s_%04d%02d%02d(%02d%02d%02d).log", m_config.name.c_str(), st.wYear, st.wMonth, st.wDay,
           st.wHour, st.wMinute, st.wSecond / 5 * 5);
  CloseFile();
  OpenForAppend(WideToAnsi(m_config.dir) + name);
  return m_file != INVALID_HANDLE_VALUE;
}

void LogFile::OpenForAppend(const std::string& path) {
  // Append-only: every write lands at the file's end, so another process
  // writing the same file (its name is the same within five seconds) loses
  // no line to ours.
  m_file = CreateFileA(path.c_str(), GENERIC_READ | FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (m_file == INVALID_HANDLE_VALUE) return;
  ReadSize();
}

void LogFile::CloseFile() {
  if (m_file == INVALID_HANDLE_VALUE) return;
  WritePending();
  CloseHandle(m_file);
  m_file = INVALID_HANDLE_VALUE;
}

bool IsLogFileName(std::string_view fileName, std::string_view loggerName) {
  // <logger> _ 8 digits ( 6 digits ) any character "log"
  constexpr std::string_view kShape = "_dddddddd(dddddd)?log";
  if (fileName.size() != loggerName.size() + kShape.size() || fileName.substr(0, loggerName.size()) != loggerName)
    return false;
  const std::string_view rest = fileName.substr(loggerName.size());
  for (size_t i = 0; i < kShape.size(); ++i) {
    const char c = rest[i];
    switch (kShape[i]) {
      case 'd':
        if (c < '0' || c > '9') return false;
        break;
      case '?':
        if (c == '\n' || c == '\r') return false;  // ECMAScript's dot matches no line end
        break;
      default:
        if (c != kShape[i]) return false;
    }
  }
  return true;
}

void LogFile::CleanOldFiles() {
  const std::string dir = WideToAnsi(m_config.dir);
  std::vector<std::string> names;
  WIN32_FIND_DATAA fd;
  HANDLE find = FindFirstFileA((dir + "*").c_str(), &fd);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      const std::string fileName = fd.cFileName;
      if (IsLogFileName(fileName, m_config.name)) names.push_back(fileName);
    } while (FindNextFileA(find, &fd));
    FindClose(find);
  }

  std::sort(names.begin(), names.end());
  const size_t keepAtMost = static_cast<size_t>(std::max(m_config.maxFileCount, 1)) - 1;
  if (names.size() > keepAtMost) {
    const size_t drop = names.size() - keepAtMost;
    for (size_t i = 0; i < drop; ++i) DeleteFileA((dir + names[i]).c_str());
    names.erase(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(drop));
  }

  if (m_config.noReopen || names.empty()) return;
  CloseFile();
  OpenForAppend(dir + names.back());
  if (IsFull()) CloseFile();
}

// ---- LogManager ----

LogManager& LogManager::Instance() {
  // Never destroyed: other threads may still log while the process runs its
  // exit handlers. The loggers end at exit, where a static manager would.
  static LogManager* const instance = new LogManager;
  struct EndAtExit {
    ~EndAtExit() { instance->Clear(); }
  };
  static EndAtExit endAtExit;
  return *instance;
}

void LogManager::AddLogger(LogConfig config) {
  if (config.name.empty() || config.dir.empty()) return;
  std::string ansiDir = WideToAnsi(config.dir);
  if (ansiDir.empty() || (ansiDir.back() != '\\' && ansiDir.back() != '/')) {
    config.dir += L'\\';
    ansiDir = WideToAnsi(config.dir);
  }

  char path[512];
  snprintf(path, sizeof(path), "%s", ansiDir.c_str());
  auto createLevel = [](const char* folder) {
    return CreateDirectoryA(folder, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
  };
  const size_t len = strlen(path);
  size_t start = 0;
  if (len >= 2 && path[0] == '\\' && path[1] == '\\') {
    // UNC path: the server is no folder to create.
    const char* afterServer = strchr(path + 2, '\\');
    start = afterServer ? static_cast<size_t>(afterServer - path) + 1 : len;
  }
  for (size_t i = start; i < len; ++i) {
    if (path[i] != '\\' || i == 0 || path[i - 1] == ':') continue;
    path[i] = '\0';
    const bool ok = createLevel(path);
    path[i] = '\\';
    if (!ok) return;
  }
  if (len > 0 && path[len - 1] == '/') {
    path[len - 1] = '\0';
    if (len >= 2 && path[len - 2] != ':' && !createLevel(path)) return;
  }

  if (Find(config.name)) return;
  // Made outside the lock: a logger's start-up may log.
  auto logger = std::make_shared<LogFile>(config);
  std::unique_lock<std::shared_mutex> g(m_lock);
  // The first of two racing registrations stays; the other logger ends
  // after the lock is given back.
  if (m_loggers.try_emplace(config.name, logger).second) m_generation.fetch_add(1, std::memory_order_release);
}

void LogManager::Clear() {
  std::map<std::string, std::shared_ptr<LogFile>> loggers;
  {
    std::unique_lock<std::shared_mutex> g(m_lock);
    loggers.swap(m_loggers);
    m_generation.fetch_add(1, std::memory_order_release);
  }
  // Outside the lock: a writer that ends may still log. Threads that logged
  // hold a logger until their next statement or their end; it stops now.
  for (auto& item : loggers) item.second->StopAndJoin();
  loggers.clear();
}

void LogManager::Flush() {
  std::vector<std::shared_ptr<LogFile>> loggers;
  {
    std::unique_lock<std::shared_mutex> g(m_lock);
    for (auto& item : m_loggers) loggers.push_back(item.second);
  }
  for (auto& logger : loggers) logger->Flush();
}

std::shared_ptr<LogFile> LogManager::Find(const std::string& name) const {
  std::shared_lock<std::shared_mutex> g(m_lock);
  auto it = m_loggers.find(name);
  return it == m_loggers.end() ? nullptr : it->second;
}

// ---- What a thread keeps of its loggers ----
//
// A statement takes no lock and touches no counter that other threads touch:
// each thread counts a logger once, when it first logs to it, and keeps it
// with a channel of its own until the registry's generation changes.

namespace {

// A logger and the calling thread's channel into it, let go of together.
class Held {
 public:
  Held() = default;
  explicit Held(std::shared_ptr<LogFile> file)
      : m_file(std::move(file)), m_channel(m_file ? m_file->Attach() : nullptr) {}
  Held(Held&& other) noexcept
      : m_file(std::move(other.m_file)), m_channel(std::exchange(other.m_channel, nullptr)) {}
  Held& operator=(Held&& other) noexcept {
    if (this != &other) {
      Release();
      m_file = std::move(other.m_file);
      m_channel = std::exchange(other.m_channel, nullptr);
    }
    return *this;
  }
  ~Held() { Release(); }
  LogFile* File() const { return m_file.get(); }
  LogFile::Channel* Channel() const { return m_channel; }

 private:
  void Release() {
    if (m_channel) m_file->Detach(*m_channel);
    m_channel = nullptr;
    m_file.reset();
  }
  std::shared_ptr<LogFile> m_file;
  LogFile::Channel* m_channel = nullptr;
};

}  // namespace

struct ThreadLogger {
  std::string name;
  uint64_t generation = 0;
  Held held;
  std::list<LogFile::Entry> next;  // a node for the thread's next line
};

namespace {

// Logger names a thread keeps; statements to further names look their
// logger up each time.
constexpr size_t kThreadLoggers = 8;
// Room a thread keeps for building messages.
constexpr size_t kThreadBufferChars = 16 * 1024;

struct ThreadLoggers {
  std::list<ThreadLogger> items;  // stay in place for the statements that use them
  int open = 0;                   // statements being built on this thread
  // Loggers replaced while a statement that uses them was open.
  std::vector<Held> replaced;
  std::wstring message;  // the message of the statement being built
  bool messageBusy = false;
  ~ThreadLoggers();
};

// Statements made while the thread ends (in exit handlers, say) find the
// thread's loggers gone and look up the registry instead.
thread_local bool t_loggersGone = false;
thread_local ThreadLoggers t_loggers;

ThreadLoggers::~ThreadLoggers() { t_loggersGone = true; }

// The calling thread's entry for the logger name, brought up to date with
// the registry; null when the thread keeps none.
ThreadLogger* ThreadLoggerFor(const std::string& name) {
  if (t_loggersGone) return nullptr;
  ThreadLoggers& all = t_loggers;
  LogManager& manager = LogManager::Instance();
  // Read before the lookup: a change in between makes the next statement
  // look again.
  const uint64_t generation = manager.Generation();
  ThreadLogger* entry = nullptr;
  for (ThreadLogger& t : all.items) {
    if (t.name == name) {
      entry = &t;
      break;
    }
  }
  if (entry && entry->generation == generation) return entry;
  if (!entry) {
    if (all.items.size() >= kThreadLoggers) return nullptr;
    entry = &all.items.emplace_back();
    entry->name = name;
  }
  Held fresh(manager.Find(name));
  if (all.open > 0) all.replaced.push_back(std::move(entry->held));
  entry->held = std::move(fresh);
  entry->generation = generation;
  return entry;
}

}  // namespace

// ---- LogStream ----
//
// Statements are made on every thread, so the caller's side avoids printf
// and round trips through the code-page functions where the result is known
// to be the same: plain ASCII goes into the line byte by byte, and wide text
// made of valid code points without NUL comes back from UTF-8 unchanged.

namespace {

// Byte by byte into the string itself: append() from another character type
// would build a temporary wide string first.
void AppendWidened(std::wstring& out, std::string_view ascii) {
  const size_t at = out.size();
  out.resize(at + ascii.size());
  wchar_t* to = out.data() + at;
  for (unsigned char c : ascii) *to++ = static_cast<wchar_t>(c);
}
void AppendWidened(std::wstring& out, std::wstring_view wide) { out.append(wide); }

char* PutDigits(char* p, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return p + width;
}

// The date and second of a thread's last time stamp, "[%04d-%02d-%02d
// %02d:%02d:%02d.": a thread logging many lines a second formats them once.
struct StampSecond {
  uint64_t fields = ~uint64_t{0};  // the SYSTEMTIME fields it was made from
  char text[24];
};
constexpr size_t kStampSecondLength = 21;
thread_local StampSecond t_stampSecond;

// "[%04d-%02d-%02d %02d:%02d:%02d.%03d]" at out; returns its length.
size_t FormatTimeStamp(const SYSTEMTIME& st, char* out, size_t room) {
  if (st.wYear > 9999 || st.wMonth > 99 || st.wDay > 99 || st.wHour > 99 || st.wMinute > 99 || st.wSecond > 99 ||
      st.wMilliseconds > 999) {
    const int n = snprintf(out, room, "[%04d-%02d-%02d %02d:%02d:%02d.%03d]", st.wYear, st.wMonth, st.wDay, st.wHour,
                           st.wMinute, st.wSecond, st.wMilliseconds);
    return n < 0 ? 0 : std::min(static_cast<size_t>(n), room - 1);
  }
  const uint64_t fields = uint64_t{st.wYear} << 40 | uint64_t{st.wMonth} << 32 | uint64_t{st.wDay} << 24 |
                          uint64_t{st.wHour} << 16 | uint64_t{st.wMinute} << 8 | st.wSecond;
  StampSecond& second = t_stampSecond;
  if (second.fields != fields) {
    char* p = second.text;
    *p++ = '[';
    p = PutDigits(p, st.wYear, 4);
    *p++ = '-';
    p = PutDigits(p, st.wMonth, 2);
    *p++ = '-';
    p = PutDigits(p, st.wDay, 2);
    *p++ = ' ';
    p = PutDigits(p, st.wHour, 2);
    *p++ = ':';
    p = PutDigits(p, st.wMinute, 2);
    *p++ = ':';
    p = PutDigits(p, st.wSecond, 2);
    *p++ = '.';
    second.fields = fields;
  }
  memcpy(out, second.text, kStampSecondLength);
  char* p = PutDigits(out + kStampSecondLength, st.wMilliseconds, 3);
  *p++ = ']';
  return static_cast<size_t>(p - out);
}

// Room for the time stamp, the prefix (cut at 511 bytes, as a 512-byte
// buffer would cut it) and the level.
constexpr size_t kStampRoom = 48;
constexpr size_t kPrefixRoom = 512;
constexpr size_t kHeadRoom = kStampRoom + kPrefixRoom + 16;

// "[%s:%ld (%ld) " at out; returns its length.
size_t FormatPrefix(char* out, const char* base, long line, long threadId) {
  const size_t baseLength = strlen(base);
  if (baseLength + 64 < kPrefixRoom) {
    // Short of the cut: no test per piece.
    char* p = out;
    *p++ = '[';
    memcpy(p, base, baseLength);
    p += baseLength;
    *p++ = ':';
    p = std::to_chars(p, p + 24, line).ptr;
    *p++ = ' ';
    *p++ = '(';
    p = std::to_chars(p, p + 24, threadId).ptr;
    *p++ = ')';
    *p++ = ' ';
    return static_cast<size_t>(p - out);
  }
  size_t n = 0;
  auto put = [&](std::string_view text) {
    const size_t room = kPrefixRoom - 1 - n;
    const size_t take = std::min(room, text.size());
    memcpy(out + n, text.data(), take);
    n += take;
  };
  auto putNumber = [&](long value) {
    char digits[24];
    put(std::string_view(digits, static_cast<size_t>(std::to_chars(digits, digits + 24, value).ptr - digits)));
  };
  put("[");
  put(base);
  put(":");
  putNumber(line);
  put(" (");
  putNumber(threadId);
  put(") ");
  return n;
}

std::string_view LevelText(int level) {
  switch (level) {
    case LV_DEBUG:
      return "LV_DEBUG] ";
    case LV_INFO:
      return "LV_INFO] ";
    case LV_WAR:
      return "LV_WAR] ";
    case LV_ERR:
      return "LV_ERR] ";
    default:
      return "LV_DEFAULT] ";
  }
}

// Constant data, never destroyed: a thread may still log while the process
// runs its exit handlers.
constexpr std::wstring_view kPlaceholders[] = {L"{0}",  L"{1}",  L"{2}",  L"{3}",  L"{4}",  L"{5}",  L"{6}",
                                               L"{7}",  L"{8}",  L"{9}",  L"{10}", L"{11}", L"{12}", L"{13}",
                                               L"{14}", L"{15}", L"{16}", L"{17}", L"{18}", L"{19}", L"{20}"};

std::wstring_view Placeholder(int counter, std::wstring& scratch) {
  if (counter >= 0 && counter <= 20) return kPlaceholders[counter];
  scratch = L"{" + std::to_wstring(counter) + L"}";
  return scratch;
}

// format.find(placeholder, from), without the library's calls for the few
// characters of a format.
size_t FindPlaceholder(std::wstring_view format, size_t from, std::wstring_view placeholder) {
  const size_t n = placeholder.size();
  if (from > format.size() || n > format.size()) return std::wstring_view::npos;
  for (size_t i = from; i + n <= format.size(); ++i) {
    if (format[i] != placeholder[0]) continue;
    size_t k = 1;
    while (k < n && format[i + k] == placeholder[k]) ++k;
    if (k == n) return i;
  }
  return std::wstring_view::npos;
}

}  // namespace

// The statement is a temporary: sourcePath lives until it ends.
LogStream::LogStream(const char* sourcePath, long line, long threadId)
    : m_source(sourcePath), m_sourceLine(line), m_threadId(threadId) {
  GetLocalTime(&m_time);
}

size_t LogStream::Length(const wchar_t* text, size_t room) { return wcsnlen(text, room); }

// The head of the line: time stamp, prefix and level.
void LogStream::BeginLine() {
  const char* base = m_source ? strrchr(m_source, '\\') : nullptr;
  base = base ? base + 1 : (m_source ? m_source : "");
  char head[kHeadRoom];
  size_t n = FormatTimeStamp(m_time, head, kStampRoom);
  n += FormatPrefix(head + n, base, m_sourceLine, m_threadId);
  const std::string_view level = LevelText(m_level);
  memcpy(head + n, level.data(), level.size());
  n += level.size();
  m_line = &m_node.front().line;
  // Sized ahead, so that the message is written without a test per piece;
  // cut to its length when the statement ends.
  const size_t room = n + m_format.size() + 64;
  if (m_line->size() < room) m_line->resize(room);
  memcpy(m_line->data(), head, n);
  m_length = m_headLength = n;
  m_cut = false;
  m_wide = false;
}

// Moves the message so far from the line into a wide buffer.
void LogStream::GoWide() {
  if (!m_ownsThreadBuffer && !t_loggersGone) {
    ThreadLoggers& all = t_loggers;
    if (!all.messageBusy) {
      all.messageBusy = true;
      m_ownsThreadBuffer = true;
      m_message = &all.message;
    }
  }
  std::wstring& message = *m_message;
  message.clear();
  message.reserve(m_format.size() + 64);
  AppendWidened(message, std::string_view(m_line->data() + m_headLength, m_length - m_headLength));
  m_length = m_headLength;
  m_wide = true;
}

template <class Text>
void LogStream::Append(Text value) {
  if (!m_line || m_cut || value.empty()) return;
  if (m_wide) {
    AppendWidened(*m_message, value);
    return;
  }
  using Unit = std::make_unsigned_t<typename Text::value_type>;
  std::string& line = *m_line;
  const size_t n = value.size();
  if (line.size() - m_length < n) line.resize(std::max(m_length + n, 2 * line.size()));
  char* to = line.data() + m_length;
  // Loops without an early exit, which the compiler runs several
  // characters at a time: the common case is plain ASCII without NUL.
  uint32_t any = 0, least = ~0u;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t u = static_cast<Unit>(value[i]);
    any |= u;
    least = std::min(least, u);
  }
  if (any < 0x80 && least != 0) {
    for (size_t i = 0; i < n; ++i) to[i] = static_cast<char>(value[i]);
    m_length += n;
    return;
  }
  size_t i = 0;
  for (; i < n; ++i) {
    const auto u = static_cast<Unit>(value[i]);
    if (u >= 0x80) break;
    if (u == 0) {
      m_cut = true;
      break;
    }
    to[i] = static_cast<char>(u);
  }
  m_length += i;
  if (i < n && !m_cut) {
    GoWide();
    AppendWidened(*m_message, value.substr(i));
  }
}

LogStream& LogStream::Set(const std::string& logger, int level, const std::wstring& format) {
  try {
    m_formatCopy = format;
  } catch (...) {
    m_error = true;
    return *this;
  }
  return SetView(logger, level, m_formatCopy);
}

LogStream& LogStream::Set(const std::string& logger, int level, std::wstring&& format) {
  m_formatCopy = std::move(format);
  return SetView(logger, level, m_formatCopy);
}

LogStream& LogStream::SetView(const std::string& logger, int level, std::wstring_view format) {
  try {
    m_level = level;
    m_format = format;
    m_formatPos = 0;
    m_line = nullptr;
    ThreadLogger* thread = ThreadLoggerFor(logger);
    if (thread) {
      if (!m_open) {
        ++t_loggers.open;
        m_open = true;
      }
      m_thread = thread;
      m_file = thread->held.File();
      m_channel = thread->held.Channel();
    } else {
      m_hold = LogManager::Instance().Find(logger);
      m_file = m_hold.get();
      m_channel = nullptr;
    }
    if (m_file) {
      if (m_node.empty()) {
        if (thread && !thread->next.empty())
          m_node.splice(m_node.end(), thread->next);
        else
          m_node.emplace_back();
      }
      BeginLine();
    }
  } catch (...) {
    m_error = true;
  }
  return *this;
}

template <class Text>
void LogStream::Fill(Text value) {
  if (m_error) return;
  try {
    std::wstring scratch;
    const std::wstring_view placeholder = Placeholder(m_counter, scratch);
    if (m_formatPos >= m_format.size() || m_counter < 0 || m_counter > 20) m_error = true;
    const size_t pos = FindPlaceholder(m_format, m_formatPos, placeholder);
    if (pos == std::wstring_view::npos) {
      m_error = true;
      return;
    }
    Append(m_format.substr(m_formatPos, pos - m_formatPos));
    Append(value);
    m_formatPos = pos + placeholder.size();
    ++m_counter;
  } catch (...) {
    m_error = true;
  }
}

LogStream& LogStream::Arg(const std::wstring& value) {
  Fill(std::wstring_view(value));
  return *this;
}

LogStream& LogStream::ArgView(std::wstring_view value) {
  Fill(value);
  return *this;
}

LogStream& LogStream::Arg(const std::string& utf8) {
  if (m_error) return *this;
  try {
    const std::string_view upToNul(utf8.c_str());
    if (IsAscii(upToNul))
      Fill(upToNul);
    else
      Fill(std::wstring_view(MultiByteToWide(utf8.c_str(), -1, CP_UTF8)));
  } catch (...) {
    m_error = true;
  }
  return *this;
}

LogStream& LogStream::Arg(const long long& value) {
  if (m_error) return *this;
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
  Fill(std::string_view(digits, static_cast<size_t>(end - digits)));
  return *this;
}

LogStream::~LogStream() {
  try {
    if (m_file && m_line) Emit();
  } catch (...) {
    // a statement never throws out of its destructor
  }
  if (m_open || m_ownsThreadBuffer) {
    // A thread's loggers outlive its statements: it ends with none open.
    ThreadLoggers& all = t_loggers;
    if (m_open && --all.open == 0 && !all.replaced.empty()) all.replaced.clear();
    if (m_ownsThreadBuffer) {
      all.messageBusy = false;
      // A very long line does not keep its room for good.
      if (all.message.capacity() > kThreadBufferChars) std::wstring().swap(all.message);
    }
  }
}

void LogStream::Emit() {
  Append(m_format.substr(std::min(m_formatPos, m_format.size())));
  std::string& line = *m_line;
  line.resize(m_length);
  if (m_wide) {
    // The line is the UTF-8 text up to its first NUL.
    std::string text(line);
    if (m_error) text += " [LOG_ERR] ";
    text += WideToMultiByte(m_message->data(), static_cast<int>(m_message->size()), CP_UTF8);
    line.assign(text.c_str());
  } else if (m_error) {
    line.insert(m_headLength, " [LOG_ERR] ");
  }
  std::list<LogFile::Entry> unused;
  m_file->Push(m_level, m_channel, std::move(m_node), m_thread ? m_thread->next : unused);
}

}  // namespace XLog
