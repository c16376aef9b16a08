// The dispatcher fed random and mutated catalogue messages: no crash, no
// hang, nothing left running. Messages whose handlers open dialogs or reach
// past the machine (downloads, uploads, URL checks, notices) are left out:
// their handlers are not the dispatcher's.
#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <random>
#include <set>

#include "bridge_fixture.h"
#include "common/ProcessLifetime.h"
#include "common/cef/BridgeDispatch.h"
#include "common/path_mgr/PathMgr.h"
#include "common/sql/Sql.h"
#include "common/task/TaskThreadPool.h"
#include "support/SettingsStore.h"
#include "support/TaskPool.h"

namespace {

// Used twice: the fuzzer takes these types out of the list it draws from, and Allowed drops texts
// that still name one. A new type whose handler opens a dialog or goes out to the network belongs
// here too.
const std::set<std::string> kLeftOut = {
    "download-update",   "request-upload-log",  "request-fileurl-isexist", "download-macro-record",
    "upload-macro-record", "open-upload",       "start-upload",            "close-upload",
    "request-upload-del-item", "open-notice",   "c-tips",                  "request-open-dir",
    "input-macro-record", "output-macro-record", "request-paste-to-cloudphone", "request-system-diagnosis-info",
    "request-macro-record-is-exist", "request-open-macro-record-video", "request-delete-macro-command"};

// Builds message texts from a seed, so the same seed and catalogue give the same sequence. Types
// are taken from the live catalogue, which brings new rows in without a change here. Next may
// still return a text that names a left-out type, so the caller has to ask Allowed before sending
// it.
class Fuzzer {
 public:
  explicit Fuzzer(unsigned seed) : rng_(seed) {
    for (const BridgeRow& row : BridgeCatalogue())
      for (const std::string& type : row.types)
        if (!kLeftOut.count(type)) types_.push_back(type);
  }
  // A catalogue message with members of random names and kinds, or one of
  // those mutated byte by byte.
  std::string Next() {
    std::string text = Message();
    // About one message in three is damaged; the others stay as they were built.
    if (Pick(3) == 0) Mutate(text);
    return text;
  }
  // Whether the text might reach a left-out handler (also through a mutation
  // that left a type of another letter case or spelling alone).
  bool Allowed(const std::string& text) const {
    // True means the text may be sent. The search covers the whole text, so a left-out name inside
    // a value also drops it. The parse below catches types spelled with JSON escapes, which the
    // search cannot see; a text that does not parse has no type to dispatch and may go.
    for (const std::string& type : kLeftOut)
      if (text.find(type) != std::string::npos) return false;
    neb::CJsonObject message;
    return !message.Parse(text) || !kLeftOut.count(message.GetString("type"));
  }

