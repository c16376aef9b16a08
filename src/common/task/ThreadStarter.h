// The one way the client starts a thread. Every thread gets a name (shown by
// debuggers and crash tools), and nothing it throws leaves its body: the
// exception is logged with the thread's name and the thread ends.
//
// A thread never holds a raw pointer to an object that can go before it ends:
// its owner joins it (StartThread), or it holds the object by shared
// ownership, a guard such as MainDlgRef, or a count its owner waits for
// (StartDetachedThread).
// A wait that is only "later" is a dispatcher timer task, not a thread.
#pragma once
#include <windows.h>

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <thread>
#include <utility>

#include "common/task/HeldLock.h"
#include "common/xlog/XLog.h"

// What an exception says, for a log line: its text, or "Unknown exception"
// when it is not a standard one or its text is empty.
std::string DescribeException(const std::exception_ptr& error);
std::string DescribeException(const std::exception& e);

// Runs body on the calling thread; what it throws is logged under name.
void RunGuarded(const wchar_t* name, const std::function<void()>& body);

// The lines a step logs when it throws, before its caller goes on
// (LogCaught). `thrown` is for a standard exception, `regexError` (when
// given) for a std::regex_error, `unknown` for anything else. The caller's
// arguments fill their places in order, except place `whatAt` (by default
// the one after them): there `thrown` takes the exception's text
// (DescribeException's) and `regexError` its text and then its code.
struct ThrowLog {
  static constexpr size_t kAfterArgs = std::numeric_limits<size_t>::max();
  int level;
  const wchar_t* thrown;
  const wchar_t* unknown;
  const wchar_t* regexError = nullptr;
  size_t whatAt = kAfterArgs;
};

// The texts with the place of the statement that logs them, taken where
// LogCaught is called: steps that share one ThrowLog each name their own line.
struct ThrowLogAt {
  ThrowLogAt(const ThrowLog& texts, std::source_location at = std::source_location::current())
      : log(texts), where(at) {}
  ThrowLogAt(int level, const wchar_t* thrown, const wchar_t* unknown, const wchar_t* regexError = nullptr,
             size_t whatAt = ThrowLog::kAfterArgs, std::source_location at = std::source_location::current())
      : log{level, thrown, unknown, regexError, whatAt}, where(at) {}
  ThrowLog log;
  std::source_location where;
};

// The exception a catch handler is handling, as LogCaught reports it.
struct CaughtException {
  enum Kind { kStandard, kRegexError, kUnknown } kind = kUnknown;
  std::string what;    // DescribeException's words; "Unknown exception" for kUnknown
  long long code = 0;  // a regex error's
};
// Only inside a catch handler.
CaughtException CurrentException();
// The file name alone, as a log line names its source.
const char* SourceBaseName(const char* path);

// Only inside a catch handler: logs the exception it handles as the texts
// say, in a line that names this call's place, and gives its words
// (DescribeException's), so that the caller goes on.
template <class... Args>
std::string LogCaught(const ThrowLogAt& call, const Args&... args) {
  const ThrowLog& log = call.log;
  CaughtException caught = CurrentException();
  const bool regex = caught.kind == CaughtException::kRegexError && log.regexError;
  const wchar_t* text = caught.kind == CaughtException::kUnknown ? log.unknown : regex ? log.regexError : log.thrown;
  XLog::LogStream line(SourceBaseName(call.where.file_name()), static_cast<long>(call.where.line()),
                       static_cast<long>(GetCurrentThreadId()));
  line.Set("info", log.level, std::wstring(text));
  const auto putWhat = [&] {
    if (caught.kind == CaughtException::kUnknown) return;
    line.Arg(caught.what);
    if (regex) line.Arg(caught.code);
  };
  size_t at = 0;
  [[maybe_unused]] const auto put = [&](const auto& value) {
    if (at++ == log.whatAt) putWhat();
    line.Arg(value);
  };
  (put(args), ...);
  if (log.whatAt >= at) putWhat();
  return std::move(caught.what);
}

