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

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

// Runs body on the calling thread; what it throws is logged under name.
void RunGuarded(const wchar_t* name, const std::function<void()>& body);

// Names the calling thread.
void NameThisThread(const std::wstring& name);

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

// Starts a named thread that its owner joins before anything body uses goes.
// body may be move-only. Throws std::system_error when no thread can be
// started, as std::thread does.
template <class F>
std::thread StartThread(std::wstring name, F body) {
  return std::thread([name = std::move(name), body = std::move(body)]() mutable {
    NameThisThread(name);
    RunGuarded(name.c_str(), [&body] { body(); });
  });
}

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