 private:
  // Gives 0 to n - 1, so n must not be 0, which would wrap the upper bound. Callers also use it
  // for odds: Pick(3) == 0 holds one time in three.
  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  std::string Name() {
    static const char* const kNames[] = {"data", "url", "key", "value", "windowId", "deviceId", "ip", "port",
                                         "requestId", "uuid", "type", "status", "path", "urls", "rcArea", "left",
                                         "top", "right", "bottom", "deviceUserStatus", "useStatus", "adbLine",
                                         "paln-ucid", "plan-ucid", "ucid", "macroRecordUcid", "packageName",
                                         "activity", "eachRowSize", "autoSize", "msg", "eventName", "token",
                                         "userInfo", "auth_params", "closeMainWindow", "deviceArr", "x"};
    return kNames[Pick(std::size(kNames))];
  }
  std::string Value(int depth) {
    // Beyond depth 2 only the five scalar kinds are left, which ends the recursion: Object(1)
    // holds Value(1), an array in it holds Value(2), and an array in that holds only scalars.
    switch (Pick(depth > 2 ? 5 : 7)) {
      case 0: return std::to_string(static_cast<int>(rng_()));
      case 1: return "-1.5e3";
      case 2: return Pick(2) ? "true" : "null";
      case 3: {
        static const char* const kTexts[] = {"", "12", "..\\x", "com.a.b", ".Main", "https://a.test/",
                                             "cloudphone-size", "toolbar-order", "[1,2]", "w1", "\\u0000"};
        return std::string("\"") + kTexts[Pick(std::size(kTexts))] + "\"";
      }
      case 4: return "\"" + std::string(Pick(64), 'a') + "\"";
      case 5: {
        std::string out = "[";
        for (size_t i = 0, n = Pick(4); i < n; ++i) out += (i ? "," : "") + Value(depth + 1);
        return out + "]";
      }
      default: return Object(depth + 1);
    }
  }
  std::string Object(int depth) {
    std::string out = "{";
    // Draws the member count once, from 0 to 5. Names may repeat, so objects with duplicate
    // members occur too.
    for (size_t i = 0, n = Pick(6); i < n; ++i) out += (i ? ",\"" : "\"") + Name() + "\":" + Value(depth);
    return out + "}";
  }
  std::string Message() {
    std::string out = "{\"type\":";
    // One message in twenty gets a random scalar as its type instead of a catalogue name.
    out += Pick(20) ? "\"" + types_[Pick(types_.size())] + "\"" : Value(3);
    if (Pick(5)) out += ",\"data\":" + (Pick(6) ? Object(1) : Value(2));
    // The extra member can be called "type" or "data" as well and so repeat one already written.
    if (Pick(4) == 0) out += ",\"" + Name() + "\":" + Value(2);
    return out + "}";
  }
  void Mutate(std::string& text) {
    // Makes one to four edits and stops early once the text is empty, because Pick cannot choose a
    // position in it.
    for (size_t i = 0, n = 1 + Pick(4); i < n && !text.empty(); ++i) {
      const size_t at = Pick(text.size());
      switch (Pick(4)) {
        case 0: text[at] = static_cast<char>(rng_()); break;
        case 1: text.erase(at, 1 + Pick(3)); break;
        // The literal holds nine characters, the last two being a backslash and the digit 0, so
        // Pick(9) never reaches its terminator.
        case 2: text.insert(at, 1, "{}[]\",:\\0"[Pick(9)]); break;
        default: text.resize(at); break;
      }
    }
  }

  std::mt19937 rng_;
  std::vector<std::string> types_;
};

TEST(DispatchFuzz, RandomAndMutatedCatalogueMessagesNeitherCrashNorHang) {
  cefbridge::DataRoot root;
  tavro_test::UseProcessFolders();
  constexpr int kWorkers = 2;
  tavro_test::UseTaskPool(kWorkers);
  PathMgr::Instance()->CreateAppDirs();
  ASSERT_TRUE(Sql::Instance()->Open(""));
  HWND window = cefbridge::MakeTopWindow(L"main");
  cefbridge::FakeHost host(window);
  SetBridgeHost(&host);
  CefRefPtr<CefWebClient> client = new CefWebClient();

  const unsigned seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  // Names the seed in any failure, so that the run can be repeated with it.
  SCOPED_TRACE("seed " + std::to_string(seed));
  Fuzzer fuzzer(seed);
  int sent = 0;
  for (int i = 0; i < 10000; ++i) {
    const std::string text = fuzzer.Next();
    if (!fuzzer.Allowed(text)) continue;
    client->Web2Native(text, nullptr);
    ++sent;
  }
  // Every queued task ends: the workers each reach a barrier after them.
  auto barrier = std::make_shared<std::latch>(kWorkers);
  std::vector<std::future<void>> done;
  // A worker that takes one of these tasks is held until the other worker has taken the second.
  // Both getting here means that neither is still busy with an earlier message. The latch count
  // must equal the pool size, or the wait would not end.
  for (int i = 0; i < kWorkers; ++i) done.push_back(g_taskThreadPool.Enqueue([barrier] { barrier->arrive_and_wait(); }));
  for (auto& d : done) d.wait();
  // Guards against a filter that drops too much: of 10000 texts more than 7000 must really be
  // sent.
  EXPECT_GT(sent, 7000);

  // A "start-update" message sets this process-wide flag, which later tests must not inherit.
  g_updatePending = false;
  SetBridgeHost(nullptr);
  Sql::Instance()->Close();
  DestroyWindow(window);
}

}  // namespace
