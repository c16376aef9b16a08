// The library's set-up calls, decoder probes, camera and microphone feeds, the
// call journal and the library's own threads.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <set>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "core_internal.h"

using namespace core::detail;

namespace {

// Shared state behind the set-up calls, the decoder probes, the call journal and the test side's
// scripted answers. An exported call first journals itself through Record, then reads or changes
// its fields under the one lock and lets go of it before it sleeps or writes the log file. Request
// threads are counted apart from this, in LibraryThreads, and held answers wait under a lock of
// their own, so neither wait blocks journalling. Reset ties the three together: it releases the
// holds, waits for the threads and only then clears the fields.
struct CoreState {
  std::mutex lock;
  std::condition_variable journalled;
  std::vector<coretest::Call> journal;
  std::atomic<bool> keepJournal{false};  // a test's switch: the product journals nothing
  int h264 = 1;  // a PC with working decoders
  int h265 = 1;
  unsigned decoderDelayMs = 0;
  int functionKeyResult = 0;
  bool proxy = false;
  std::string logFolder;
  std::map<std::string, std::pair<int, std::string>> answers;
};

CoreState& State() {
  static CoreState* s = new CoreState;  // library threads may outlive static destruction
  return *s;
}

// Threads the library starts for requests. They are detached (an ended one
// needs no join) and counted, so that Reset can wait for all of them.
struct LibraryThreads {
  std::mutex lock;
  std::condition_variable idle;
  int running = 0;
};
LibraryThreads& Threads() {
  static auto* t = new LibraryThreads;  // a thread's last step may come after static destruction
  return *t;
}

// The library keeps a log of the day in the folder it was given.
void WriteDayLog(const std::string& folder, const std::string& line) {
  if (folder.empty()) return;
  SYSTEMTIME st;
  GetLocalTime(&st);
  char name[64];
  snprintf(name, sizeof(name), "qv-sdk-core_%04d-%02d-%02d.log", st.wYear, st.wMonth, st.wDay);
  // The folder is joined to the name as it stands, so it must end with a separator: "logs" would
  // give a file called "logsqv-sdk-core_..." beside that folder.
  std::string path = folder + name;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  // OPEN_ALWAYS keeps an existing file and leaves the position at its start; without this seek a
  // later line would overwrite the first ones.
  SetFilePointer(h, 0, nullptr, FILE_END);
  std::string text = line + "\r\n";
  DWORD written = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(h);
}

}  // namespace

