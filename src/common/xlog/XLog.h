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

  using Entry = std::pair<std::string, std::wstring>;

  // A list of one entry to fill and hand to Push. It is a written entry
  // taken back, with its strings' room, when one is free, so that a steady
  // stream of statements allocates nothing.
  std::list<Entry> TakeNode();
  // node: one entry, (time stamp, line).
  void Push(int level, std::list<Entry>&& node);
  // Returns once every entry queued before the call has been written or
  // dropped, or the writer has stopped.
  void Flush();

 private:
  bool TakeAll(std::list<Entry>& batch, std::list<Entry>& written, bool sleepWhenEmpty);
  void ThreadProc();
  void Nap();
  void Poke();
  void WriteEntry(const std::string& timeStamp, const std::wstring& line);
  bool IsFull();
  bool OpenNewFile();
  void CleanOldFiles();
  void OpenForAppend(const std::string& path);
  void CloseFile();
  void WritePending();
  void ReadSize();
  void MarkDone(uint64_t count);

  LogConfig m_config;
  std::atomic<bool> m_running{false};
  std::list<Entry> m_queue;
  CRITICAL_SECTION m_lock;
  HANDLE m_wakeEvent = nullptr;
  // Set by the writer, under m_lock, when it blocks on m_wakeEvent; only then
  // does Push pay for signalling it. An awake writer looks for entries itself.
  bool m_writerAsleep = false;
  // Written entries kept for TakeNode to hand out again, up to
  // kRetiredBytes. Own lock, so that taking one never lengthens the queue's.
  std::mutex m_retiredMutex;
  std::list<Entry> m_retired;
  size_t m_retiredBytes = 0;
  std::shared_ptr<std::thread> m_thread;
  HANDLE m_file = INVALID_HANDLE_VALUE;
  std::string m_pending;  // lines for m_file not written yet
  uint64_t m_size = 0;    // of m_file when last read
  bool m_sizeKnown = false;

  uint64_t m_queued = 0;  // entries ever queued; guarded by m_lock
  std::mutex m_doneMutex;
  std::condition_variable m_doneCv;
  uint64_t m_done = 0;  // entries the writer has finished with
  bool m_stopped = false;
  std::condition_variable m_napCv;  // ends the awake writer's short wait early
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

 private:
  LogManager() = default;
  ~LogManager() = default;
  // Guards m_loggers. Statements on every thread look loggers up: they share it.
  mutable std::shared_mutex m_lock;
  std::map<std::string, std::shared_ptr<LogFile>> m_loggers;
};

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
  void BeginMessage();
  // value: wide text, or plain ASCII that widens byte by byte.
  template <class Text>
  void Fill(Text value);

  std::shared_ptr<LogFile> m_file;  // found when the statement is set
  std::list<LogFile::Entry> m_node;  // the entry the line is built in
  std::wstring m_formatCopy;        // a format that is not an array
  std::wstring_view m_format;
  size_t m_formatPos = 0;  // what is left of the format begins here
  std::wstring m_scratch;  // the message when there is no logger to take a node from
  std::wstring* m_message = &m_scratch;  // preceded by the widened head when that is ASCII
  size_t m_headLength = 0;
  int m_counter = 0;
  bool m_error = false;
  char m_timeStamp[48];
  size_t m_timeStampLength = 0;
  char m_prefix[512];
  size_t m_prefixLength = 0;
  int m_level = LV_INFO;
};

}  // namespace XLog
