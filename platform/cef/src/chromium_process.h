// Debian's headless chromium as a child process, spoken to over its DevTools
// pipe (--remote-debugging-pipe: we write commands to its descriptor 3 and
// read replies and events from its descriptor 4, each message a JSON text
// ended by a NUL byte).
#pragma once
#include <sys/types.h>

#include <cjson/cJSON.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace cefimpl {

// The chromium executable on the PATH (or Debian's place); empty when absent.
std::string ChromiumExecutable();

// cJSON trees owned by a unique_ptr.
struct JsonDelete {
  void operator()(cJSON* j) const { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, JsonDelete>;
// The string member's text, or "".
std::string JsonString(const cJSON* object, const char* name);

class DevToolsPipe {
 public:
  // Reader thread: every event (a message without "id"), in order.
  using EventFn = std::function<void(const cJSON* message)>;
  // Reader thread: a command's reply, its "result" or else its "error".
  using ReplyFn = std::function<void(const cJSON* result, const cJSON* error)>;

  ~DevToolsPipe();
  // Starts the browser with argv (argv[0] the executable) in a process group
  // of its own; false when it cannot be started.
  bool Start(const std::vector<std::string>& argv, EventFn onEvent);
  // Closes the pipe (the browser ends with it), waits up to grace for its
  // end, then kills the process group; joins the reader.
  void Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
  // False once the pipe closed or the browser's process ended.
  bool Running();
  // The browser's process has ended (its helpers may still hold the pipe).
  bool Ended();
  pid_t Pid() const { return pid_; }
  // The browser's wait status as Stop reaped it (0 before).
  int ExitStatus();

  // Sends a command (params taken over; null for none) to the browser
  // (session empty) or a page session; returns its id, 0 when not sent.
  int Send(const std::string& method, cJSON* params, const std::string& session = {});
  // As Send; onReply runs with the reply unless the pipe closes first.
  int Send(const std::string& method, cJSON* params, const std::string& session, ReplyFn onReply);
  // Sends and waits for the reply's "result"; null on an error reply, a
  // closed pipe, the browser's end or after the time-out. Never from the
  // reader thread.
  Json Call(const std::string& method, cJSON* params, const std::string& session = {}, int timeoutMs = 30000);

 private:
  int Post(const std::string& method, cJSON* params, const std::string& session, bool awaitReply,
           ReplyFn onReply = nullptr);
  void Read();
  void Dispatch(std::string_view text);

  pid_t pid_ = -1;
  int toBrowser_ = -1;
  int fromBrowser_ = -1;
  std::thread reader_;
  EventFn onEvent_;

  std::mutex writeMu_;  // one command at a time on the pipe
  std::mutex mu_;       // guards what follows
  std::condition_variable replied_;
  int nextId_ = 0;
  bool closed_ = false;
  int exitStatus_ = 0;
  std::map<int, Json> replies_;  // null: an error reply
  std::set<int> waiting_;
  std::map<int, ReplyFn> onReply_;
};

// kill() of a process group we started; refuses a pgid of 0 or less, whose
// kill would reach this process's own group or every process of the user.
int SignalProcessGroup(pid_t pgid, int sig);

}  // namespace cefimpl