namespace core::detail {

std::string Text(const char* s) { return s ? std::string(s) : std::string("null"); }

void Record(const char* fn, std::vector<std::string> args) {
  auto& s = State();
  // Read without the lock, so a call costs next to nothing while the journal is off.
  if (!s.keepJournal) return;
  std::lock_guard<std::mutex> g(s.lock);
  s.journal.push_back({fn, std::move(args)});
  s.journalled.notify_all();
}

bool JournalKept() { return State().keepJournal; }

// SendMessageW returns only after the window procedure has handled the message, so the payload
// need not outlive this call. The caller must not hold a lock the window's thread may want.
LRESULT SendCopyData(HWND render, int code, const std::string& payload) {
  COPYDATASTRUCT cds{};
  cds.dwData = static_cast<ULONG_PTR>(code);
  cds.cbData = static_cast<DWORD>(payload.size());
  cds.lpData = payload.empty() ? nullptr : const_cast<char*>(payload.data());
  return SendMessageW(render, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
}

std::string IntBytes(int32_t value) {
  // Shifting the unsigned value keeps negative numbers well defined: 258 becomes the bytes 02 01
  // 00 00, and -1 becomes four bytes of FF.
  auto v = static_cast<uint32_t>(value);
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

void StartLibraryThread(std::function<void()> fn) {
  auto& t = Threads();
  {
    std::lock_guard<std::mutex> g(t.lock);
    // Counted before the thread exists; counted inside it, a JoinLibraryThreads right after this
    // call could see 0 and return too early.
    ++t.running;
  }
  std::thread([fn = std::move(fn)] {
    fn();
    auto& t = Threads();
    std::lock_guard<std::mutex> g(t.lock);
    if (--t.running == 0) t.idle.notify_all();
  }).detach();
}

// Must not run on a library thread: that thread's own count would keep the total above 0 and the
// wait would never end.
void JoinLibraryThreads() {
  auto& t = Threads();
  std::unique_lock<std::mutex> lk(t.lock);
  t.idle.wait(lk, [&] { return t.running == 0; });
}

int FunctionKeyResult() {
  std::lock_guard<std::mutex> g(State().lock);
  return State().functionKeyResult;
}

struct AnswerHolds {
  std::mutex lock;
  std::condition_variable released;
  std::set<std::string> held;  // under lock
};

AnswerHolds& Holds() {
  static auto* holds = new AnswerHolds;  // outlives the library's threads
  return *holds;
}

void WaitWhileAnswersHeld(const std::string& function) {
  AnswerHolds& h = Holds();
  std::unique_lock<std::mutex> lk(h.lock);
  h.released.wait(lk, [&] { return !h.held.count(function); });
}

// Returns false and leaves both outputs untouched when no answer is scripted for the function.
bool ScriptedAnswer(const std::string& function, int* code, std::string* data) {
  std::lock_guard<std::mutex> g(State().lock);
  auto it = State().answers.find(function);
  if (it == State().answers.end()) return false;
  *code = it->second.first;
  *data = it->second.second;
  return true;
}

}  // namespace core::detail

extern "C" {

int qv_core_init(const char* logFolder) {
  Record("qv_core_init", {Text(logFolder)});
  std::string folder = logFolder ? logFolder : "";
  {
    std::lock_guard<std::mutex> g(State().lock);
    State().logFolder = folder;
  }
  WriteDayLog(folder, "core init");
  return 0;
}

int qv_core_enable_global_tcp_proxy(int on) {
  Record("qv_core_enable_global_tcp_proxy", {std::to_string(on)});
  std::lock_guard<std::mutex> g(State().lock);
  State().proxy = on != 0;
  return 0;
}

// The member pointer picks which decoder's answer to read. Delay and answer are copied together
// under the lock, and the sleep comes after it, so other calls go on meanwhile and a SetDecoders
// during the sleep does not alter this result. The value is returned unmasked: 256 stays 256,
// although its low byte 0 means no support.
static int ProbeDecoder(const char* fn, const char* path, int CoreState::*which) {
  Record(fn, {Text(path)});
  unsigned delay;
  int result;
  {
    std::lock_guard<std::mutex> g(State().lock);
    delay = State().decoderDelayMs;
    result = State().*which;
  }
  if (delay) Sleep(delay);
  return result;
}

int qv_core_detection_h265decoder(const char* path) {
  return ProbeDecoder("qv_core_detection_h265decoder", path, &CoreState::h265);
}
int qv_core_detection_h264decoder(const char* path) {
  return ProbeDecoder("qv_core_detection_h264decoder", path, &CoreState::h264);
}

}  // extern "C"

namespace coretest {

void KeepJournal(bool keep) { State().keepJournal = keep; }

std::vector<Call> Journal() {
  std::lock_guard<std::mutex> g(State().lock);
  return State().journal;
}

std::vector<Call> CallsOf(const std::string& function) {
  std::vector<Call> out;
  for (auto& c : Journal())
    if (c.function == function) out.push_back(c);
  return out;
}

void ClearJournal() {
  std::lock_guard<std::mutex> g(State().lock);
  State().journal.clear();
}

void Reset() {
  // Must come first: a request thread waiting in WaitWhileAnswersHeld would never end, and
  // JoinLibraryThreads would wait for it forever.
  HoldRequestAnswers("", false);
  StopAllPhones();
  JoinLibraryThreads();
  ClearReplayDelays();
  ResetMediaSinks();
  auto& s = State();
  // Taken only after the joins, since an ending thread may still need this lock to journal a call
  // or read an answer.
  std::lock_guard<std::mutex> g(s.lock);
  s.journal.clear();
  s.answers.clear();
  s.h264 = s.h265 = 1;
  s.decoderDelayMs = 0;
  s.functionKeyResult = 0;
  s.proxy = false;
  s.logFolder.clear();
}

void SetDecoders(int h264, int h265, unsigned delayMs) {
  std::lock_guard<std::mutex> g(State().lock);
  State().h264 = h264;
  State().h265 = h265;
  State().decoderDelayMs = delayMs;
}

void SetFunctionKeyResult(int code) {
  std::lock_guard<std::mutex> g(State().lock);
  State().functionKeyResult = code;
}

LRESULT SendPush(HWND render, int code, const std::string& payload) {
  LRESULT result = 0;
  // The join keeps the captured references valid but pumps no messages, so calling this on the
  // render window's own thread would deadlock.
  std::thread([&] { result = SendCopyData(render, code, payload); }).join();
  return result;
}

std::string IntPayload(int32_t value) { return IntBytes(value); }

// With the journal switched off no call is added, so an unmet count runs into the timeout and
// gives false.
bool WaitForCalls(const std::string& function, size_t count, unsigned timeoutMs) {
  auto& s = State();
  std::unique_lock<std::mutex> lk(s.lock);
  return s.journalled.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] {
    size_t n = 0;
    for (auto& c : s.journal) n += c.function == function;
    return n >= count;
  });
}

void HoldRequestAnswers(const std::string& function, bool hold) {
  AnswerHolds& h = core::detail::Holds();
  {
    std::lock_guard<std::mutex> g(h.lock);
    // An empty name releases every function, even when hold is true.
    if (function.empty()) {
      h.held.clear();
    } else if (hold) {
      h.held.insert(function);
    } else {
      h.held.erase(function);
    }
  }
  // One condition serves all function names, so every waiter must wake and check its own.
  h.released.notify_all();
}

void SetRequestAnswer(const std::string& function, int code, const std::string& data) {
  std::lock_guard<std::mutex> g(State().lock);
  State().answers[function] = {code, data};
}

void SendPushes(HWND render, const std::vector<std::pair<int, std::string>>& pushes,
                const std::function<void(size_t)>& beforeEach) {
  // A single thread keeps the order: push i has been handled before beforeEach(i + 1) runs. As in
  // SendPush, the caller must not be the window's thread.
  std::thread([&] {
    for (size_t i = 0; i < pushes.size(); ++i) {
      if (beforeEach) beforeEach(i);
      SendCopyData(render, pushes[i].first, pushes[i].second);
    }
  }).join();
}

bool GlobalProxyEnabled() {
  std::lock_guard<std::mutex> g(State().lock);
  return State().proxy;
}

}  // namespace coretest
