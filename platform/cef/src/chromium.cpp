// The second page backend: Debian's headless chromium over its DevTools pipe.
// One browser process per framework start; a page target (with a flat
// session) per CefBrowser. Events arrive on the pipe's reader thread, which
// keeps the frame table; the browser-side handlers run on the UI thread and
// the render side (script contexts, window functions) on the renderer thread,
// as with the page driver.
//
// Window functions: every new document first runs kBridgeScript. It asks,
// by a synchronous XMLHttpRequest to the reserved address kBridgeBase, which
// functions the render handler bound on the new context and defines those;
// each call is another synchronous request carrying the function's name, a
// line break and the arguments as JSON, so that the name is known (and the
// handler asked whether it takes calls there) before the text is read. The Fetch
// domain pauses these requests before they leave the browser; the renderer
// thread runs the handler and the request is fulfilled with its answer, so
// page script gets the return value synchronously. The frame comes from the
// browser's own request record, never from the page.
// Such a call costs 3-8 ms (a blocking prompt() answered through the dialog
// domain 11-20 ms, a debugger pause about two round trips of the pipe). The
// calls a handler only passes on (CefV8Handler::PassOnRule) need no answer:
// they return at once and go out through a binding (Runtime.bindingCalled,
// whose execution context the engine names, so again the frame is its own
// record), and the renderer thread runs them in their order.
#include <openssl/evp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <win32/fspath.h>

#include <atomic>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "backend.h"
#include "chromium_process.h"
#include "command_line_impl.h"
#include "events.h"
#include "include/cef_task.h"
#include "include/cef_v8.h"
#include "journal.h"
#include "origin_whitelist.h"
#include "runtime.h"
#include "script_text.h"
#include "url_text.h"
#include "v8_impl.h"

namespace cefimpl {
namespace {

constexpr char kBridgeBase[] = "https://tavro-bridge.invalid/";
constexpr char kPassOnBinding[] = "tavroPassOn";
// The binding is taken off the window before the page's own script runs, so
// only this script passes calls on; so are the functions it relies on.
const char kBridgeScript[] = R"JS((function () {
  var post = window.tavroPassOn;
  try { delete window.tavroPassOn; } catch (e) {}
  if (!/^(https?|file):$/.test(location.protocol)) return;
  var base = 'https://tavro-bridge.invalid/';
  var parse = JSON.parse, stringify = JSON.stringify, slice = Array.prototype.slice;
  function ask(what, text) {
    var x = new XMLHttpRequest();
    x.open('GET', base + what + '?' + encodeURIComponent(text), false);
    x.send();
    return parse(x.responseText);
  }
  function passesOn(rule, a) {
    if (typeof post !== 'function' || typeof a[0] !== 'string') return false;
    if (rule.every) return true;
    var m;
    try { m = parse(a[0]); } catch (e) { return false; }
    if (m === null || typeof m !== 'object') return false;
    var t = m[rule.key];
    return typeof t === 'string' && t !== '' && rule.wait[t] !== true;
  }
  var functions;
  try { functions = ask('context', ''); } catch (e) { return; }
  functions.forEach(function (d) {
    var name = d.n, rule = d.p;
    if (rule) {
      var wait = Object.create(null);
      rule.wait.forEach(function (t) { wait[t] = true; });
      rule.wait = wait;
    }
    var f = function () {
      var a = slice.call(arguments);
      if (rule && passesOn(rule, a)) {
        post(name + '\n' + stringify(a));
        f.tavroHandled = true;
        return rule.answer;
      }
      var r = ask('call', name + '\n' + stringify(a));
      f.tavroHandled = r.h;
      if (r.e !== undefined) throw new Error(r.e);
      return r.v;
    };
    window[name] = f;
  });
})();)JS";

