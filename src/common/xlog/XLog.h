// Logging to rotating files: statements queue finished lines, one writer
// thread per logger appends them to its current file.
#pragma once
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/task/HeldLock.h"

#define LV_DEBUG 0
#define LV_INFO 1
#define LV_WAR 2
#define LV_ERR 3

// One log statement through the logger "info":
//   XLOG(LV_ERR, L"open failed:{0}").Arg(path);
// The line names the source file by its base name; compilers that know the
// base name already save the search for the last backslash.
#ifdef __FILE_NAME__
#define XLOG_SOURCE_FILE __FILE_NAME__
#else
#define XLOG_SOURCE_FILE __FILE__
#endif
#define XLOG(level, format) \
  XLog::LogStream(XLOG_SOURCE_FILE, __LINE__, static_cast<long>(GetCurrentThreadId())).Set("info", (level), (format))

namespace XLog {

using LogLevel = int;

struct LogConfig {
  std::string name;  // registry key and first part of each file name
  std::wstring dir;  // folder of the files; AddLogger makes it end in a backslash
  int minLevel = 0;
  int maxFileSizeMB = 10;
  int maxFileCount = 5;  // the clean-up leaves at most maxFileCount - 1 files
  bool noReopen = false;
  std::function<std::string(const std::string&)> formatter;  // applied to each line before writing
  std::function<void(const std::string&)> sink;              // told each line after writing
};

class LogFile {
 public:
  explicit LogFile(LogConfig config);
  virtual ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  struct Entry {
    // The time stamp (ASCII) and the line, UTF-8 up to its first NUL: the
    // text the line's wide form is read back from. Narrow, so that a line
    // hands four times fewer bytes from its thread to the writer; one
    // string, so that a statement fills one buffer.
    std::string line;
    int64_t queuedAt = 0;  // steady clock: orders the lines of different threads
  };
  // The entries of one logging thread. Only that thread and the writer take
  // its lock, so statements on different threads share no lock and no
  // counter; each thread's lines keep their order.
  struct Channel;

  // A channel for the calling thread, valid while the logger lives; the
  // thread gives it up through Detach when it ends or stops using it.
  Channel* Attach();
  void Detach(Channel& channel);
  // node: one entry, time stamp and line filled in. channel: the caller's own, or null
  // for one shared by threads that have none. next: when empty, gets a
  // written entry back to fill for the caller's next line, so that a steady
  // stream of statements allocates nothing.
  void Push(int level, Channel* channel, std::list<Entry>&& node, std::list<Entry>& next);
  // Returns once every entry queued before the call has been written or
  // dropped, or the writer has stopped.
  void Flush();
  // Ends the writer and waits for it (lets it go when called on it); lines
  // still queued are lost. The logger stays usable (statements are dropped)
  // until its last holder lets it go.
  void StopAndJoin();

 private:
  bool TakeAll(std::vector<Channel*>& sources, bool sleepWhenEmpty, int64_t& cut);
  void ThreadProc();
  size_t WriteBatch(const std::vector<Channel*>& sources, int64_t cut, bool& stopped);
  void MarkDone(const std::vector<Channel*>& sources);
  void Nap();
  void Poke();
  void WriteEntry(const std::string& line);
  bool IsFull();
  bool OpenNewFile();
  void CleanOldFiles();
  void OpenForAppend(const std::string& path);
  void CloseFile();
  void WritePending();
  void ReadSize();

  // Read by every statement, written only at start, stop and when the writer
  // goes to sleep.
  LogConfig m_config;
  std::atomic<bool> m_running{false};
  // Set by the writer when it is about to block on m_wakeEvent, before it
  // looks into the channels a last time; only then does Push pay for
  // signalling it. An awake writer looks for entries itself.
  std::atomic<bool> m_writerAsleep{false};
  HANDLE m_wakeEvent = nullptr;

  // The writer's own, apart from what statements read.
  alignas(64) HANDLE m_file = INVALID_HANDLE_VALUE;
  std::string m_pending;  // lines for m_file not written yet
  uint64_t m_size = 0;    // of m_file when last read
  bool m_sizeKnown = false;
  std::shared_ptr<std::thread> m_thread;

