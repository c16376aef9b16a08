/*
 * Starts named threads, keeps exceptions from escaping their bodies, and turns those exceptions
 * into log text. StartBodyThread hands a heap record to DetachedMain, which names the thread and
 * runs the body through RunGuarded. StartWaitingThread instead parks a thread on a ThreadHandoff
 * until Give supplies a body or Drop ends the wait. The refused name is shared by all threads, so
 * it is read and written under its own lock.
 */
#include "common/task/ThreadStarter.h"

#include <windows.h>

#include <exception>
#include <regex>
#include <system_error>

#include "common/xlog/XLog.h"

namespace {

// The name whose thread starts fail (test side); empty for none.
struct RefusedStarts {
  CheckedMutex lock;
  std::wstring name;  // under lock
};

// Built at the first call, so it is ready however early a thread is started.
RefusedStarts& Refused() {
  static RefusedStarts refused;
  return refused;
}

bool IsStartRefused(const std::wstring& name) {
  std::lock_guard<CheckedMutex> g(Refused().lock);
  return !Refused().name.empty() && Refused().name == name;
}

struct DetachedStart {
  std::wstring name;
  std::unique_ptr<ThreadBody> body;
};

DWORD WINAPI DetachedMain(LPVOID param) {
  // Takes over the record, so name and body live until the body has run.
  std::unique_ptr<DetachedStart> start(static_cast<DetachedStart*>(param));
  NameThisThread(start->name);
  RunGuarded(start->name.c_str(), [&start] { start->body->Run(); });
  return 0;
}

constexpr char kUnknownException[] = "Unknown exception";

}  // namespace

std::string DescribeException(const std::exception& e) {
  const char* what = e.what();
  return what && *what ? what : kUnknownException;
}

// Rethrows to recover the type; a null pointer or a non-standard exception falls through to the
// fixed text.
std::string DescribeException(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return DescribeException(e);
  } catch (...) {
  }
  return kUnknownException;
}

// Call only while an exception is being handled, since a bare throw otherwise terminates the
// process. regex_error comes before its base std::exception, or its code would be lost.
CaughtException CurrentException() {
  try {
    throw;
  } catch (const std::regex_error& e) {
    return {CaughtException::kRegexError, DescribeException(e), static_cast<long long>(e.code())};
  } catch (const std::exception& e) {
    return {CaughtException::kStandard, DescribeException(e), 0};
  } catch (...) {
  }
  return {CaughtException::kUnknown, kUnknownException, 0};
}

const char* SourceBaseName(const char* path) {
  const char* base = path ? path : "";
  // For "a/b\c.cpp" base moves to "b\c.cpp", then to "c.cpp"; a trailing separator leaves "".
  for (const char* c = base; *c; ++c)
    if (*c == '/' || *c == '\\') base = c + 1;
  return base;
}

void RunGuarded(const wchar_t* name, const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    XLOG(LV_ERR, L"{0} fail, except:{1}").Arg(name).Arg(DescribeException(std::current_exception()));
  }
}

void NameThisThread(const std::wstring& name) { SetThreadDescription(GetCurrentThread(), name.c_str()); }

DWORD WaitAnsweringSends(DWORD count, const HANDLE* handles) {
  for (;;) {
    const DWORD woken = MsgWaitForMultipleObjects(count, handles, FALSE, INFINITE, QS_SENDMESSAGE);
    // With one handle, result 1 means a sent message and loops; 0 or WAIT_FAILED returns.
    if (woken != WAIT_OBJECT_0 + count) return woken;
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // handles the sent messages only
  }
}

void RefuseThreadStarts(std::wstring name) {
  std::lock_guard<CheckedMutex> g(Refused().lock);
  Refused().name = std::move(name);
}

void ThrowIfThreadStartRefused(const std::wstring& name) {
  if (IsStartRefused(name)) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

bool ThreadHandoff::Give(std::function<void()> body) {
  {
    std::lock_guard<CheckedMutex> g(m_lock);
    // m_given is never cleared, so one handoff carries one body at most.
    if (m_given || m_dropped) return false;
    m_body = std::move(body);
    m_given = true;
  }
  m_changed.notify_one();
  return true;
}

void ThreadHandoff::Drop() {
  {
    std::lock_guard<CheckedMutex> g(m_lock);
    // A body already given stays, and Wait still returns it.
    m_dropped = true;
  }
  m_changed.notify_one();
}

std::function<void()> ThreadHandoff::Wait() {
  std::unique_lock<CheckedMutex> g(m_lock);
  // The predicate also catches a Give or Drop that came before this wait.
  m_changed.wait(g, [this] { return m_given || m_dropped; });
  // Taken out: what the body holds goes with the body's end, not the handoff's.
  std::function<void()> body = std::move(m_body);
  // A moved-from std::function has an unspecified value, so it is emptied explicitly.
  m_body = nullptr;
  return body;
}

std::thread StartWaitingThread(std::wstring name, std::shared_ptr<ThreadHandoff> handoff) {
  return StartThread(std::move(name), [handoff = std::move(handoff)] {
    // After a Drop without a body this is empty and the thread simply ends.
    if (std::function<void()> body = handoff->Wait()) body();
  });
}

HANDLE StartBodyThread(std::wstring name, std::unique_ptr<ThreadBody> body) {
  auto start = std::make_unique<DetachedStart>(DetachedStart{std::move(name), std::move(body)});
  // Through the system's own call: a thread it starts reaches the crash filter
  // even on a stack overflow.
  HANDLE thread = nullptr;
  try {
    // Setting the error lets a refused start take the same failure path as a real one.
    if (IsStartRefused(start->name))
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    else
      thread = CreateThread(nullptr, 0, DetachedMain, start.get(), 0, nullptr);
  } catch (const std::exception& e) {
    XLOG(LV_ERR, L"start thread {0} fail, except:{1}").Arg(start->name).Arg(e.what());
    return nullptr;
  }
  if (!thread) {
    XLOG(LV_ERR, L"start thread {0} fail, error:{1}").Arg(start->name).Arg(GetLastError());
    return nullptr;
  }
  // The thread may already have freed the record, so only the pointer is given up here.
  start.release();  // the thread's own now
  return thread;
}
