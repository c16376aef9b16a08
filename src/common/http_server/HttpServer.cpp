// clang-format off
// <windows.h> first: httplib's resolver headers then redefine DELETE quietly.
#include "common/http_server/HttpServer.h"
#include "common/commonfun/StrConvert.h"
#include "common/http_server/LocalPeer.h"
#include "common/http_server/RequestHead.h"
#include "common/http_unity/HttpStatus.h"
#include "common/preview/PageMark.h"
#include "common/sql/Sql.h"
#include "common/xlog/XLog.h"
#include "common/task/ThreadStarter.h"
// clang-format on

#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr int kFirstPort = 17186;
constexpr int kLastPort = 65535;
constexpr char kListenHost[] = "127.0.0.1";

using Clock = std::chrono::steady_clock;

// Local programs can open connections and trickle or hold them. A connection
// holds a worker only while its request is served, which a slow body or
// picture look-up can stretch, so there may be more workers than a page opens
// connections; no request keeps its worker for longer than its deadline (plus
// at most one read or write time-out).
constexpr size_t kMaxWorkers = 128;
// A connection that waited this long for a worker gets one beyond the running
// limit; the listen loop looks this often when no connection arrives.
constexpr auto kOverdue = std::chrono::milliseconds(50);
constexpr auto kIdleCheck = std::chrono::milliseconds(10);
// Requests on one connection before it closes: the library's 5 makes a page
// that fetches pictures in turn pay for a new connection every fifth one.
constexpr size_t kRequestsPerConnection = 100;
constexpr auto kRequestDeadline = std::chrono::seconds(5);
constexpr time_t kReadWriteTimeoutSeconds = 2;
// Request line and headers; no route takes a body.
constexpr size_t kMaxHeaderBytes = 32 * 1024;
// A connection's next request head must be complete this long after the
// connection came (HttpServer::s_headDeadlineSeconds) or its last answer went; until
// then it holds no worker, only a descriptor. Of those, each peer process
// keeps its newest few and all of them together a bounded number, far below
// the descriptors a process may open: older ones beyond either bound are
// closed (a browser opens again an idle connection it lost).
constexpr size_t kMaxWaitingPerProcess = 32;
constexpr size_t kMaxWaiting = 256;
// Every socket the server holds (being served, waiting for a worker or for a
// request head, ending) counts against one bound, so that the settings store,
// the log and the phones always have descriptors: HttpServer::s_maxHeldSockets
// (512) and at most half of the descriptors the rest of the process leaves
// free under its open-file limit as it stands when a connection comes
// (SocketBudget::FitTo). A new connection beyond it waits this long at most
// for the oldest waiting ones to close, or is closed itself.
constexpr auto kRoomWait = std::chrono::milliseconds(200);
// A connection ended after an answer is read on (and what comes dropped)
// until the peer ends its side too, this long at most and this much at most.
constexpr auto kLingerDeadline = std::chrono::seconds(2);
constexpr size_t kMaxLingerBytes = 1 << 20;
// How often the head waiter looks at deadlines while nothing arrives.
constexpr int kHeadPollMilliseconds = 100;
// A kept connection's next request usually follows its answer at once: the
// worker looks this long before it hands the connection to the head waiter.
constexpr int kNextRequestGraceMilliseconds = 5;

// One request's view of its connection: reads and writes fail once the
// request's deadline has passed, reads fail beyond the bytes the request may
// send (its head, as InspectRequestHead found it), and after either nothing
// more is written, so the connection just ends. It reads the socket itself,
// into the connection's buffer: bytes that come after this request (a
// pipelined next one) stay there for the next request.
class BoundedStream final : public httplib::Stream {
 public:
  // buffered: bytes of the connection already taken from the socket, read first.
  BoundedStream(httplib::Stream& socket, Clock::time_point deadline, size_t readBudget, std::string& buffered,
                int readTimeoutMs)
      : m_socket(socket),
        m_deadline(deadline),
        m_readBudget(readBudget),
        m_buffered(buffered),
        m_readTimeoutMs(readTimeoutMs) {}
  ~BoundedStream() override { m_buffered.erase(0, m_at); }

  bool Cut() const { return m_cut; }
  // The answer's head said "Connection: close".
  bool AnswerCloses() const { return m_answerCloses; }