// Names the calling thread.
void NameThisThread(const std::wstring& name);

// Waits until one of the handles is signalled and returns WAIT_OBJECT_0
// plus its index (WAIT_FAILED when one is no handle). Messages sent to the
// calling thread are answered meanwhile: a thread that owns windows and
// waits for another thread must, for that thread may be sending to one.
DWORD WaitAnsweringSends(DWORD count, const HANDLE* handles);

// A detached thread's body, kept on the heap until the thread ends.
class ThreadBody {
 public:
  virtual ~ThreadBody() = default;
  virtual void Run() = 0;
};

// Starts body on a thread of the system's own kind and returns its handle
// (the caller waits for it and closes it); null (logged) when no thread can
// be started: body is then released unrun.
HANDLE StartBodyThread(std::wstring name, std::unique_ptr<ThreadBody> body);

template <class F>
std::unique_ptr<ThreadBody> MakeThreadBody(F body) {
  class Body : public ThreadBody {
   public:
    explicit Body(F f) : m_f(std::move(f)) {}
    void Run() override { m_f(); }

   private:
    F m_f;
  };
  return std::make_unique<Body>(std::move(body));
}

// Test side: while set, every start of a thread of that name fails as when
// the system can start no more threads (StartThread throws as std::thread
// does; the others return what they return then). Empty, as in the client,
// refuses none.
void RefuseThreadStarts(std::wstring name);
// Throws std::system_error, as std::thread does when no thread can be
// started, while starts of threads of that name are refused.
void ThrowIfThreadStartRefused(const std::wstring& name);

// Starts a named thread that its owner joins before anything body uses goes
// (or detaches, when body owns all it uses). body may be move-only. Throws
// std::system_error when no thread can be started, as std::thread does.
template <class F>
std::thread StartThread(std::wstring name, F body) {
  ThrowIfThreadStartRefused(name);
  return std::thread([name = std::move(name), body = std::move(body)]() mutable {
    NameThisThread(name);
    RunGuarded(name.c_str(), [&body] { body(); });
  });
}

// The body of a thread started ahead of its work (StartWaitingThread), given
// once its owner has it.
class ThreadHandoff {
 public:
  // Gives the thread its body; false when it has one or was dropped.
  bool Give(std::function<void()> body);
  // A thread still without a body ends without one.
  void Drop();
  // On the thread: the body once given; empty once dropped.
  std::function<void()> Wait();

 private:
  CheckedMutex m_lock;
  std::condition_variable_any m_changed;
  std::function<void()> m_body;  // under m_lock
  bool m_given = false;          // under m_lock
  bool m_dropped = false;        // under m_lock
};

// Starts a named thread that runs the body `handoff` gives it. A new thread
// on a busy machine waits for its first slice; started early, that wait runs
// alongside its owner's other work. Joined by its owner as StartThread's;
// throws std::system_error when no thread can be started.
std::thread StartWaitingThread(std::wstring name, std::shared_ptr<ThreadHandoff> handoff);

// Starts a named thread nobody joins; body (which may be move-only) holds
// what it uses. False (logged) when no thread can be started: body never runs.
template <class F>
bool StartDetachedThread(std::wstring name, F body) {
  HANDLE thread = StartBodyThread(std::move(name), MakeThreadBody(std::move(body)));
  if (thread) CloseHandle(thread);
  return thread != nullptr;
}

// Starts a named thread whose handle the caller waits for and closes, for
// code that keeps a thread handle; null (logged) when no thread can be
// started: body never runs.
template <class F>
HANDLE StartThreadHandle(std::wstring name, F body) {
  return StartBodyThread(std::move(name), MakeThreadBody(std::move(body)));
}

// Runs body(*owner) on a detached thread that holds owner until body returns.
template <class T, class F>
bool StartDetachedThread(std::wstring name, std::shared_ptr<T> owner, F body) {
  if (!owner) return false;
  return StartDetachedThread(std::move(name),
                             [owner = std::move(owner), body = std::move(body)]() mutable { body(*owner); });
}