std::string Base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::string Unbase64(const std::string& text) {
  if (text.empty() || text.size() % 4 != 0) return {};
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  size_t padding = text.back() == '=' ? (text[text.size() - 2] == '=' ? 2 : 1) : 0;
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

// The query of a bridge address, percent-decoded (encodeURIComponent's output).
std::string QueryText(const std::string& url) {
  const size_t q = url.find('?');
  return q == std::string::npos ? std::string() : PercentDecoded(url.substr(q + 1));
}

// Frames report local files as Windows addresses (file:///Z:/dir/a%20b.html);
// chromium knows only native ones (file:///dir/a%20b.html).
std::string ToEngineUrl(const std::string& url) {
  if (url.rfind("file:///", 0) != 0) return url;
  const size_t end = url.find_first_of("?#");
  std::string out = "file://";
  for (unsigned char c : winfs::ToFsPath(FileUrlToPath(url)).string()) {
    if (std::isalnum(c) || std::strchr("/-._~!$&'()*+,;=:@", c)) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out + (end == std::string::npos ? "" : url.substr(end));
}

std::string FromEngineUrl(const std::string& url) {
  if (url.rfind("file:///", 0) != 0) return url;
  const size_t end = url.find_first_of("?#");
  const std::string native = PercentDecoded(url.substr(7, end == std::string::npos ? end : end - 7));
  return NormalizeUrl(CefString(winfs::FromFsPath(native)).ToString()) + (end == std::string::npos ? "" : url.substr(end));
}

cJSON* Object(std::initializer_list<std::pair<const char*, cJSON*>> members) {
  cJSON* o = cJSON_CreateObject();
  for (auto& [name, value] : members) cJSON_AddItemToObject(o, name, value);
  return o;
}
cJSON* Str(const std::string& s) { return cJSON_CreateString(s.c_str()); }
cJSON* Num(double n) { return cJSON_CreateNumber(n); }

bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// A request's header (an object of names and values), by name in any case.
std::string HeaderValue(const cJSON* headers, const char* name) {
  const cJSON* h = nullptr;
  cJSON_ArrayForEach(h, headers) if (h->string && SameName(h->string, name) && cJSON_IsString(h)) return h->valuestring;
  return {};
}

void AddHeader(cJSON* headers, const std::string& name, const std::string& value) {
  cJSON_AddItemToArray(headers, Object({{"name", Str(name)}, {"value", Str(value)}}));
}

// A response's headers (a list of names and values) with those that let a
// document of origin read it, in place of any it had.
cJSON* AllowingHeaders(const cJSON* original, const std::string& origin) {
  cJSON* out = cJSON_CreateArray();
  const cJSON* h = nullptr;
  cJSON_ArrayForEach(h, original) {
    const std::string name = JsonString(h, "name");
    if (!SameName(name, "Access-Control-Allow-Origin") && !SameName(name, "Access-Control-Allow-Credentials"))
      AddHeader(out, name, JsonString(h, "value"));
  }
  AddHeader(out, "Access-Control-Allow-Origin", origin);
  AddHeader(out, "Access-Control-Allow-Credentials", "true");
  AddHeader(out, "Vary", "Origin");
  return out;
}

// A pattern of the Fetch domain for the addresses that begin with prefix.
std::string PrefixPattern(const std::string& prefix) {
  std::string pattern;
  for (char c : prefix) {
    if (c == '*' || c == '?' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "*";
}

// The Fetch domain's patterns: the bridge's address and documents, the
// addresses the page's client looks at before their requests go out, and the
// allow list's targets at both stages (their preflights are answered, their
// responses get the allowing headers).
cJSON* FetchPatterns(const std::vector<std::string>& resourceAddresses) {
  cJSON* patterns = cJSON_CreateArray();
  cJSON_AddItemToArray(patterns, Object({{"urlPattern", Str(std::string(kBridgeBase) + "*")}}));
  cJSON_AddItemToArray(patterns, Object({{"resourceType", Str("Document")}}));
  for (const std::string& prefix : resourceAddresses)
    cJSON_AddItemToArray(patterns, Object({{"urlPattern", Str(PrefixPattern(prefix))}}));
  std::set<std::string> targets;
  for (const auto& e : CrossOriginEntries()) {
    targets.insert(e.targetProtocol + "://" + e.targetDomain + "*");
    if (e.allowTargetSubdomains) targets.insert(e.targetProtocol + "://*." + e.targetDomain + "*");
  }
  for (const std::string& target : targets)
    for (const char* stage : {"Request", "Response"})
      cJSON_AddItemToArray(patterns, Object({{"urlPattern", Str(target)}, {"requestStage", Str(stage)}}));
  return Object({{"patterns", patterns}});
}

// A page's viewport in CSS pixels, and how large each is drawn.
cJSON* Metrics(int width, int height, double scale) {
  return Object({{"width", Num(width)},
                 {"height", Num(height)},
                 {"deviceScaleFactor", Num(scale)},
                 {"mobile", cJSON_CreateFalse()}});
}

std::string Printed(const cJSON* json) {
  char* text = json ? cJSON_PrintUnformatted(json) : nullptr;
  std::string out = text ? text : "";
  cJSON_free(text);
  return out;
}

const cJSON* Member(const cJSON* o, const char* name) { return cJSON_GetObjectItemCaseSensitive(o, name); }

struct FrameState {
  CefRefPtr<BrowserImpl> browser;
  CefRefPtr<FrameImpl> frame;
  std::string session;
  std::string parent;      // the engine's id of the parent frame; empty for a main frame
  bool detaching = false;  // its element is going: a frame detach follows
  int contextId = 0;
  // The navigation under way.
  uint64_t requestedKey = 0;  // asked for by Navigate, not yet seen as a request
  uint64_t key = 0;
  std::string networkId;
  std::string url;
  int status = 0;
  bool committed = false;
  bool ended = false;  // failed or cancelled: no load end follows
  cef_transition_type_t transition = TT_LINK;
};

struct Session {
  CefRefPtr<BrowserImpl> browser;
  std::string targetId;
  int width = 800, height = 600;  // the browser's size in its host window
  // Requests to addresses that begin with one of these go to the client first.
  std::vector<std::string> resourceAddresses;
};

// What the browser's client wants to see of its pages' requests before they go out.
std::vector<std::string> ResourceAddresses(CefRefPtr<BrowserImpl> b) {
  auto client = b->GetClient();
  auto handler = client ? client->GetRequestHandler() : nullptr;
  std::vector<std::string> out;
  if (handler)
    for (const CefString& prefix : handler->GetResourceRequestAddresses())
      if (!prefix.empty()) out.push_back(prefix.ToString());
  return out;
}

// A paused request's headers (an object of names and values).
RequestHeaders PausedHeaders(const cJSON* request) {
  RequestHeaders out;
  const cJSON* h = nullptr;
  cJSON_ArrayForEach(h, cJSON_GetObjectItemCaseSensitive(request, "headers")) if (h->string && cJSON_IsString(h))
      out.emplace_back(h->string, h->valuestring);
  return out;
}

struct Download {
  std::shared_ptr<EngineDownload> download;
  std::wstring path;  // where the client's handler wants it
};

// The start of chromium, for CefInitialize: a fresh profile, the process on
// its pipe, and the wait for its first answer.

// How long CefInitialize waits for chromium's first answer; a chromium still
// starting then (a loaded machine) is waited for beyond it.
constexpr int kStartAnswerMs = 30000;
std::atomic<int> g_startAnswerMs{kStartAnswerMs};  // the test side may shorten it
// A call of the start's that waits as long as chromium runs.
constexpr int kAsLongAsItRuns = std::numeric_limits<int>::max();

// How a process ended, from its wait status.
std::string EndedHow(int status) {
  if (WIFSIGNALED(status))
    return "ended by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
  return "ended with exit status " + std::to_string(WEXITSTATUS(status));
}

// This process's open-file limit, which its children inherit.
std::string OpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return "unknown";
  return limit.rlim_cur == RLIM_INFINITY ? "none" : std::to_string(limit.rlim_cur);
}

// The user-data folder: the settings' cache folder, else one per process
// under the application-data folder of this program.
std::filesystem::path UserDataDir(const CefSettings& settings) {
  for (const CefString* configured : {&settings.root_cache_path, &settings.cache_path})
    if (!configured->empty()) return winfs::ToFsPath(configured->ToWString()) / ("browser-" + std::to_string(getpid()));
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  std::filesystem::path base = data && data[0] == '/' ? std::filesystem::path(data)
                                                      : std::filesystem::path(home ? home : "/tmp") / ".local/share";
  return base / program_invocation_short_name / ("browser-" + std::to_string(getpid()));
}

// A client that ends without CefShutdown leaves its folder; the next start
// removes those of processes that are gone.
void RemoveStaleUserData(const std::filesystem::path& parent) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("browser-", 0) != 0 || name.size() > 18 || name.find_first_not_of("0123456789", 8) != std::string::npos)
      continue;
    const long pid = std::strtol(name.c_str() + 8, nullptr, 10);
    if (pid <= 0 || pid == getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code removeError;
    std::filesystem::remove_all(it->path(), removeError);
  }
}

// The application's switches that chromium can take: names without blanks.
void AddAppSwitches(CefRefPtr<CefCommandLine> commandLine, std::vector<std::string>& argv) {
  auto all = Argv(commandLine);
  for (size_t i = 1; i < all.size(); ++i) {
    std::string a = CefString(all[i]).ToString();
    if (a.rfind("--", 0) == 0 && a.find_first_of(" \t") == std::string::npos && a.size() > 2) argv.push_back(a);
  }
}

class ChromiumPages final : public PageBackend {
 public:
  // CefInitialize's thread: chromium on a fresh profile of its own.
  int Start(const CefSettings& settings, CefRefPtr<CefCommandLine> commandLine) override {
    const std::string exe = ChromiumExecutable();
    if (exe.empty()) {
      fprintf(stderr, "browser framework: chromium not found\n");
      return CEF_RESULT_CODE_KILLED;
    }
    const char* pictures = std::getenv("TAVRO_TEST_PICTURES");
    pictures_ = pictures ? pictures : "";
    userData_ = UserDataDir(settings);
    RemoveStaleUserData(userData_.parent_path());
    std::error_code ec;
    std::filesystem::remove_all(userData_, ec);  // a dead process of the same id left it
    std::filesystem::create_directories(userData_, ec);
    std::filesystem::permissions(userData_, std::filesystem::perms::owner_all, ec);  // the user's alone
    std::vector<std::string> argv = {exe,
                                     "--headless",
                                     "--remote-debugging-pipe",
                                     "--user-data-dir=" + userData_.string(),
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--hide-scrollbars",
                                     "--mute-audio"};
    // Chromium refuses to run its sandbox as root.
    if (geteuid() == 0) argv.push_back("--no-sandbox");
    // A port only when the developer switch asked for one.
    if (settings.remote_debugging_port > 0)
      argv.push_back("--remote-debugging-port=" + std::to_string(settings.remote_debugging_port));
    AddAppSwitches(commandLine, argv);
    argv.push_back("about:blank");  // the first browser's page (TakeStartPage)
    startPageTaken_ = false;
    if (!pipe_.Start(argv, [this](const cJSON* m) { OnEvent(m); })) {
      fprintf(stderr, "browser framework: chromium could not be started: %s\n", strerror(errno));
      return CEF_RESULT_CODE_KILLED;
    }
    pipe_.Send("Target.setDiscoverTargets", Object({{"discover", cJSON_CreateTrue()}}));
    // Downloads land under the profile by their id and move to the path the
    // client's handler chose once complete.
    pipe_.Send("Browser.setDownloadBehavior", Object({{"behavior", Str("allowAndName")},
                                                      {"downloadPath", Str((userData_ / "downloads").string())},
                                                      {"eventsEnabled", cJSON_CreateTrue()}}));
    return AwaitFirstAnswer();
  }

  // CefStopWaitingForStart: a wait under way ends now, and one that begins
  // before the next CefShutdown does not wait.
  void StopWaitingForStart() {
    std::lock_guard<std::mutex> g(startMu_);
    waitStopped_ = true;
    startEnded_.notify_all();
  }

  // CefShutdown: the request was for this run of the framework; the next
  // waits again.
  void ForgetStopWaitingForStart() {
    std::lock_guard<std::mutex> g(startMu_);
    waitStopped_ = false;
  }

  void CancelStart() override {
    {
      std::lock_guard<std::mutex> g(startMu_);
      cancelled_ = true;
      // Still starting: nothing of it is worth waiting for.
      if (start_ == StartStage::GoesOn) StopEngine(std::chrono::milliseconds(0));
    }
    if (starter_.joinable()) starter_.join();
  }

  void Stop() override {
    CancelStart();
    std::lock_guard<std::mutex> g(startMu_);
    StopEngine();
  }

 private:
  // CefInitialize's thread, chromium started: script running in its start
  // page says it runs. One that cannot (too few open files, for one) ends as
  // it starts, and every browser would fail without a word. One that is only
  // slow is waited for beyond this.
  int AwaitFirstAnswer() {
    {
      std::lock_guard<std::mutex> g(startMu_);
      start_ = StartStage::Awaited;
      cancelled_ = false;
    }
    starter_ = std::thread([this] { AwaitStart(); });
    std::unique_lock<std::mutex> lk(startMu_);
    const int waitMs = g_startAnswerMs.load();
    startEnded_.wait_for(lk, std::chrono::milliseconds(waitMs),
                         [this] { return start_ == StartStage::Ended || waitStopped_; });
    if (start_ != StartStage::Ended) {
      start_ = StartStage::GoesOn;
      if (waitStopped_)
        fprintf(stderr, "browser framework: chromium had not answered as it started when the wait for it stopped\n");
      else
        fprintf(stderr, "browser framework: chromium did not answer within %g s as it started; waiting for it\n",
                waitMs / 1000.0);
      return kStartGoesOn;
    }
    lk.unlock();
    starter_.join();
    return startCode_;
  }

  // Under startMu_: chromium and its helpers end, its pages and profile go.
  void StopEngine(std::chrono::milliseconds grace = std::chrono::seconds(5)) {
    pipe_.Stop(grace);
    {
      std::lock_guard<std::mutex> g(mu_);
      frames_.clear();
      sessions_.clear();
      downloads_.clear();
      networkFrames_.clear();
    }
    std::error_code ec;
    if (!userData_.empty()) std::filesystem::remove_all(userData_, ec);
    userData_.clear();
  }

  // The starter thread: chromium's first answer, or its end, which then
  // goes to CefInitialize or, once it returned, to the framework.
  void AwaitStart() {
    const bool runs = StartPageRuns();
    std::unique_lock<std::mutex> lk(startMu_);
    if (cancelled_) return;  // the framework shuts down: no outcome
    int code = CEF_RESULT_CODE_NORMAL_EXIT;
    if (!runs) {
      code = CEF_RESULT_CODE_KILLED;
      StopEngine();
      fprintf(stderr, "browser framework: chromium %s as it started (open-file limit %s)\n",
              EndedHow(pipe_.ExitStatus()).c_str(), OpenFileLimit().c_str());
    }
    const bool wentOn = start_ == StartStage::GoesOn;
    start_ = StartStage::Ended;
    startCode_ = code;
    lk.unlock();
    startEnded_.notify_all();
    if (wentOn) EndStart(code);
  }

  // At the start: the page chromium opened at its start runs script, so its
  // renderer and their helpers are up; the page is left for the first browser.
  // Waits as long as chromium runs; false once it ended (or was stopped). An
  // error reply is an answer too.
  bool StartPageRuns() {
    Json targets = pipe_.Call("Target.getTargets", nullptr, {}, kAsLongAsItRuns);
    if (!targets) return StillRuns();
    std::string targetId;
    const cJSON* info = nullptr;
    cJSON_ArrayForEach(info, Member(targets.get(), "targetInfos")) {
      if (JsonString(info, "type") == "page" && JsonString(info, "url") == "about:blank")
        targetId = JsonString(info, "targetId");
    }
    if (targetId.empty()) return true;  // none to look into: it answered
    Json attached =
        pipe_.Call("Target.attachToTarget", Object({{"targetId", Str(targetId)}, {"flatten", cJSON_CreateTrue()}}), {},
                   kAsLongAsItRuns);
    const std::string session = JsonString(attached.get(), "sessionId");
    if (session.empty()) return StillRuns();
    const bool runs =
        pipe_.Call("Runtime.evaluate", Object({{"expression", Str("1")}}), session, kAsLongAsItRuns) != nullptr;
    pipe_.Call("Target.detachFromTarget", Object({{"sessionId", Str(session)}}), {}, kAsLongAsItRuns);
    return runs || StillRuns();
  }

  // After a call that got no result: chromium answered with an error, or it
  // is gone (its pipe closed, its process ended).
  bool StillRuns() { return pipe_.Running() && !pipe_.Ended(); }

  // UI thread: the page target chromium opened at its start (once a start),
  // or none.
  std::string TakeStartPage() {
    if (startPageTaken_.exchange(true)) return {};
    Json targets = pipe_.Call("Target.getTargets", nullptr);
    const cJSON* info = nullptr;
    cJSON_ArrayForEach(info, Member(targets.get(), "targetInfos")) {
      if (JsonString(info, "type") == "page" && JsonString(info, "url") == "about:blank" &&
          JsonString(info, "openerId").empty() && !cJSON_IsTrue(Member(info, "attached")))
        return JsonString(info, "targetId");
    }
    return {};
  }

  // The start: awaited by CefInitialize, going on beyond it, or ended.
  enum class StartStage { Awaited, GoesOn, Ended };
  std::thread starter_;  // CefInitialize's and CefShutdown's thread
  std::mutex startMu_;   // guards what follows, and every stop of the engine
  std::condition_variable startEnded_;
  StartStage start_ = StartStage::Ended;
  int startCode_ = CEF_RESULT_CODE_NORMAL_EXIT;
  bool cancelled_ = false;    // CefShutdown came first
  bool waitStopped_ = false;  // CefStopWaitingForStart came; until CefShutdown
  std::atomic<bool> startPageTaken_{false};

 public:
  FetchOutcome Fetch(const std::string&) override { return {ERR_FAILED, 0}; }
  void DocumentReady(CefRefPtr<FrameImpl>) override {}

  bool BrowserCreated(CefRefPtr<BrowserImpl> b, const CefWindowInfo& info) override {
    if (!pipe_.Running()) return false;
    // The first browser takes the page chromium opened at its start, whose
    // renderer started with the browser; the others get new pages.
    std::string targetId = TakeStartPage();
    if (targetId.empty()) {
      Json created = pipe_.Call("Target.createTarget", Object({{"url", Str("about:blank")}}));
      targetId = JsonString(created.get(), "targetId");
    }
    if (targetId.empty()) return false;
    Json attached =
        pipe_.Call("Target.attachToTarget", Object({{"targetId", Str(targetId)}, {"flatten", cJSON_CreateTrue()}}));
    const std::string session = JsonString(attached.get(), "sessionId");
    if (session.empty()) {
      pipe_.Send("Target.closeTarget", Object({{"targetId", Str(targetId)}}));
      return false;
    }
    const int width = info.bounds.width > 0 ? info.bounds.width : 800;
    const int height = info.bounds.height > 0 ? info.bounds.height : 600;
    const std::vector<std::string> resourceAddresses = ResourceAddresses(b);
    {
      std::lock_guard<std::mutex> g(mu_);
      sessions_[session] = {b, targetId, width, height, resourceAddresses};
      FrameState& main = frames_[targetId];  // a page's main frame has the target's id
      main.browser = b;
      main.frame = b->MainFrame();
      main.session = session;
    }
    pipe_.Send("Emulation.setDeviceMetricsOverride", Metrics(width, height, 1), session);
    pipe_.Send("Page.addScriptToEvaluateOnNewDocument", Object({{"source", Str(kBridgeScript)}}), session);
    pipe_.Send("Fetch.enable", FetchPatterns(resourceAddresses), session);
    pipe_.Send("Runtime.enable", nullptr, session);
    pipe_.Send("Runtime.addBinding", Object({{"name", Str(kPassOnBinding)}}), session);
    pipe_.Send("Network.enable", nullptr, session);
    // The domains above are on before the first navigation: commands of a
    // session run in order.
    return pipe_.Call("Page.enable", nullptr, session) != nullptr;
  }

  // Pages made before the entry pause its requests too from now on.
  void CrossOriginListChanged() override {
    std::map<std::string, std::vector<std::string>> sessions;
    {
      std::lock_guard<std::mutex> g(mu_);
      for (auto& [session, target] : sessions_) sessions[session] = target.resourceAddresses;
    }
    for (const auto& [session, addresses] : sessions) pipe_.Send("Fetch.enable", FetchPatterns(addresses), session);
  }

  void BrowserClosed(CefRefPtr<BrowserImpl> b) override {
    std::string targetId, session;
    {
      std::lock_guard<std::mutex> g(mu_);
      for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (it->second.browser == b) {
          targetId = it->second.targetId;
          session = it->first;
          it = sessions_.erase(it);
        } else {
          ++it;
        }
      }
      for (auto it = frames_.begin(); it != frames_.end();)
        it = it->second.browser == b ? EraseFrame(it) : std::next(it);
    }
    if (!session.empty()) LeavePicture(b, session);
    if (!targetId.empty()) pipe_.Send("Target.closeTarget", Object({{"targetId", Str(targetId)}}));
  }

  bool Navigate(CefRefPtr<BrowserImpl>, CefRefPtr<FrameImpl> f, const std::string& url, uint64_t key) override {
    std::string frameId, session;
    {
      std::lock_guard<std::mutex> g(mu_);
      FrameState* s = Find(f, &frameId);
      if (s) {
        if (s->requestedKey) journal::FinishLoad(s->requestedKey, ceftest::LoadRecord::State::Superseded);
        s->requestedKey = key;
        session = s->session;
      }
    }
    if (session.empty() ||
        !pipe_.Send("Page.navigate", Object({{"url", Str(ToEngineUrl(url))}, {"frameId", Str(frameId)}}), session,
                    [this, f, url, key](const cJSON* result, const cJSON* error) {
                      NavigateRefused(f, url, key, result, error);
                    }))
      journal::FinishLoad(key, ceftest::LoadRecord::State::Cancelled);
    return true;
  }

  void ExecuteScript(CefRefPtr<FrameImpl> f, const std::string& code, const std::string& scriptUrl,
                     int startLine) override {
    auto b = f->Browser();
    if (journal::Kept())
      journal::AddScript({b ? b->GetIdentifier() : 0, f->GetIdentifier(), f->Url(), code, scriptUrl, startLine,
                          GetCurrentThreadId()});
    std::string session;
    cJSON* params = Object({{"expression", Str(code)}});
    if (!Target(f, &session, params)) {
      cJSON_Delete(params);
      return;
    }
    pipe_.Send("Runtime.evaluate", params, session);
  }

  std::optional<ceftest::CallResult> CallFunction(CefRefPtr<FrameImpl> f, const std::string& name,
                                                  const std::vector<ceftest::JsValue>& args, DWORD timeoutMs) override {
    ceftest::CallResult result;
    if (CefCurrentlyOn(TID_RENDERER)) {
      // The call needs the renderer thread to answer the page.
      result.exception = "not from the renderer thread";
      return result;
    }
    std::string list;
    for (auto& a : args) list += (list.empty() ? "" : ",") + a.Json();
    const std::string expression = "(function () { var f = window[" + ceftest::JsValue(name).Json() +
                                   "]; if (typeof f !== 'function') return {found: false};"
                                   " try { var v = f.apply(window, [" +
                                   list +
                                   "]); return {found: true, handled: f.tavroHandled === true,"
                                   " undef: v === undefined, value: v === undefined ? null : v}; }"
                                   " catch (e) { return {found: true, handled: true, exception: String(e && e.message)}; }"
                                   "})()";
    std::string session;
    cJSON* params = Object({{"expression", Str(expression)}, {"returnByValue", cJSON_CreateTrue()}});
    if (!Target(f, &session, params)) {
      cJSON_Delete(params);
      return result;
    }
    const uint64_t passedOn = passedOn_.load();
    Json reply = pipe_.Call("Runtime.evaluate", params, session, static_cast<int>(timeoutMs));
    // A call passed on was read before the reply (the engine sends its page's
    // events first); once the renderer thread ran it, it is done as a
    // waiting call would be.
    if (passedOn_.load() != passedOn) RunOnRendererAndWait([] {});
    const cJSON* value = Member(Member(reply.get(), "result"), "value");
    if (!value) {
      result.exception = reply ? Printed(Member(reply.get(), "exceptionDetails")) : "timed out";
      return result;
    }
    result.found = cJSON_IsTrue(Member(value, "found"));
    result.handled = cJSON_IsTrue(Member(value, "handled"));
    result.exception = JsonString(value, "exception");
    if (!cJSON_IsTrue(Member(value, "undef")) && Member(value, "value"))
      result.value = ceftest::JsValue::Parse(Printed(Member(value, "value"))).value_or(ceftest::JsValue());
    return result;
  }

  // The browser's zoom as the page meets it: the same window holds more or
  // fewer CSS pixels, drawn at that scale.
  void Zoom(CefRefPtr<BrowserImpl> b, double level) override { SetViewport(b, 0, 0, level); }

  // The page fills the browser's window; a minimised one (no size) keeps the
  // page as it was.
  void Resized(CefRefPtr<BrowserImpl> b, int width, int height) override {
    if (width > 0 && height > 0) SetViewport(b, width, height, b->GetZoomLevel());
  }

  // The browser's size (0: as it was) at the zoom level. One change at a
  // time, so that the last one made is the one the page keeps.
  void SetViewport(CefRefPtr<BrowserImpl> b, int width, int height, double level) {
    std::lock_guard<std::mutex> one(viewportMu_);
    std::string session;
    {
      std::lock_guard<std::mutex> g(mu_);
      for (auto& [s, target] : sessions_) {
        if (target.browser != b) continue;
        session = s;
        if (width > 0) {
          target.width = width;
          target.height = height;
        }
        width = target.width;
        height = target.height;
      }
    }
    // The engine's own zoom range.
    const double factor = std::clamp(std::pow(1.2, level), 0.25, 5.0);
    if (session.empty() || std::isnan(factor)) return;
    pipe_.Send("Emulation.setDeviceMetricsOverride",
               Metrics(static_cast<int>(std::lround(width / factor)), static_cast<int>(std::lround(height / factor)),
                       factor),
               session);
  }

  // A script round trip through every page: the events the engine sent
  // before its reply were handled first (the pipe keeps their order).
  bool Flush(DWORD timeoutMs) override {
    std::vector<std::string> sessions;
    {
      std::lock_guard<std::mutex> g(mu_);
      for (auto& [session, target] : sessions_) sessions.push_back(session);
    }
    // A page closing meanwhile answers with an error: only the time counts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (const std::string& session : sessions) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pipe_.Call("Runtime.evaluate", Object({{"expression", Str("0")}}), session, static_cast<int>(left.count()));
    }
    return std::chrono::steady_clock::now() < deadline;
  }

  std::string ScreenshotPng(CefRefPtr<BrowserImpl> b, DWORD timeoutMs) override {
    std::string session;
    {
      std::lock_guard<std::mutex> g(mu_);
      for (auto& [s, target] : sessions_)
        if (target.browser == b) session = s;
    }
    return session.empty() ? std::string() : Picture(session, timeoutMs);
  }

 private:
  // Under mu_: the state of the stand-in's frame, and its engine id.
  FrameState* Find(CefRefPtr<FrameImpl> f, std::string* frameId) {
    for (auto& [id, s] : frames_) {
      if (s.frame == f) {
        *frameId = id;
        return &s;
      }
    }
    return nullptr;
  }

  // The session of the frame's page and, for a sub-frame, its context in params.
  bool Target(CefRefPtr<FrameImpl> f, std::string* session, cJSON* params) {
    std::lock_guard<std::mutex> g(mu_);
    std::string frameId;
    FrameState* s = Find(f, &frameId);
    if (!s) return false;
    *session = s->session;
    if (!f->IsMain() && s->contextId) cJSON_AddNumberToObject(params, "contextId", s->contextId);
    return true;
  }

  // Reader thread.
  void OnEvent(const cJSON* m) {
    const std::string method = JsonString(m, "method");
    const std::string session = JsonString(m, "sessionId");
    const cJSON* p = Member(m, "params");
    if (method == "Fetch.requestPaused") return RequestPaused(session, p);
    if (method == "Page.frameAttached") return FrameAttached(session, p);
    if (method == "Page.frameSubtreeWillBeDetached") return SubtreeDetaching(p);
    if (method == "Page.frameDetached") return FrameDetached(p);
    if (method == "Page.frameNavigated") return FrameNavigated(p);
    if (method == "Page.navigatedWithinDocument") return WithinDocument(p);
    if (method == "Page.frameStartedLoading") return LoadingState(JsonString(p, "frameId"), true);
    if (method == "Page.frameStoppedLoading") return StoppedLoading(JsonString(p, "frameId"));
    if (method == "Network.responseReceived") return ResponseReceived(p);
    if (method == "Network.loadingFailed") return LoadingFailed(p);
    if (method == "Runtime.executionContextCreated") return ContextCreated(p);
    if (method == "Runtime.bindingCalled") return PassedOn(session, p);
    if (method == "Page.windowOpen") return WindowOpen(session, p);
    if (method == "Browser.downloadWillBegin") return DownloadBegins(p);
    if (method == "Browser.downloadProgress") return DownloadProgress(p);
    if (method == "Target.targetCreated") return TargetCreated(p);
    // No dialog handler: a page's alert or prompt must not hold it forever.
    if (method == "Page.javascriptDialogOpening")
      pipe_.Send("Page.handleJavaScriptDialog", Object({{"accept", cJSON_CreateTrue()}}), session);
  }

  // The page asks for a new window: the client decides as for any pop-up
  // (a pop-up browser of our own when it lets it open); the engine's own
  // window for it is closed (TargetCreated).
  void WindowOpen(const std::string& session, const cJSON* p) {
    CefRefPtr<BrowserImpl> b;
    {
      std::lock_guard<std::mutex> g(mu_);
      auto it = sessions_.find(session);
      if (it == sessions_.end()) return;
      b = it->second.browser;
    }
    // A window with a tool bar is a tab; one opened with a size (no bars) a pop-up.
    bool toolbar = false;
    const cJSON* feature = nullptr;
    cJSON_ArrayForEach(feature, Member(p, "windowFeatures")) toolbar |= cJSON_IsString(feature) &&
                                                                         std::string(feature->valuestring) == "toolbar";
    const auto disposition = toolbar ? WOD_NEW_FOREGROUND_TAB : WOD_NEW_POPUP;
    const std::string url = FromEngineUrl(JsonString(p, "url"));
    PostUi([b, url, disposition] {
      if (!b->IsClosed()) OpenPopupNow(b, url, disposition, true);
    });
  }

  void TargetCreated(const cJSON* p) {
    const cJSON* info = Member(p, "targetInfo");
    const std::string opener = JsonString(info, "openerId");
    if (opener.empty()) return;
    {
      std::lock_guard<std::mutex> g(mu_);
      bool ours = false;
      for (auto& [session, target] : sessions_) ours |= target.targetId == opener;
      if (!ours) return;
    }
    pipe_.Send("Target.closeTarget", Object({{"targetId", Str(JsonString(info, "targetId"))}}));
  }

  void DownloadBegins(const cJSON* p) {
    CefRefPtr<BrowserImpl> b;
    {
      std::lock_guard<std::mutex> g(mu_);
      auto it = frames_.find(JsonString(p, "frameId"));
      if (it != frames_.end()) b = it->second.browser;
    }
    const std::string guid = JsonString(p, "guid");
    if (!b) {
      pipe_.Send("Browser.cancelDownload", Object({{"guid", Str(guid)}}));
      return;
    }
    auto download = std::make_shared<EngineDownload>(b, FromEngineUrl(JsonString(p, "url")),
                                                     CefString(JsonString(p, "suggestedFilename")).ToWString());
    PostUi([this, guid, download] {
      std::wstring path;
      if (!download->Begin(&path)) {
        pipe_.Send("Browser.cancelDownload", Object({{"guid", Str(guid)}}));
        return;
      }
      std::lock_guard<std::mutex> g(mu_);
      downloads_[guid] = {download, path};
    });
  }

  void DownloadProgress(const cJSON* p) {
    const std::string guid = JsonString(p, "guid"), state = JsonString(p, "state");
    const cJSON* received = Member(p, "receivedBytes");
    const cJSON* total = Member(p, "totalBytes");
    const int64_t r = cJSON_IsNumber(received) ? static_cast<int64_t>(received->valuedouble) : 0;
    const int64_t t = cJSON_IsNumber(total) ? static_cast<int64_t>(total->valuedouble) : -1;
    const std::filesystem::path landed = userData_ / "downloads" / guid;
    PostUi([this, guid, state, r, t, landed] {
      Download d;
      {
        std::lock_guard<std::mutex> g(mu_);
        auto it = downloads_.find(guid);
        if (it == downloads_.end()) return;
        d = it->second;
        if (state != "inProgress") downloads_.erase(it);
      }
      if (state == "inProgress") return d.download->Update(r, t);
      bool moved = false;
      if (state == "completed") {
        std::error_code ec;
        const std::filesystem::path target = winfs::ToFsPath(d.path);
        std::filesystem::rename(landed, target, ec);
        if (ec) {  // another file system: copy, then let go of the landed file
          ec.clear();
          std::filesystem::copy_file(landed, target, std::filesystem::copy_options::overwrite_existing, ec);
          std::error_code removeError;
          std::filesystem::remove(landed, removeError);
        }
        moved = !ec;
        d.download->Update(r, t);
      }
      d.download->Finish(moved);
    });
  }

  void FrameAttached(const std::string& session, const cJSON* p) {
    const std::string id = JsonString(p, "frameId");
    std::lock_guard<std::mutex> g(mu_);
    auto target = sessions_.find(session);
    if (target == sessions_.end() || frames_.count(id)) return;
    CefRefPtr<FrameImpl> f = target->second.browser->AddFrame("");
    if (!f) return;
    FrameState& s = frames_[id];
    s.browser = target->second.browser;
    s.frame = f;
    s.session = session;
    s.parent = JsonString(p, "parentFrameId");
  }

  void RequestPaused(const std::string& session, const cJSON* p) {
    const std::string requestId = JsonString(p, "requestId");
    const std::string url = FromEngineUrl(JsonString(Member(p, "request"), "url"));
    const std::string frameId = JsonString(p, "frameId");
    if (Member(p, "responseStatusCode") || Member(p, "responseErrorReason")) return ResponsePaused(session, p);
    if (url.rfind(kBridgeBase, 0) == 0) {
      CefRefPtr<BrowserImpl> b;
      CefRefPtr<FrameImpl> f;
      {
        std::lock_guard<std::mutex> g(mu_);
        auto it = frames_.find(frameId);
        if (it != frames_.end() && it->second.session == session) {
          b = it->second.browser;
          f = it->second.frame;
        }
      }
      const std::string path = url.substr(sizeof kBridgeBase - 1, url.find('?') - (sizeof kBridgeBase - 1));
      const bool posted = PostRenderer([this, session, requestId, b, f, path, url] {
        Fulfil(session, requestId, Bridge(b, f, path, QueryText(url)));
      });
      // Without a render side the page's call still returns, with nothing.
      if (!posted) Fulfil(session, requestId, Bridge(nullptr, nullptr, path, ""));
      return;
    }
    if (JsonString(p, "resourceType") != "Document") {
      if (!OfferedToClient(session, p, url) && !AnswerPreflight(session, p))
        pipe_.Send("Fetch.continueRequest", Object({{"requestId", Str(requestId)}}), session);
      return;
    }
    StartNavigation(session, requestId, frameId, JsonString(p, "networkId"), url);
  }

  // A request to an address the page's client looks at: its resource request
  // handler sees it on the IO thread, as in the real framework, so that what
  // the UI thread waits for never holds a page's requests; it goes on with
  // the headers the handler left, or fails when the handler cancelled it. It
  // always goes on: unchanged when its frame is not known or the IO thread
  // is gone (a closed browser's requests went with its page).
  bool OfferedToClient(const std::string& session, const cJSON* p, const std::string& url) {
    CefRefPtr<BrowserImpl> b;
    CefRefPtr<FrameImpl> f;
    {
      std::lock_guard<std::mutex> g(mu_);
      auto target = sessions_.find(session);
      if (target == sessions_.end() ||
          std::none_of(target->second.resourceAddresses.begin(), target->second.resourceAddresses.end(),
                       [&](const std::string& prefix) { return url.rfind(prefix, 0) == 0; }))
        return false;
      auto it = frames_.find(JsonString(p, "frameId"));
      if (it != frames_.end() && it->second.session == session) {
        b = it->second.browser;
        f = it->second.frame;
      }
    }
    const std::string requestId = JsonString(p, "requestId");
    const cJSON* request = Member(p, "request");
    const std::string method = JsonString(request, "method");
    auto goOn = [this, session, requestId](bool cancelled, const RequestHeaders* changed) {
      if (cancelled) {
        pipe_.Send("Fetch.failRequest", Object({{"requestId", Str(requestId)}, {"errorReason", Str("Aborted")}}),
                   session);
        return;
      }
      cJSON* params = Object({{"requestId", Str(requestId)}});
      if (changed) {
        cJSON* headers = cJSON_CreateArray();
        for (const auto& [name, value] : *changed) AddHeader(headers, name, value);
        cJSON_AddItemToObject(params, "headers", headers);
      }
      pipe_.Send("Fetch.continueRequest", params, session);
    };
    if (!b || !PostIo([b, f, url, method, headers = PausedHeaders(request), goOn]() mutable {
          bool changed = false;
          const bool goes = ResourceRequestNow(b, f, url, method, &headers, &changed);
          goOn(!goes, changed ? &headers : nullptr);
        }))
      goOn(false, nullptr);
    return true;
  }

  // The Origin header the engine gave a request of the frame when the allow
  // list lets the frame's document read url cross-origin; else empty.
  std::string AllowedOrigin(const cJSON* p) {
    const cJSON* request = Member(p, "request");
    const std::string origin = HeaderValue(Member(request, "headers"), "Origin");
    if (origin.empty() || JsonString(p, "resourceType") == "Document") return {};
    std::string source;
    {
      std::lock_guard<std::mutex> g(mu_);
      auto it = frames_.find(JsonString(p, "frameId"));
      if (it == frames_.end()) return {};
      source = it->second.frame->GetURL().ToString();
    }
    return CrossOriginAllowed(source, FromEngineUrl(JsonString(request, "url"))) ? origin : std::string();
  }

  // A preflight of an allowed request is answered here, since the target
  // gives no consent of its own.
  bool AnswerPreflight(const std::string& session, const cJSON* p) {
    const cJSON* request = Member(p, "request");
    const cJSON* headers = Member(request, "headers");
    const std::string method = HeaderValue(headers, "Access-Control-Request-Method");
    if (JsonString(request, "method") != "OPTIONS" || method.empty()) return false;
    const std::string origin = AllowedOrigin(p);
    if (origin.empty()) return false;
    cJSON* answer = AllowingHeaders(nullptr, origin);
    AddHeader(answer, "Access-Control-Allow-Methods", method);
    const std::string asked = HeaderValue(headers, "Access-Control-Request-Headers");
    if (!asked.empty()) AddHeader(answer, "Access-Control-Allow-Headers", asked);
    AddHeader(answer, "Access-Control-Max-Age", "600");
    pipe_.Send("Fetch.fulfillRequest", Object({{"requestId", Str(JsonString(p, "requestId"))},
                                               {"responseCode", Num(204)},
                                               {"responseHeaders", answer}}),
               session);
    return true;
  }

  // The response of a request to a listed target: an allowed one gets the
  // allowing headers, any other goes on as it came.
  void ResponsePaused(const std::string& session, const cJSON* p) {
    const std::string requestId = JsonString(p, "requestId");
    const std::string origin = Member(p, "responseErrorReason") ? std::string() : AllowedOrigin(p);
    if (origin.empty()) {
      pipe_.Send("Fetch.continueRequest", Object({{"requestId", Str(requestId)}}), session);
      return;
    }
    const cJSON* status = Member(p, "responseStatusCode");
    pipe_.Send("Fetch.continueResponse",
               Object({{"requestId", Str(requestId)},
                       {"responseCode", Num(cJSON_IsNumber(status) ? status->valuedouble : 200)},
                       {"responseHeaders", AllowingHeaders(Member(p, "responseHeaders"), origin)}}),
               session);
  }

  // A document request: a navigation of the frame starts (or is redirected).
  void StartNavigation(const std::string& session, const std::string& requestId, const std::string& frameId,
                       const std::string& networkId, const std::string& url) {
    CefRefPtr<BrowserImpl> b;
    CefRefPtr<FrameImpl> f;
    uint64_t key = 0;
    bool redirect = false;
    cef_transition_type_t transition = TT_LINK;
    {
      std::lock_guard<std::mutex> g(mu_);
      auto it = frames_.find(frameId);
      if (it != frames_.end()) {
        FrameState& s = it->second;
        b = s.browser;
        f = s.frame;
        redirect = !networkId.empty() && networkId == s.networkId && !s.ended;
        if (!redirect) {
          if (s.key) journal::FinishLoad(s.key, ceftest::LoadRecord::State::Superseded);
          s.transition = s.requestedKey ? TT_EXPLICIT : (f->IsMain() ? TT_LINK : TT_AUTO_SUBFRAME);
          s.key = std::exchange(s.requestedKey, 0);
          if (!s.key) {
            ceftest::LoadRecord record;
            record.browserId = b->GetIdentifier();
            record.frameId = f->GetIdentifier();
            record.mainFrame = f->IsMain();
            record.url = url;
            s.key = journal::AddLoad(record);
          }
          s.networkId = networkId;
          networkFrames_[networkId] = frameId;
          s.status = 0;
          s.committed = s.ended = false;
        }
        s.url = url;
        key = s.key;
        transition = s.transition;
      }
    }
    if (!b) {
      pipe_.Send("Fetch.continueRequest", Object({{"requestId", Str(requestId)}}), session);
      return;
    }
    PostUi([this, session, requestId, frameId, b, f, url, key, redirect, transition] {
      auto client = b->GetClient();
      auto handler = client ? client->GetRequestHandler() : nullptr;
      const bool cancel = handler && !b->IsClosed() &&
                          handler->OnBeforeBrowse(b, f, MakeRequest(url, transition), false, redirect);
      if (!cancel) {
        if (f->IsMain() && !redirect && b->HasDocument() && !b->IsClosed()) LeavePicture(b, session);
        pipe_.Send("Fetch.continueRequest", Object({{"requestId", Str(requestId)}}), session);
        return;
      }
      {
        std::lock_guard<std::mutex> g(mu_);
        auto it = frames_.find(frameId);
        if (it != frames_.end() && it->second.key == key) it->second.ended = true;
      }
      pipe_.Send("Fetch.failRequest", Object({{"requestId", Str(requestId)}, {"errorReason", Str("Aborted")}}),
                 session);
      auto load = client->GetLoadHandler();
      if (load) load->OnLoadError(b, f, ERR_ABORTED, ErrorText(ERR_ABORTED), url);
      journal::FinishLoad(key, ceftest::LoadRecord::State::Cancelled, ERR_ABORTED);
    });
  }

  void ResponseReceived(const cJSON* p) {
    if (JsonString(p, "type") != "Document") return;
    std::lock_guard<std::mutex> g(mu_);
    if (FrameState* s = ByNetworkId(JsonString(p, "requestId")))
      s->status = Member(Member(p, "response"), "status") ? Member(Member(p, "response"), "status")->valueint : 0;
  }

  void LoadingFailed(const cJSON* p) {
    if (JsonString(p, "type") != "Document") return;
    const std::string text = JsonString(p, "errorText");
    CefRefPtr<BrowserImpl> b;
    CefRefPtr<FrameImpl> f;
    uint64_t key;
    std::string url;
    {
      std::lock_guard<std::mutex> g(mu_);
      FrameState* s = ByNetworkId(JsonString(p, "requestId"));
      if (!s || s->ended || s->detaching) return;  // a removal ends its load (FrameDetached)
      s->ended = true;
      b = s->browser;
      f = s->frame;
      key = std::exchange(s->key, 0);
      url = s->url;
    }
    const int code = ErrorCode(text);
    PostUi([b, f, key, url, code, text] {
      auto client = b->GetClient();
      auto load = client ? client->GetLoadHandler() : nullptr;
      if (load && !b->IsClosed()) load->OnLoadError(b, f, static_cast<cef_errorcode_t>(code), text, url);
      journal::FinishLoad(key, ceftest::LoadRecord::State::Failed, code);
    });
  }

  void FrameNavigated(const cJSON* p) {
    const cJSON* frame = Member(p, "frame");
    if (Member(frame, "unreachableUrl")) return;  // the error page of a failed load
    const std::string id = JsonString(frame, "id");
    const std::string url = FromEngineUrl(JsonString(frame, "url") + JsonString(frame, "urlFragment"));
    CefRefPtr<BrowserImpl> b;
    CefRefPtr<FrameImpl> f;
    cef_transition_type_t transition;
    {
      std::lock_guard<std::mutex> g(mu_);
      auto it = frames_.find(id);
      if (it == frames_.end()) return;
      FrameState& s = it->second;
      s.frame->SetUrl(url);
      if (!s.key && s.requestedKey) {  // a document without a request (about:blank)
        s.key = std::exchange(s.requestedKey, 0);
        s.transition = TT_EXPLICIT;
        s.networkId.clear();
        s.status = 0;
        s.ended = false;
      }
      if (!s.key) return;  // the first empty document
      s.committed = true;
      b = s.browser;
      f = s.frame;
      transition = s.transition;
      if (f->IsMain()) DropSubFrames(b);
    }
    PostUi([b, f, url, transition] {
      auto client = b->GetClient();
      if (!client || b->IsClosed()) return;
      auto display = client->GetDisplayHandler();
      if (f->IsMain() && display) display->OnAddressChange(b, f, url);
      if (auto load = client->GetLoadHandler()) load->OnLoadStart(b, f, transition);
    });
  }

  // Under mu_: a new main document has none of the old one's frames.
  void DropSubFrames(CefRefPtr<BrowserImpl> b) {
    for (auto it = frames_.begin(); it != frames_.end();)
      it = it->second.browser == b && !it->second.frame->IsMain() ? EraseFrame(it) : std::next(it);
    auto dropped = b->DropSubFrames();
    PostRenderer([b, dropped] {
      for (auto& d : dropped) ReleaseContext(b, d);
    });
  }

  // Under mu_: the frame is no longer the engine's; a load of it still under
  // way (or asked for) is cancelled, as when the driver drops a frame.
  std::map<std::string, FrameState>::iterator EraseFrame(std::map<std::string, FrameState>::iterator it) {
    FrameState& s = it->second;
    for (uint64_t key : {s.key, s.requestedKey})
      if (key) journal::FinishLoad(key, ceftest::LoadRecord::State::Cancelled);
    auto n = networkFrames_.find(s.networkId);
    if (n != networkFrames_.end() && n->second == it->first) networkFrames_.erase(n);
    return frames_.erase(it);
  }

  // An iframe's element is being removed: the engine aborts the loads of its
  // frames before it detaches them, and those aborts are the removal's.
  void SubtreeDetaching(const cJSON* p) {
    std::lock_guard<std::mutex> g(mu_);
    auto root = frames_.find(JsonString(p, "frameId"));
    if (root == frames_.end() || root->second.frame->IsMain()) return;
    root->second.detaching = true;
    for (bool more = true; more;) {
      more = false;
      for (auto& [id, s] : frames_) {
        auto parent = s.detaching ? frames_.end() : frames_.find(s.parent);
        if (parent != frames_.end() && parent->second.detaching) more = s.detaching = true;
      }
    }
  }

  // An iframe left its document: its frame goes now, not at the main frame's
  // next navigation. A frame moving to another renderer ("swap") stays.
  void FrameDetached(const cJSON* p) {
    if (JsonString(p, "reason") != "remove") return;
    CefRefPtr<BrowserImpl> b;
    CefRefPtr<FrameImpl> f;
    {
      std::lock_guard<std::mutex> g(mu_);
      auto it = frames_.find(JsonString(p, "frameId"));
      if (it == frames_.end() || it->second.frame->IsMain()) return;
      b = it->second.browser;
      f = it->second.frame;
      EraseFrame(it);
      if (!b->RemoveFrame(f)) return;
    }
    if (!PostRenderer([b, f] { ReleaseContext(b, f); })) DropContext(f);
  }

  // Reader thread: Page.navigate's reply. A navigation the engine refused
  // (an invalid address, a scheme it does not load) made no request, so
  // nothing else ends its load.
  void NavigateRefused(CefRefPtr<FrameImpl> f, const std::string& url, uint64_t key, const cJSON* result,
                       const cJSON* error) {
    const std::string text = JsonString(result, "errorText");
    if (!error && text.empty()) return;
    CefRefPtr<BrowserImpl> b;
    {
      std::lock_guard<std::mutex> g(mu_);
      std::string frameId;
      FrameState* s = Find(f, &frameId);
      if (!s || s->requestedKey != key) return;  // its request began: the engine's events end it
      s->requestedKey = 0;
      b = s->browser;
    }
    int code = ErrorCode(text);
    if (error) code = JsonString(error, "message") == "Cannot navigate to invalid URL" ? ERR_INVALID_URL : ERR_FAILED;
    PostUi([b, f, url, key, code] {
      auto client = b->GetClient();
      auto load = client && !b->IsClosed() ? client->GetLoadHandler() : nullptr;
      if (load) load->OnLoadError(b, f, static_cast<cef_errorcode_t>(code), ErrorText(code), url);
      journal::FinishLoad(key, ceftest::LoadRecord::State::Failed, code);
    });
  }

  // A fragment change: no load, so a navigation asked for ends here.
  void WithinDocument(const cJSON* p) {
    std::lock_guard<std::mutex> g(mu_);
    auto it = frames_.find(JsonString(p, "frameId"));
    if (it == frames_.end()) return;
    it->second.frame->SetUrl(FromEngineUrl(JsonString(p, "url")));
    if (it->second.requestedKey)
      journal::FinishLoad(std::exchange(it->second.requestedKey, 0), ceftest::LoadRecord::State::Loaded);
  }

  void LoadingState(const std::string& frameId, bool loading) {
    CefRefPtr<BrowserImpl> b;
    {
      std::lock_guard<std::mutex> g(mu_);
      auto it = frames_.find(frameId);
      if (it == frames_.end() || !it->second.frame->IsMain()) return;
      b = it->second.browser;
    }
    PostUi([b, loading] {
      if (b->IsClosed() || b->IsLoading() == loading) return;
      b->SetLoading(loading);
      auto client = b->GetClient();
      if (auto load = client ? client->GetLoadHandler() : nullptr) load->OnLoadingStateChange(b, loading, false, false);
    });
  }

  void StoppedLoading(const std::string& frameId) {
    CefRefPtr<BrowserImpl> b;
    CefRefPtr<FrameImpl> f;
    uint64_t key = 0;
    int status = 0;
    {
      std::lock_guard<std::mutex> g(mu_);
      auto it = frames_.find(frameId);
      if (it == frames_.end()) return;
      FrameState& s = it->second;
      if (s.key && s.committed && !s.ended) {
        b = s.browser;
        f = s.frame;
        key = std::exchange(s.key, 0);
        status = s.status;
        s.ended = true;
      }
    }
    if (key) {
      PostUi([b, f, key, status] {
        auto client = b->GetClient();
        auto load = client && !b->IsClosed() ? client->GetLoadHandler() : nullptr;
        if (f->IsMain()) b->SetHasDocument();
        if (load) load->OnLoadEnd(b, f, status);
        journal::FinishLoad(key, ceftest::LoadRecord::State::Loaded, 0, status);
      });
    }
    LoadingState(frameId, false);
  }

  void ContextCreated(const cJSON* p) {
    const cJSON* context = Member(p, "context");
    const cJSON* aux = Member(context, "auxData");
    if (!cJSON_IsTrue(Member(aux, "isDefault"))) return;
    std::lock_guard<std::mutex> g(mu_);
    auto it = frames_.find(JsonString(aux, "frameId"));
    if (it != frames_.end() && Member(context, "id")) it->second.contextId = Member(context, "id")->valueint;
  }

  FrameState* ByNetworkId(const std::string& networkId) {
    auto n = networkFrames_.find(networkId);
    if (n == networkFrames_.end()) return nullptr;
    auto it = frames_.find(n->second);
    return it != frames_.end() && it->second.networkId == networkId ? &it->second : nullptr;
  }

  // A call the page passed on: the renderer thread runs it in the frame whose
  // context made it; from a context we do not keep it reaches nothing.
  void PassedOn(const std::string& session, const cJSON* p) {
    const cJSON* context = Member(p, "executionContextId");
    if (JsonString(p, "name") != kPassOnBinding || !cJSON_IsNumber(context)) return;
    CefRefPtr<BrowserImpl> b;
    CefRefPtr<FrameImpl> f;
    {
      std::lock_guard<std::mutex> g(mu_);
      for (auto& [id, s] : frames_) {
        if (s.session == session && s.contextId == context->valueint) {
          b = s.browser;
          f = s.frame;
        }
      }
    }
    if (!b) return;
    PostRenderer([this, b, f, text = JsonString(p, "payload")] { Bridge(b, f, "call", text); });
    ++passedOn_;
  }

  // Renderer thread: what the page's bridge request asks of the render side.
  std::string Bridge(CefRefPtr<BrowserImpl> b, CefRefPtr<FrameImpl> f, const std::string& path,
                     const std::string& text) {
    if (!b || !f || !f->IsValid()) return path == "context" ? "[]" : "{\"f\":false,\"h\":false}";
    if (path == "context") {
      NewContext(b, f);
      Json functions(cJSON_CreateArray());
      for (const WindowFunction& w : WindowFunctions(f)) {
        cJSON* entry = Object({{"n", Str(w.name)}});
        if (w.passesOn) {
          cJSON* wait = cJSON_CreateArray();
          for (const std::string& type : w.rule.waitingTypes) cJSON_AddItemToArray(wait, Str(type));
          cJSON_AddItemToObject(entry, "p",
                                Object({{"every", cJSON_CreateBool(w.rule.everyCall)},
                                        {"key", Str(w.rule.typeKey)},
                                        {"wait", wait},
                                        {"answer", Num(w.rule.answer)}}));
        }
        cJSON_AddItemToArray(functions.get(), entry);
      }
      return Printed(functions.get());
    }
    const std::string name = BridgeCallName(text);
    if (name.empty()) return "{\"f\":false,\"h\":false}";
    // A frame the handler refuses never has its arguments read.
    if (!ReadsCalls(f, name)) return "{\"f\":true,\"h\":false}";
    const auto args = BridgeCallArguments(text);
    if (!args) return "{\"f\":true,\"h\":false}";
    ceftest::CallResult r = CallWindowFunction(f, name, *args);
    std::string out = std::string("{\"f\":") + (r.found ? "true" : "false") + ",\"h\":" + (r.handled ? "true" : "false");
    if (!r.value.IsUndefined()) out += ",\"v\":" + r.value.Json();
    if (!r.exception.empty()) out += ",\"e\":" + ceftest::JsValue(r.exception).Json();
    return out + "}";
  }

  void Fulfil(const std::string& session, const std::string& requestId, const std::string& body) {
    cJSON* headers = cJSON_CreateArray();
    for (auto [name, value] : {std::pair<const char*, const char*>{"Content-Type", "application/json; charset=utf-8"},
                               {"Access-Control-Allow-Origin", "*"},
                               {"Cache-Control", "no-store"}})
      cJSON_AddItemToArray(headers, Object({{"name", Str(name)}, {"value", Str(value)}}));
    pipe_.Send("Fetch.fulfillRequest", Object({{"requestId", Str(requestId)},
                                               {"responseCode", Num(200)},
                                               {"responseHeaders", headers},
                                               {"body", Str(Base64(body))}}),
               session);
  }

  std::string Picture(const std::string& session, DWORD timeoutMs) {
    Json shot = pipe_.Call("Page.captureScreenshot", Object({{"format", Str("png")}}), session,
                           static_cast<int>(timeoutMs));
    return Unbase64(JsonString(shot.get(), "data"));
  }

  // UI thread, as a page goes (its browser closes, or its main frame is
  // about to load another document): with TAVRO_TEST_PICTURES set, what it
  // showed last, for the tests of a client process, which has no other way
  // to show its pages.
  void LeavePicture(CefRefPtr<BrowserImpl> b, const std::string& session) {
    if (pictures_.empty()) return;
    const std::string png = Picture(session, 10000);
    const std::filesystem::path file = pictures_ / ("page-" + std::to_string(getpid()) + "-" +
                                                    std::to_string(b->GetIdentifier()) + "-" +
                                                    std::to_string(++picturesLeft_) + ".png");
    if (!png.empty()) {
      std::ofstream out(file, std::ios::binary);
      if (out << png) return;
    }
    fprintf(stderr, "browser framework: no picture of the page written to %s\n", file.c_str());
  }

  DevToolsPipe pipe_;
  std::atomic<uint64_t> passedOn_{0};  // calls passed on so far
  std::filesystem::path pictures_;  // TAVRO_TEST_PICTURES: where pages leave their pictures
  std::atomic<int> picturesLeft_{0};
  std::filesystem::path userData_;
  std::mutex viewportMu_;  // taken before mu_, never while holding it
  std::mutex mu_;  // guards what follows
  std::map<std::string, Session> sessions_;
  std::map<std::string, FrameState> frames_;           // by the engine's frame id
  std::map<std::string, std::string> networkFrames_;  // document request -> frame id
  std::map<std::string, Download> downloads_;         // by the engine's id
};

}  // namespace

PageBackend& ChromiumBackend() {
  static ChromiumPages* backend = new ChromiumPages;
  return *backend;
}

void StopWaitingForStart() { static_cast<ChromiumPages&>(ChromiumBackend()).StopWaitingForStart(); }

void ForgetStopWaitingForStart() { static_cast<ChromiumPages&>(ChromiumBackend()).ForgetStopWaitingForStart(); }

}  // namespace cefimpl

namespace ceftest {

void SetStartAnswerTime(DWORD ms) { cefimpl::g_startAnswerMs = ms ? static_cast<int>(ms) : cefimpl::kStartAnswerMs; }

}  // namespace ceftest