  alignas(64) CheckedMutex m_channelsMutex;  // guards m_channels
  std::vector<std::shared_ptr<Channel>> m_channels;
  std::shared_ptr<Channel> m_shared;  // for statements without a channel of their own

  alignas(64) CheckedMutex m_doneMutex;
  std::condition_variable_any m_doneCv;
  bool m_stopped = false;
  std::condition_variable_any m_napCv;  // ends the awake writer's short wait early
  bool m_poked = false;             // guarded by m_doneMutex
};

class LogManager {
 public:
  static LogManager& Instance();
  void AddLogger(LogConfig config);
  // Destroys every logger; lines still queued are lost.
  void Clear();
  // Waits until every logger has written what was queued so far.
  void Flush();
  std::shared_ptr<LogFile> Find(const std::string& name) const;
  // Changes whenever a logger is added or the registry is cleared: threads
  // keep what they found until it does.
  uint64_t Generation() const { return m_generation.load(std::memory_order_acquire); }

 private:
  LogManager() = default;
  ~LogManager() = default;
  // Guards m_loggers; statements only take it when the generation changed.
  mutable std::shared_mutex m_lock;
  std::map<std::string, std::shared_ptr<LogFile>> m_loggers;
  alignas(64) std::atomic<uint64_t> m_generation{1};
};

// A logger as one thread keeps it for its statements.
struct ThreadLogger;

// One statement, used as a temporary: the line is queued when it ends.
class LogStream {
 public:
  LogStream(const char* sourcePath, long line, long threadId);
  ~LogStream();
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;

  LogStream& Set(const std::string& logger, int level, const std::wstring& format);
  LogStream& Set(const std::string& logger, int level, std::wstring&& format);
  // A format in an array (a literal) outlives the statement: it is read in
  // place instead of copied.
  template <size_t N>
  LogStream& Set(const std::string& logger, int level, const wchar_t (&format)[N]) {
    return SetView(logger, level, std::wstring_view(format, Length(format, N)));
  }
  LogStream& Arg(const std::wstring& value);
  template <size_t N>
  LogStream& Arg(const wchar_t (&value)[N]) {
    return ArgView(std::wstring_view(value, Length(value, N)));
  }
  LogStream& Arg(const std::string& utf8);
  LogStream& Arg(const long long& value);

 private:
  static size_t Length(const wchar_t* text, size_t room);
  LogStream& SetView(const std::string& logger, int level, std::wstring_view format);
  LogStream& ArgView(std::wstring_view value);
  void BeginLine();
  void GoWide();
  void Emit();
  // value: wide text, or plain ASCII.
  template <class Text>
  void Fill(Text value);
  template <class Text>
  void Append(Text value);

  // The logger, found when the statement is set. Kept alive by the thread's
  // own reference (m_thread), or by m_hold where the thread has none.
  LogFile* m_file = nullptr;
  LogFile::Channel* m_channel = nullptr;
  ThreadLogger* m_thread = nullptr;
  std::shared_ptr<LogFile> m_hold;
  bool m_open = false;               // counted among the thread's open statements
  std::list<LogFile::Entry> m_node;  // the entry the line is built in
  std::wstring m_formatCopy;        // a format that is not an array
  std::wstring_view m_format;
  size_t m_formatPos = 0;  // what is left of the format begins here
  // While the message is plain ASCII it goes straight into the entry's line,
  // after the head (time stamp, prefix, level); text beyond a NUL is cut
  // off as the UTF-8 round trip would cut it.
  std::string* m_line = nullptr;
  size_t m_length = 0;  // of the line so far; the string is longer
  size_t m_headLength = 0;
  bool m_cut = false;
  // Past the first other character the message is built wide, in a buffer
  // of the thread's, kept warm from one statement to the next; in m_scratch
  // while the thread's is in use.
  bool m_wide = false;
  std::wstring m_scratch;
  std::wstring* m_message = &m_scratch;
  bool m_ownsThreadBuffer = false;
  int m_counter = 0;
  bool m_error = false;
  // Taken when the statement is made, written out with the line.
  SYSTEMTIME m_time;
  const char* m_source;
  long m_sourceLine;
  long m_threadId;
  int m_level = LV_INFO;
};

}  // namespace XLog