  bool is_readable() const override { return m_at < m_buffered.size() || SocketReadable(); }
  bool is_writable() const override { return InTime() && m_socket.is_writable(); }
  ssize_t read(char* ptr, size_t size) override {
    if (m_readBudget == 0 || (m_at == m_buffered.size() && !Fill())) {
      m_cut = true;
      return -1;
    }
    const size_t n = std::min({size, m_buffered.size() - m_at, m_readBudget});
    m_buffered.copy(ptr, n, m_at);
    m_at += n;
    m_readBudget -= n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (m_cut || !InTime()) {
      m_cut = true;
      return -1;
    }
    if (!m_answered) {  // the library writes an answer's head in one go, first
      m_answered = true;
      m_answerCloses = std::string_view(ptr, size).find("\r\nConnection: close\r\n") != std::string_view::npos;
    }
    return m_socket.write(ptr, size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { m_socket.get_remote_ip_and_port(ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { m_socket.get_local_ip_and_port(ip, port); }
  socket_t socket() const override { return m_socket.socket(); }

 private:
  bool InTime() const { return Clock::now() < m_deadline; }

  // Waits for bytes no longer than the read time-out nor past the deadline.
  bool SocketReadable() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd readable{m_socket.socket(), POLLIN, 0};
    return ::poll(&readable, 1, static_cast<int>(std::min<long long>(left, m_readTimeoutMs))) > 0;
  }

  // False when nothing came in time or the peer ended.
  bool Fill() {
    m_buffered.clear();
    m_at = 0;
    if (!SocketReadable()) return false;
    char chunk[4096];
    const ssize_t n = ::recv(m_socket.socket(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n <= 0) return false;
    m_buffered.assign(chunk, static_cast<size_t>(n));
    return true;
  }

  httplib::Stream& m_socket;
  const Clock::time_point m_deadline;
  size_t m_readBudget;
  std::string& m_buffered;
  size_t m_at = 0;
  const int m_readTimeoutMs;
  bool m_cut = false;
  bool m_answered = false;
  bool m_answerCloses = false;
};

// A connection between requests: what came of its next request so far.
struct WaitingConnection {
  socket_t sock = INVALID_SOCKET;
  std::string head;  // bytes taken from the socket and not yet served
  RequestHead next;  // what head holds of the next request
  Clock::time_point deadline;
  size_t requestsLeft = 0;
  DWORD owner = 0;      // the peer's process, of this user (checked when accepted)
  bool ending = false;  // answered for the last time; only its end is awaited
  size_t dropped = 0;   // bytes read and dropped since
  bool served = false;  // a request of it was answered
};

void CloseConnection(socket_t sock) {
  ::shutdown(sock, SHUT_RDWR);
  httplib::detail::close_socket(sock);
}

// The sockets one server holds, within its bound: a new connection takes a
// place once it is accepted and checked, a close gives one back.
class SocketBudget {
 public:
  explicit SocketBudget(size_t most) : m_most(std::max<size_t>(1, most)), m_limit(m_most) {}

  // The bound as the process's descriptors stand: half of what the rest of
  // the process (all it holds but this server's sockets) leaves free under
  // its open-file limit, and m_most at most. Half of the limit alone would
  // not do: a process already holding more than half would let the server
  // take the last ones. So the others always keep as many free as the server
  // holds. A bound lowered below what is held is met as waiting ones close
  // (Excess).
  void FitTo(size_t openFileLimit, size_t openDescriptors) {
    std::lock_guard<CheckedMutex> guard(m_lock);
    const size_t others = openDescriptors - std::min(openDescriptors, m_held);
    const size_t free = openFileLimit > others ? openFileLimit - others : 0;
    m_limit = std::min(m_most, free / 2);
  }

  // A place for a new connection; with none free, askForRoom (which closes
  // waiting ones) and a wait of `wait` at most. False: the connection closes.
  template <class AskForRoom>
  bool Take(AskForRoom askForRoom, Clock::duration wait) {
    std::unique_lock<CheckedMutex> lock(m_lock);
    if (m_held < m_limit) {
      ++m_held;
      return true;
    }
    ++m_wanted;
    lock.unlock();
    askForRoom();
    lock.lock();
    const bool room = m_freed.wait_for(lock, wait, [this] { return m_held < m_limit; });
    --m_wanted;
    if (room) ++m_held;
    return room;
  }

  // Closes a connection that holds a place.
  void Close(socket_t sock) {
    CloseConnection(sock);
    {
      std::lock_guard<CheckedMutex> guard(m_lock);
      --m_held;
    }
    m_freed.notify_all();
  }

  // How many held connections must close for the new ones waiting, and for a
  // few more (a sixteenth of the bound), so that a burst of new connections
  // does not wait for one close each.
  size_t Excess() const {
    std::lock_guard<CheckedMutex> guard(m_lock);
    const size_t wanted = m_wanted ? m_wanted + m_limit / 16 : 0;
    return m_held + wanted > m_limit ? m_held + wanted - m_limit : 0;
  }

 private:
  const size_t m_most;
  mutable CheckedMutex m_lock;
  std::condition_variable_any m_freed;
  size_t m_limit;       // under m_lock
  size_t m_held = 0;    // under m_lock
  size_t m_wanted = 0;  // under m_lock: new connections waiting for a place
};

// Appends what the socket holds without waiting, and looks at the next
// request head again. False when the peer ended or the socket failed.
bool TakeBytes(WaitingConnection& c) {
  char buffer[4096];
  const size_t room = std::min(sizeof buffer, kMaxHeaderBytes - std::min(kMaxHeaderBytes, c.head.size()));
  if (room == 0) return true;
  const ssize_t n = ::recv(c.sock, buffer, room, MSG_DONTWAIT);
  if (n > 0) {
    c.head.append(buffer, static_cast<size_t>(n));
    c.next = InspectRequestHead(c.head, kMaxHeaderBytes);
    return true;
  }
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

// Reads and drops what the socket holds, without waiting; false when the
// peer ended its side or the socket failed.
bool DropBytes(socket_t sock, size_t* dropped) {
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = ::recv(sock, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      *dropped += static_cast<size_t>(n);
      if (*dropped >= kMaxLingerBytes) return false;
      continue;
    }
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
  }
}

// A fixed answer of ours; the connection then ends. Written without waiting:
// a peer that does not read loses it.
void SendAnswer(socket_t sock, HttpStatus status) {
  const char* line = status == kHttpBadRequest        ? "HTTP/1.1 400 Bad Request"
                     : status == kHttpPayloadTooLarge ? "HTTP/1.1 413 Payload Too Large"
                                                      : "HTTP/1.1 403 Forbidden";
  const std::string answer = std::string(line) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  (void)!::send(sock, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Ends a connection after its last answer, in stages: its side closes at once,
// after the answers; what the peer still sends is read and dropped until the
// peer ends its side too, or kLingerDeadline (the head waiter does that).
// Closed at once instead, the system would answer the peer's late bytes with
// a reset, which drops answers not yet delivered.
void BeginEnd(WaitingConnection& c) {
  ::shutdown(c.sock, SHUT_WR);
  c.ending = true;
  c.dropped = 0;
  c.deadline = Clock::now() + kLingerDeadline;
}

// A complete head that the library may not parse: answered by us, then the
// connection ends. Nothing more of it is taken for a request: what follows a
// refused request may not be one. True when it was refused; answered says
// whether an answer went.
bool RefusedByItsHead(const WaitingConnection& c, bool* answered) {
  *answered = true;
  switch (c.next.verdict) {
    case HeadVerdict::kMalformed:
      SendAnswer(c.sock, kHttpBadRequest);
      return true;
    case HeadVerdict::kBody:
      SendAnswer(c.sock, kHttpPayloadTooLarge);
      return true;
    case HeadVerdict::kTooLarge:
      *answered = false;
      return true;
    case HeadVerdict::kIncomplete:
    case HeadVerdict::kSound:
      break;
  }
  return false;
}

// Connections whose next request head is not complete yet wait here, on one
// thread, and go to a worker only once it is: a peer holding half a request
// line holds a socket, never a worker, so it cannot starve fresh requests.
class HeadWaiter {
 public:
  using Ready = std::function<void(WaitingConnection)>;

  HeadWaiter(SocketBudget& budget, Ready ready) : m_budget(budget), m_ready(std::move(ready)) {
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("no wake pipe");
    m_thread = StartThread(L"http head waiter", [this] { Run(); });
  }
  ~HeadWaiter() { StopAndJoin(); }
  HeadWaiter(const HeadWaiter&) = delete;
  HeadWaiter& operator=(const HeadWaiter&) = delete;

  // The connection ends after its last answer (BeginEnd).
  void End(WaitingConnection connection) {
    BeginEnd(connection);
    Add(std::move(connection));
  }

  // After StopAndJoin the connection is closed at once.
  void Add(WaitingConnection connection) {
    {
      std::lock_guard<CheckedMutex> guard(m_lock);
      if (!m_stopped) {
        m_incoming.push_back(std::move(connection));
        Wake();
        return;
      }
    }
    m_budget.Close(connection.sock);
  }

  // New connections wait for a place: the oldest waiting ones close.
  void MakeRoom() { Wake(); }

  // Ends the thread and closes what still waits; hands nothing over
  // afterwards.
  void StopAndJoin() {
    {
      std::lock_guard<CheckedMutex> guard(m_lock);
      if (m_stopped) return;
      m_stopped = true;
      Wake();
    }
    if (m_thread.joinable()) m_thread.join();
    for (auto& c : m_incoming) m_budget.Close(c.sock);
    m_incoming.clear();
    ::close(m_wake[0]);
    ::close(m_wake[1]);
  }

 private:
  void Wake() {
    const char byte = 1;
    (void)!::write(m_wake[1], &byte, 1);
  }

  void Run() {
    std::vector<WaitingConnection> waiting;
    std::vector<pollfd> fds;
    for (;;) {
      {
        std::lock_guard<CheckedMutex> guard(m_lock);
        if (m_stopped) break;
        for (auto& c : m_incoming) waiting.push_back(std::move(c));
        m_incoming.clear();
      }
      fds.assign(1, pollfd{m_wake[0], POLLIN, 0});
      for (const auto& c : waiting) fds.push_back(pollfd{c.sock, POLLIN, 0});
      const int n = ::poll(fds.data(), fds.size(), kHeadPollMilliseconds);
      if (n < 0 && errno != EINTR) throw std::runtime_error("poll failed");
      if (fds[0].revents) {
        char drain[64];
        while (::read(m_wake[0], drain, sizeof drain) > 0) {
        }
      }
      const auto now = Clock::now();
      std::vector<WaitingConnection> still;
      still.reserve(waiting.size());
      for (size_t i = 0; i < waiting.size(); ++i) {
        WaitingConnection& c = waiting[i];
        const short events = fds[i + 1].revents;
        bool answered = false;
        if (c.ending) {
          if ((events && !DropBytes(c.sock, &c.dropped)) || now >= c.deadline)
            m_budget.Close(c.sock);
          else
            still.push_back(std::move(c));
        } else if (events && !TakeBytes(c)) {
          m_budget.Close(c.sock);
        } else if (RefusedByItsHead(c, &answered)) {
          if (answered) {
            BeginEnd(c);
            still.push_back(std::move(c));
          } else {
            m_budget.Close(c.sock);
          }
        } else if (c.next.verdict == HeadVerdict::kSound) {
          m_ready(std::move(c));
        } else if (now >= c.deadline) {
          m_budget.Close(c.sock);
        } else {
          still.push_back(std::move(c));
        }
      }
      // Bounded only after the bytes that came were taken, so that a burst
      // of connections with their requests at hand is served, not closed.
      MakeRoomFor(m_budget.Excess(), still);
      KeepWithinBounds(still);
      waiting.swap(still);
    }
    for (auto& c : waiting) m_budget.Close(c.sock);
  }

  // Closes count of the waiting: those that only end first, oldest first;
  // then of the process that holds the most (the oldest of them at a tie), its
  // oldest that never sent a whole request, else its oldest. A page's few
  // connections stay while a program holds many.
  void MakeRoomFor(size_t count, std::vector<WaitingConnection>& waiting) {
    for (auto& c : waiting) {
      if (count == 0) break;
      if (!c.ending) continue;
      m_budget.Close(std::exchange(c.sock, INVALID_SOCKET));
      --count;
    }
    for (; count > 0; --count) {
      std::vector<std::pair<DWORD, size_t>> held;  // by first connection, oldest first
      for (const auto& c : waiting) {
        if (c.sock == INVALID_SOCKET) continue;
        auto it = std::find_if(held.begin(), held.end(), [&](const auto& h) { return h.first == c.owner; });
        if (it == held.end())
          held.emplace_back(c.owner, 1);
        else
          ++it->second;
      }
      if (held.empty()) break;
      const DWORD most = std::max_element(held.begin(), held.end(), [](const auto& a, const auto& b) {
                           return a.second < b.second;
                         })->first;
      WaitingConnection* victim = nullptr;
      for (auto& c : waiting) {
        if (c.sock != INVALID_SOCKET && c.owner == most && (!victim || (victim->served && !c.served))) victim = &c;
      }
      m_budget.Close(std::exchange(victim->sock, INVALID_SOCKET));
    }
    std::erase_if(waiting, [](const WaitingConnection& c) { return c.sock == INVALID_SOCKET; });
  }

  // waiting: oldest first. The newest connections of each process, and the
  // newest of all, stay.
  void KeepWithinBounds(std::vector<WaitingConnection>& waiting) {
    if (waiting.size() <= kMaxWaitingPerProcess) return;
    std::unordered_map<DWORD, size_t> perProcess;
    std::vector<WaitingConnection> kept;
    kept.reserve(std::min(waiting.size(), kMaxWaiting));
    for (auto c = waiting.rbegin(); c != waiting.rend(); ++c) {
      if (kept.size() < kMaxWaiting && ++perProcess[c->owner] <= kMaxWaitingPerProcess)
        kept.push_back(std::move(*c));
      else
        m_budget.Close(c->sock);
    }
    std::reverse(kept.begin(), kept.end());
    waiting.swap(kept);
  }

  SocketBudget& m_budget;
  const Ready m_ready;
  int m_wake[2] = {-1, -1};
  CheckedMutex m_lock;
  std::vector<WaitingConnection> m_incoming;  // under m_lock
  bool m_stopped = false;                     // under m_lock
  std::thread m_thread;
};

// A few workers at a time serve requests: when each connection of a burst
// runs on a thread of its own, they all compete for the processors and the
// slowest answers take several times longer than when connections queue for a
// few workers. Connections reach a worker only with a complete request head
// (the head waiter keeps them until then), and one that has waited kOverdue
// gets a worker anyway: then the busy ones are held by slow peers or slow
// look-ups. The worker that became idle last is woken first, so a few hot
// threads serve normal load; a new one is started only when none is idle, up
// to kMaxWorkers.
class ConnectionWorkers final : public httplib::TaskQueue {
 public:
  ConnectionWorkers(size_t runningLimit, SocketBudget& budget, HeadWaiter::Ready ready)
      : m_runningLimit(runningLimit), m_heads(budget, std::move(ready)) {
    m_idle.reserve(kMaxWorkers);
  }

  // The library's accept loop hands each new connection here: it is checked
  // and placed on the accepting thread (BoundedServer::process_and_close_socket),
  // so that nothing waits on a connection not yet known to be this user's.
  void enqueue(std::function<void()> accepted) override { accepted(); }

  // A connection with its request head at hand, for a worker.
  void Queue(std::function<void()> fn) {
    std::lock_guard<CheckedMutex> guard(m_lock);
    m_jobs.push_back({std::move(fn), Clock::now()});
    DispatchLocked();
  }

  // The listen loop found no new connection for a while: queued ones may be overdue.
  void on_idle() override { HandOverdue(); }

  // Queued connections that waited kOverdue get a worker beyond the running limit.
  void HandOverdue() {
    std::lock_guard<CheckedMutex> guard(m_lock);
    DispatchLocked();
  }

  // The connection's next request head is awaited without a worker.
  void AwaitHead(WaitingConnection connection) { m_heads.Add(std::move(connection)); }
  // The connection ends after its last answer (BeginEnd).
  void End(WaitingConnection connection) { m_heads.End(std::move(connection)); }
  // A new connection waits for a place: the oldest waiting ones close.
  void MakeRoom() { m_heads.MakeRoom(); }

  // Connections already queued are still served.
  void shutdown() override {
    m_heads.StopAndJoin();  // hands no connection over from here on
    {
      std::lock_guard<CheckedMutex> guard(m_lock);
      m_shutdown = true;
      DispatchLocked();
      for (Worker* worker : m_idle) worker->wake.notify_one();
      m_idle.clear();
    }
    for (auto& worker : m_workers) worker->thread.join();
  }

 private:
  struct Job {
    std::function<void()> run;
    Clock::time_point queued;
  };
  struct Worker {
    std::thread thread;
    std::condition_variable_any wake;
    std::function<void()> job;  // under m_lock; handed over by DispatchLocked
  };

  bool MayRunNextLocked() const {
    m_lock.AssertHeld();
    return m_shutdown || m_running < m_runningLimit || Clock::now() - m_jobs.front().queued >= kOverdue;
  }

  void DispatchLocked() {
    m_lock.AssertHeld();
    while (!m_jobs.empty() && MayRunNextLocked()) {
      Worker* worker = nullptr;
      if (!m_idle.empty()) {
        worker = m_idle.back();
        m_idle.pop_back();
      } else if (m_workers.size() < kMaxWorkers) {
        try {
          m_workers.push_back(std::make_unique<Worker>());
          m_workers.back()->thread = StartThread(L"http worker", [this, w = m_workers.back().get()] { Run(w); });
          worker = m_workers.back().get();
        } catch (const std::exception& e) {
          if (!m_workers.empty() && !m_workers.back()->thread.joinable()) m_workers.pop_back();
          // The connection waits for a worker that is already there.
          XLOG(LV_ERR, L"http server: no new worker: {0}").Arg(std::string(e.what()));
        }
      }
      if (!worker) return;
      HandNextLocked(worker);
      worker->wake.notify_one();
    }
  }

  void HandNextLocked(Worker* worker) {
    m_lock.AssertHeld();
    worker->job = std::move(m_jobs.front().run);
    m_jobs.pop_front();
    ++m_running;
  }

  void Run(Worker* self) {
    std::unique_lock<CheckedMutex> lock(m_lock);
    for (;;) {
      self->wake.wait(lock, [&] { return self->job || m_shutdown; });
      if (!self->job) return;
      std::function<void()> job = std::move(self->job);
      self->job = nullptr;
      lock.unlock();
      job();  // keeps its exceptions (BoundedServer::process_and_close_socket)
      job = nullptr;
      lock.lock();
      --m_running;
      if (!m_jobs.empty() && MayRunNextLocked()) {
        HandNextLocked(self);
        continue;
      }
      if (m_shutdown) return;
      m_idle.push_back(self);
    }
  }

  const size_t m_runningLimit;
  HeadWaiter m_heads;
  CheckedMutex m_lock;
  std::deque<Job> m_jobs;
  std::vector<Worker*> m_idle;  // the one idle longest first
  std::vector<std::unique_ptr<Worker>> m_workers;
  size_t m_running = 0;  // workers serving a request or about to
  bool m_shutdown = false;
};

// Workers of the running limit: half the processors leave the others to the
// page that asks and to the rest of the client.
size_t RunningLimit() { return std::max<size_t>(2, std::thread::hardware_concurrency() / 2); }

// Heads reach the library only without a body (InspectRequestHead): a request
// it would read a body of (a POST, say) has none, so it reads none, and no
// "100 Continue" invites one.
void TakesNoBody(httplib::Request& req) {
  if (!req.has_header("Content-Length")) req.set_header("Content-Length", "0");
  req.headers.erase("Expect");
}

// TCP_NODELAY: an answer's head and body go out in two writes, and without it
// the second waits for the peer's delayed acknowledgement of the first (about
// 40 ms) on every kept connection.
void SendWithoutDelay(socket_t sock) {
  int yes = 1;
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
}

// The library's server with the limits above on each request it reads.
class BoundedServer final : public httplib::Server {
 public:
  BoundedServer(Clock::duration headDeadline, size_t maxHeldSockets)
      : m_headDeadline(headDeadline), m_budget(maxHeldSockets) {
    new_task_queue = [this] {
      m_connectionWorkers = new ConnectionWorkers(RunningLimit(), m_budget, [this](WaitingConnection connection) {
        m_connectionWorkers->Queue([this, connection]() mutable { Serve(std::move(connection)); });
      });
      // The library asks for the queue once its accept loop counts as
      // running: a stop from here on ends it.
      TellListening();
      return m_connectionWorkers;
    };
    set_idle_interval(kIdleCheck);
    set_keep_alive_max_count(kRequestsPerConnection);
    set_read_timeout(kReadWriteTimeoutSeconds);
    set_write_timeout(kReadWriteTimeoutSeconds);
    set_payload_max_length(0);
  }

  // The accept loop, on the listen thread, until the server is stopped.
  void Listen() {
    struct TellAtEnd {
      BoundedServer& server;
      ~TellAtEnd() { server.TellListening(); }
    } tell{*this};
    listen_after_bind();
  }

  // Until the accept loop runs or Listen ended: a stop before that would be
  // lost and leave the stopper waiting for the listen thread.
  void WaitUntilListening() {
    std::unique_lock<CheckedMutex> lock(m_listeningLock);
    m_listeningChanged.wait(lock, [this] { return m_listening; });
  }

  // The library listens with a backlog of 5, which drops connections that
  // arrive together; listening again sets the system's default.
  bool UseSystemBacklog() { return ::listen(svr_sock_, SOMAXCONN) == 0; }

  // Without a listen loop: the port is let go, so connections are refused
  // rather than left waiting.
  void CloseListener() {
    const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) CloseConnection(sock);
  }

 private:
  // A new connection, on the accepting thread: a peer of another user is
  // refused before anything is read or waits on it; else it takes a place
  // among the sockets held and goes to a worker, which waits for its request
  // head a moment before the head waiter takes it.
  bool process_and_close_socket(socket_t sock) override {
    SendWithoutDelay(sock);
    LocalPeer peer;
    if (!PeerIsOwnUser(sock, &peer)) {
      m_refusedPeers.Log(peer);
      SendAnswer(sock, kHttpForbidden);
      // Closed at once: what came is dropped first, so that the close does not
      // reset the connection while it still has bytes unread.
      size_t dropped = 0;
      DropBytes(sock, &dropped);
      CloseConnection(sock);
      // A flood of refused connections leaves the listen loop no idle time.
      m_connectionWorkers->HandOverdue();
      return true;
    }
    FitBudgetToDescriptors();
    if (!m_budget.Take([this] { m_connectionWorkers->MakeRoom(); }, kRoomWait)) {
      CloseConnection(sock);
      return true;
    }
    WaitingConnection connection{sock, {}, {}, Clock::now() + m_headDeadline, keep_alive_max_count_, peer.process};
    if (!TakeBytes(connection))
      m_budget.Close(sock);
    else
      m_connectionWorkers->Queue([this, connection]() mutable { Serve(std::move(connection), /*grace=*/true); });
    return true;
  }

  // The process's open-file limit and the descriptors it holds, read as each
  // connection comes: the limit may be lowered while the client runs. When
  // either cannot be read the bound stays as it was.
  void FitBudgetToDescriptors() {
    const int limit = _getmaxstdio();
    DWORD open = 0;
    if (limit < 0 || !GetProcessHandleCount(GetCurrentProcess(), &open)) return;
    m_budget.FitTo(static_cast<size_t>(limit), open);
  }

  // Requests whose heads are complete, in the order they came (also when a
  // peer sends several in one go), each looked at once (InspectRequestHead)
  // before the library parses it; a connection kept alive whose next head
  // does not follow at once goes back to wait for it.
  // grace: a head still incomplete is looked for a moment first (a new
  // connection's request usually follows it at once).
  void Serve(WaitingConnection connection, bool grace = false) {
    for (;;) {
      if (connection.next.verdict == HeadVerdict::kIncomplete) {
        if (!std::exchange(grace, false)) {
          m_connectionWorkers->AwaitHead(std::move(connection));
          return;
        }
        pollfd next{connection.sock, POLLIN, 0};
        if (::poll(&next, 1, kNextRequestGraceMilliseconds) > 0 && !TakeBytes(connection)) {
          m_budget.Close(connection.sock);
          return;
        }
        continue;
      }
      bool answered = false;
      if (RefusedByItsHead(connection, &answered)) {
        if (answered)
          m_connectionWorkers->End(std::move(connection));
        else
          m_budget.Close(connection.sock);
        return;
      }
      const Outcome outcome = ServeOne(connection);
      if (outcome == Outcome::kEnd) {
        m_connectionWorkers->End(std::move(connection));
        return;
      }
      if (outcome == Outcome::kCut) {
        m_budget.Close(connection.sock);
        return;
      }
      connection.served = true;
      connection.deadline = Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
      --connection.requestsLeft;
      connection.next = InspectRequestHead(connection.head, kMaxHeaderBytes);
      grace = true;
    }
  }

  enum class Outcome {
    kKeep,  // stays for a next request
    kEnd,   // answered, and ends (BeginEnd)
    kCut,   // ends now: its request or answer did not get through
  };

  // What the peer sent beyond this request is left in connection.head.
  Outcome ServeOne(WaitingConnection& connection) {
    const socket_t sock = connection.sock;
    Outcome outcome = Outcome::kCut;
    try {
      bool closed = false;
      const bool last = connection.requestsLeft <= 1;
      const int readTimeoutMs = static_cast<int>(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000);
      httplib::detail::process_client_socket(
          sock, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_, write_timeout_usec_,
          [&](httplib::Stream& socketStream) {
            BoundedStream strm(socketStream, Clock::now() + kRequestDeadline, connection.next.length, connection.head,
                               readTimeoutMs);
            const bool served = process_request(strm, last, closed, TakesNoBody);
            if (!served || strm.Cut()) return false;
            const bool keep = !strm.AnswerCloses() && !closed && !last && svr_sock_ != INVALID_SOCKET;
            outcome = keep ? Outcome::kKeep : Outcome::kEnd;
            return true;
          });
    } catch (const std::exception& e) {
      XLOG(LV_ERR, L"http server: connection failed: {0}").Arg(std::string(e.what()));
    }
    return outcome;
  }

  void TellListening() {
    {
      std::lock_guard<CheckedMutex> lock(m_listeningLock);
      m_listening = true;
    }
    m_listeningChanged.notify_all();
  }

  const Clock::duration m_headDeadline;
  SocketBudget m_budget;                             // outlives the workers and the head waiter, which close through it
  RefusedPeerLog m_refusedPeers;                     // the accepting thread's
  ConnectionWorkers* m_connectionWorkers = nullptr;  // the listen loop's; made before any connection
  CheckedMutex m_listeningLock;
  std::condition_variable_any m_listeningChanged;
  bool m_listening = false;  // under m_listeningLock
};

// In place of the library's options: SO_REUSEADDR only, since its default
// SO_REUSEPORT would let a second server bind a port that is already held;
// and TCP_NODELAY, which the library set only in its own options.
void OwnSocketOptions(socket_t sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
  SendWithoutDelay(sock);
}

// Only pages that address the loopback server by name and port get an answer;
// a foreign name that merely resolves to 127.0.0.1 does not.
bool IsLoopbackHost(const std::string& host, const std::string& portSuffix) {
  if (host.size() <= portSuffix.size() ||
      host.compare(host.size() - portSuffix.size(), portSuffix.size(), portSuffix) != 0)
    return false;
  const std::string_view name(host.data(), host.size() - portSuffix.size());
  return name == "127.0.0.1" || EqualsNoCase(name, "localhost");
}

void SetText(httplib::Response& res, const char* text) { res.set_content(text, "text/plain"); }

// Only the client's own pages carry the mark (its browser adds it).
bool FromOwnPage(const httplib::Request& req) {
  return req.get_header_value_count(kPageMarkHeader) == 1 && IsPageMark(req.get_header_value(kPageMarkHeader));
}

// Every other asker gets this one answer whatever it asks, so that it cannot
// tell a phone with a picture from one without.
void RefuseScreenshot(httplib::Response& res) {
  res.status = kHttpForbidden;
  res.set_header("Cache-Control", "no-store");
  SetText(res, "forbidden\n");
}

}  // namespace

HttpServer::~HttpServer() { Stop(); }

void HttpServer::Start() {
  std::lock_guard<CheckedMutex> life(m_lifeLock);
  if (m_stopped || (m_server && m_server->is_valid())) return;
  auto server = std::make_shared<BoundedServer>(std::chrono::seconds(s_headDeadlineSeconds.load()),
                                                static_cast<size_t>(s_maxHeldSockets.load()));
  m_server = server;
  if (!m_server->is_valid()) return;
  m_server->set_socket_options(OwnSocketOptions);

  // The port is held from the probe on, so the announced port is ours.
  int port = 0;
  if (!BindFirstFreePort(&port)) {
    XLOG(LV_ERR, L"http server: no free port from {0}").Arg(static_cast<long long>(s_firstPort.load()));
    return;
  }
  if (!server->UseSystemBacklog()) XLOG(LV_ERR, L"http server: listen backlog stays at the library's");
  RegisterRoutes(port);
  m_stopping = false;

  try {
    m_listenThread = StartThread(L"http listen", [server] { server->Listen(); });
  } catch (const std::exception& e) {
    // The page loads without pictures; nobody is told of a port that no one serves.
    XLOG(LV_ERR, L"http server: the listen thread did not start: {0}").Arg(std::string(e.what()));
    server->CloseListener();
    return;
  }
  m_port = port;
  SetLocalServerPort(port);
  Sql::Instance()->Set("screenshotHttpPort", std::to_string(port).c_str());
  // The life lock stays held: a Stop waits for this start to take hold. The
  // listen thread never takes it.
  server->WaitUntilListening();
}

std::atomic<int> HttpServer::s_firstPort{kFirstPort};
std::atomic<int> HttpServer::s_headDeadlineSeconds{5};
std::atomic<int> HttpServer::s_maxHeldSockets{512};

bool HttpServer::BindFirstFreePort(int* port) {
  for (int p = s_firstPort.load(); p <= kLastPort; ++p) {
    if (m_server->bind_to_port(kListenHost, p)) {
      *port = p;
      return true;
    }
  }
  return false;
}

void HttpServer::RegisterRoutes(int port) {
  std::string portSuffix(1, ':');
  portSuffix += std::to_string(port);
  m_server->set_pre_routing_handler([portSuffix](const httplib::Request& req, httplib::Response& res) {
    // Exactly one Host: with two, a proxy or cache on the way may go by the other.
    if (req.get_header_value_count("Host") != 1 || !IsLoopbackHost(req.get_header_value("Host"), portSuffix)) {
      res.status = kHttpForbidden;
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // The library's own refusals (a request line it cannot parse, say) end the
  // connection: what follows such a request may not be a request.
  m_server->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (res.status != kHttpForbidden && res.status != kHttpNotFound) res.set_header("Connection", "close");
    return httplib::Server::HandlerResponse::Unhandled;
  }));
  m_server->Get("/", [](const httplib::Request&, httplib::Response& res) { SetText(res, "Hello World!\n"); });
  m_server->Get("/status", [](const httplib::Request&, httplib::Response& res) { SetText(res, "Hello World111!\n"); });
  m_server->Get("/screenshot", [this](const httplib::Request& req, httplib::Response& res) { OnScreenshot(req, res); });
}

void HttpServer::Stop() {
  std::lock_guard<CheckedMutex> life(m_lifeLock);
  m_stopped = true;
  m_stopping = true;
  if (m_server) m_server->stop();
  if (m_listenThread.joinable()) m_listenThread.join();
  ForgetLocalServerPort(m_port);
}

void HttpServer::SetScreenshotCallback(ScreenshotCallback callback) {
  std::lock_guard<CheckedMutex> guard(m_callbackLock);
  m_screenshotCallback = std::move(callback);
}

HttpServer::ScreenshotCallback HttpServer::Callback() {
  std::lock_guard<CheckedMutex> guard(m_callbackLock);
  return m_screenshotCallback;
}

void HttpServer::OnScreenshot(const httplib::Request& req, httplib::Response& res) {
  if (!FromOwnPage(req)) return RefuseScreenshot(res);
  if (m_stopping) return;
  // A browser's cache must never hand an own page's picture to another page.
  res.set_header("Cache-Control", "no-store");
  try {
    const std::string deviceId = req.get_param_value("deviceId");
    ScreenshotCallback callback = Callback();
    if (callback && !deviceId.empty()) {
      res.body = callback(deviceId);
      res.set_header("Content-Type", "image/jpeg");
    } else {
      SetText(res, "\n");
    }
  } catch (const std::invalid_argument& e) {
    XLOG(LV_ERR, L"Invalid argument: {0}").Arg(std::string(e.what()));
  } catch (const std::out_of_range& e) {
    XLOG(LV_ERR, L"Out of range: {0}").Arg(std::string(e.what()));
  }
}
