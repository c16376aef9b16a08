// SIGINT, SIGTERM and SIGHUP as one close request. The signal handler only writes a
// byte to a pipe; a watcher thread reads it and calls the program's handler.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

int g_pipe[2] = {-1, -1};

struct CloseRequest {
  std::mutex lock;
  std::function<void()> handler;
  bool armed = false;
};
CloseRequest& C() {
  static auto* c = new CloseRequest;
  return *c;
}

extern "C" void OnCloseSignal(int) {
  const int saved = errno;
  const char b = 1;
  [[maybe_unused]] ssize_t n = write(g_pipe[1], &b, 1);  // a full pipe already holds a request
  errno = saved;
}

void Watch() {
  char buf[64];
  for (;;) {
    ssize_t n = read(g_pipe[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::function<void()> handler;
    {
      std::lock_guard<std::mutex> g(C().lock);
      if (C().armed && C().handler) {
        C().armed = false;
        handler = C().handler;
      }
    }
    if (!handler) continue;
    try {
      handler();
    } catch (...) {
      fputs("close request handler failed with an exception\n", stderr);
    }
  }
}

// Sets the signals' action, then takes them on the calling thread: the
// program's entry holds them (blocked) from its start, and one that came
// meanwhile is delivered now.
void Disposition(void (*fn)(int)) {
  struct sigaction sa {};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);  // the terminal went away
  sigset_t taken;
  sigemptyset(&taken);
  sigaddset(&taken, SIGINT);
  sigaddset(&taken, SIGTERM);
  sigaddset(&taken, SIGHUP);
  pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
}

}  // namespace

namespace win32 {
void SetCloseRequestHandler(std::function<void()> handler) {
  static std::once_flag once;
  std::call_once(once, [] {
    if (pipe2(g_pipe, O_CLOEXEC) != 0) return;
    fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
    std::thread(Watch).detach();
  });
  if (g_pipe[1] < 0) {
    Disposition(SIG_DFL);  // no relay: a close request ends the process as it would without one
    return;
  }
  const bool set = static_cast<bool>(handler);
  {
    std::lock_guard<std::mutex> g(C().lock);
    C().handler = std::move(handler);
    C().armed = set;
  }
  Disposition(set ? OnCloseSignal : SIG_DFL);
}
}  // namespace win32
