/*
 * These tests drive the framework through its public calls and judge it by the log that the
 * fixture's application and client write from their callbacks. Framework work runs on other
 * threads than the test body, so a test starts the framework, opens a browser, waits or flushes,
 * and only then reads the log, the load journal or the window state. Handler switches such as
 * cancelled popups are set on the shared client before the step that triggers them. One test
 * leaves the fixture aside and checks how an environment variable selects the page backend.
 */
#include <gtest/gtest.h>
#include <win32/window.h>

#include <atomic>
#include <optional>

#include "cef_fixture.h"
#include "include/cef_browser.h"
#include "include/wrapper/cef_closure_task.h"
#include "support/Files.h"
#include "support/TempDir.h"

using ceftestfx::CefTest;
using ceftestfx::Event;
using State = ceftest::LoadRecord::State;

namespace {

// A Windows path as the frame reports it.
std::string FileUrl(std::string path) {
  for (auto& c : path) c = c == '\\' ? '/' : c;
  // The search restarts from the front each time, and it ends because the replacement holds no
  // space itself.
  for (size_t at; (at = path.find(' ')) != std::string::npos;) path.replace(at, 1, "%20");
  return "file:///" + path;
}

// A text counts only when the prefix stands at position 0, so "AfterCreated" counts "AfterCreated
// 1" and "AfterCreated 2" alike, whatever identifier follows.
size_t Count(const ceftestfx::EventLog& log, const std::string& prefix) {
  size_t n = 0;
  for (auto& t : log.Texts()) n += t.rfind(prefix, 0) == 0;
  return n;
}

TEST_F(CefTest, CreateBrowserReturnsAtOnceAndTheBrowserAppearsOnTheUiThread) {
  EXPECT_FALSE(CefBrowserHost::CreateBrowser(CefWindowInfo(), client.get(), "", CefBrowserSettings(), nullptr,
                                             nullptr));  // not initialised yet
  Start();
  // Starts as true so that the later check fails if the closure never gets as far as the
  // assignment: an ASSERT inside the lambda leaves only the lambda, not the test.
  std::atomic<bool> createdBeforeReturn{true};
  CefWindowInfo info;
  info.SetAsChild(parent, CefRect(10, 20, 300, 200));
  // The call is made on the UI thread itself. While this closure holds that thread, a creation
  // that is posted to it cannot run, which makes the null check after the call reliable.
  ASSERT_TRUE(ceftest::RunOnUiThread([&] {
    ASSERT_TRUE(
        CefBrowserHost::CreateBrowser(info, client.get(), "about:blank", CefBrowserSettings(), nullptr, nullptr));
    createdBeforeReturn = client->Browser() != nullptr;
  }));
  EXPECT_FALSE(createdBeforeReturn);

  auto browser = ceftest::WaitForBrowser();
  ASSERT_TRUE(browser);
  Event e;
  ASSERT_TRUE(log.Find("AfterCreated", &e));
  EXPECT_EQ(e.thread, ceftest::UiThreadId());
  // Two references to one browser need not be the same pointer, so identity is asked through
  // IsSame.
  EXPECT_TRUE(client->Browser()->IsSame(browser));

  HWND window = browser->GetHost()->GetWindowHandle();
  EXPECT_EQ(GetParent(window), parent);
  EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), ceftest::UiThreadId());
  EXPECT_TRUE(IsWindowVisible(window));
  RECT r;
  ASSERT_TRUE(GetClientRect(window, &r));
  // The rectangle is position and size: 10 and 20 place the child, 300 and 200 are its width and
  // height, and the child has no border that would shrink its client area.
  EXPECT_EQ(r.right - r.left, 300);
  EXPECT_EQ(r.bottom - r.top, 200);
  EXPECT_FALSE(browser->IsPopup());
  EXPECT_TRUE(browser->GetMainFrame()->IsMain());
  ASSERT_TRUE(ceftest::Flush());
  // This event comes from the render process handler, not from the client, so it is looked for
  // only after a flush.
  EXPECT_TRUE(log.Has("BrowserCreated " + std::to_string(browser->GetIdentifier())));

  // A child window needs a parent: without one the creation fails quietly.
  int failed = ceftest::FailedBrowserCreations();
  CefWindowInfo orphan;
  orphan.SetAsChild(nullptr, CefRect(0, 0, 10, 10));
  // The return value only says that the request was accepted. The missing parent shows up later,
  // in the count of failed creations.
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(orphan, client.get(), "", CefBrowserSettings(), nullptr, nullptr));
  ASSERT_TRUE(ceftest::Flush());
  // And a test may make the next creation fail.
  ceftest::FailNextBrowserCreations(1);
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, client.get(), "", CefBrowserSettings(), nullptr, nullptr));
  ASSERT_TRUE(ceftest::Flush());
  // One failure comes from the orphan and one from the forced failure, so a count of 0 before
  // gives 2 here.
  EXPECT_EQ(ceftest::FailedBrowserCreations(), failed + 2);
  EXPECT_EQ(ceftest::Browsers().size(), 1u);
  // Neither failed creation may reach the client, so the only entry is that of the first browser.
  EXPECT_EQ(Count(log, "AfterCreated"), 1u);
}

// One navigation with the complete list of events it must cause and the state it must end in. The
// name becomes the suffix of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct LoadCase {
  const char* name;
  std::string url;  // "@" stands for an existing file's Windows path
  // An "@" in an event stands for the address as the frame reports it, which for a file is the URL
  // and not the Windows path. Only the first "@" of an event is replaced.
  std::vector<std::string> events;
  State state;
};

class CefLoadEvents : public CefTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(CefLoadEvents, ComeInOrder) {
  tavro_test::TempDir dir;
  // The space in the file name is there to exercise the escaping: the reported address must end in
  // "web%20page.html".
  tavro_test::WriteFileBytes(dir.path() / "web page.html", "<html></html>");
  std::string page = tavro_test::NarrowWinPath(dir.path() / "web page.html");

  Start();
  // The pair is an error code and an HTTP status. The HttpStatus case loads "/missing/page" and
  // still expects this 404, so an outcome applies to addresses that begin with the given one.
  ceftest::SetLoadOutcome("https://service.test/missing", {0, 404});
  ceftest::SetLoadOutcome("https://down.test/", {ERR_CONNECTION_REFUSED, 0});
  // Set before the browser exists, because OnBeforeBrowse calls this function on the UI thread.
  client->cancelBrowse = [](const std::string& url) { return url.find("blocked") != std::string::npos; };
  auto browser = OpenBrowser("");
  ASSERT_TRUE(browser);
  ASSERT_TRUE(ceftest::Flush());
  // Creating the browser logs events too. The flush before this line lets them all arrive, so that
  // the comparison below sees those of the one load.
  log.Clear();

  std::string url = GetParam().url == "@" ? page : GetParam().url;
  std::string shown = url.rfind("Z:", 0) == 0 ? FileUrl(url) : url;
  EXPECT_EQ(ceftest::Load(browser, url), GetParam().state == State::Loaded);
  ASSERT_TRUE(ceftest::Flush());

  std::vector<std::string> expected;
  // Taken by value, since the placeholder is replaced in place and the test parameter is const.
  for (auto e : GetParam().events) {
    auto at = e.find('@');
    if (at != std::string::npos) e.replace(at, 1, shown);
    expected.push_back(e);
  }
  // The whole log is compared, so an additional, missing or swapped event fails the case.
  EXPECT_EQ(log.Texts(), expected);
  auto loads = ceftest::Loads();
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].url, shown);
  EXPECT_EQ(loads[0].state, GetParam().state);
  // A page answered with 404 still has a document, whereas a network error or a cancelled
  // navigation leaves none.
  EXPECT_EQ(browser->HasDocument(), GetParam().state == State::Loaded);
  EXPECT_FALSE(browser->IsLoading());
  // Every handler ran on the UI thread, the context on the renderer's.
  for (auto& e : log.All())
    EXPECT_EQ(e.thread, e.text.rfind("Context", 0) == 0 ? ceftest::RendererThreadId() : ceftest::UiThreadId())
        << e.text;
}

// An HTTP error status is a load that succeeded: it gets a context and LoadEnd with 404. A failed
// load gets LoadError in place of LoadStart, ContextCreated and LoadEnd, but still switches
// loading on and off. A cancelled one never starts loading, so it has no "Loading" events at all.
INSTANTIATE_TEST_SUITE_P(CefOutcomes, CefLoadEvents,
                         ::testing::Values(LoadCase{"LocalFile",
                                                    "@",
                                                    {"BeforeBrowse @", "Loading on", "LoadStart @", "ContextCreated @",
                                                     "LoadEnd 200 @", "Loading off"},
                                                    State::Loaded},
                                           LoadCase{"MissingFile",
                                                    "Z:\\no\\such\\index.html",
                                                    {"BeforeBrowse file:///Z:/no/such/index.html", "Loading on",
                                                     "LoadError -6 file:///Z:/no/such/index.html", "Loading off"},
                                                    State::Failed},
                                           LoadCase{"HttpStatus",
                                                    "https://service.test/missing/page",
                                                    {"BeforeBrowse @", "Loading on", "LoadStart @", "ContextCreated @",
                                                     "LoadEnd 404 @", "Loading off"},
                                                    State::Loaded},
                                           LoadCase{"NetworkError",
                                                    "https://down.test/x",
                                                    {"BeforeBrowse @", "Loading on", "LoadError -102 @", "Loading off"},
                                                    State::Failed},
                                           LoadCase{"CancelledByRequestHandler",
                                                    "https://blocked.test/",
                                                    {"BeforeBrowse @", "LoadError -3 @"},
                                                    State::Cancelled}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CefTest, ANewDocumentReleasesTheOldContextAndItsFunctions) {
  Start();
  auto browser = OpenBrowser("https://a.test/");
  ASSERT_TRUE(ceftest::WaitForLoad(browser));
  // Each new context gets one handler, so this baseline includes the first page's. After the next
  // load one has been made and one destroyed, which brings the count back to the same value.
  int alive = ceftestfx::g_handlersAlive;
  auto frame = browser->GetMainFrame();
  frame->LoadURL("https://b.test/");
  ASSERT_TRUE(ceftest::WaitForLoad(browser));
  ASSERT_TRUE(ceftest::Flush());
  EXPECT_EQ(frame->GetURL().ToString(), "https://b.test/");
  EXPECT_EQ(Count(log, "ContextReleased"), 1u);
  EXPECT_EQ(ceftestfx::g_handlersAlive, alive);  // the first page's handler is gone

  // A reload runs the same address again, with a fresh context.
  browser->Reload();
  ASSERT_TRUE(ceftest::Flush());
  auto loads = ceftest::Loads();
  // The three entries are a.test, b.test and the reload of b.test. The first load released
  // nothing, hence two releases in total.
  ASSERT_EQ(loads.size(), 3u);
  EXPECT_EQ(loads[2].url, "https://b.test/");
  EXPECT_EQ(loads[2].state, State::Loaded);
  EXPECT_EQ(Count(log, "ContextReleased"), 2u);
}

TEST_F(CefTest, PopupsFollowOnBeforePopup) {
  Start();
  auto browser = OpenBrowser("https://main.test/");
  ASSERT_TRUE(ceftest::WaitForLoad(browser));

  client->cancelPopups = true;
  auto cancelled = ceftest::OpenPopup(browser, "https://ad.test/", WOD_NEW_POPUP);
  EXPECT_TRUE(cancelled.cancelled);
  EXPECT_FALSE(cancelled.popup);
  EXPECT_EQ(client->lastDisposition, WOD_NEW_POPUP);

  // The handler may load the target into the main frame instead.
  client->redirectPopupsToMainFrame = true;
  // OnBeforePopup loads the target itself and returns true, so the popup counts as cancelled
  // although its address does get shown, in the opener's frame.
  EXPECT_TRUE(ceftest::OpenPopup(browser, "https://tab.test/", WOD_NEW_FOREGROUND_TAB).cancelled);
  ASSERT_TRUE(ceftest::WaitForLoad(browser));
  EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), "https://tab.test/");
  EXPECT_EQ(ceftest::Browsers().size(), 1u);

  // Both switches must be off, as either one alone makes OnBeforePopup return true.
  client->cancelPopups = client->redirectPopupsToMainFrame = false;
  auto opened = ceftest::OpenPopup(browser, "https://popup.test/", WOD_NEW_WINDOW);
  ASSERT_TRUE(opened.popup);
  EXPECT_TRUE(opened.popup->IsPopup());
  EXPECT_EQ(opened.popup->GetHost()->GetOpenerWindowHandle(), browser->GetHost()->GetWindowHandle());
  ASSERT_TRUE(ceftest::WaitForLoad(opened.popup));
  EXPECT_EQ(opened.popup->GetMainFrame()->GetURL().ToString(), "https://popup.test/");
  EXPECT_TRUE(log.Has("AfterCreated " + std::to_string(opened.popup->GetIdentifier())));
  EXPECT_EQ(ceftest::Browsers().size(), 2u);
}

TEST_F(CefTest, ClosingABrowserAsksDoCloseThenLetsItGo) {
  Start();
  auto browser = OpenBrowser("https://a.test/");
  ASSERT_TRUE(ceftest::WaitForLoad(browser));
  HWND window = browser->GetHost()->GetWindowHandle();
  std::string id = std::to_string(browser->GetIdentifier());
  ASSERT_TRUE(ceftest::Flush());
  // Flushed just before, so that no late event of the load can land in the list compared below.
  log.Clear();

  browser->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(ceftest::Flush());
  // The client is asked first and told of the close next; only then does the renderer side release
  // the context and the browser.
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{"DoClose", "BeforeClose " + id, "ContextReleased https://a.test/",
                                                   "BrowserDestroyed " + id}));  // the frame keeps its address
  Event e;
  ASSERT_TRUE(log.Find("BeforeClose", &e));
  EXPECT_EQ(e.thread, ceftest::UiThreadId());
  EXPECT_FALSE(IsWindow(window));
  EXPECT_TRUE(ceftest::Browsers().empty());
  // The reference held here keeps the browser object usable, but its frame has gone, and the
  // client has dropped its own reference in OnBeforeClose.
  EXPECT_FALSE(browser->GetMainFrame());
  EXPECT_FALSE(client->Browser());

  // A client that takes over the close keeps its browser until its window goes
  // with the host window, which the host's own thread destroys.
  client->doClose = true;
  // The default count of one open browser fits again because the first has closed.
  auto second = OpenBrowser("https://b.test/");
  ASSERT_TRUE(second);
  second->GetHost()->CloseBrowser(false);
  ASSERT_TRUE(ceftest::Flush());
  EXPECT_EQ(ceftest::Browsers().size(), 1u);
  EXPECT_FALSE(log.Has("BeforeClose " + std::to_string(second->GetIdentifier())));
  DestroyWindow(parent);
  // TearDown destroys any window still stored here, so the handle is cleared to avoid a second
  // DestroyWindow.
  parent = nullptr;
  ASSERT_TRUE(ceftest::Flush());
  EXPECT_TRUE(log.Has("BeforeClose " + std::to_string(second->GetIdentifier())));
  EXPECT_TRUE(ceftest::Browsers().empty());
}

// Pages run in chromium when TAVRO_BROWSER says so or, unset, when chromium
// is found; else in the page driver.
TEST(CefBackendChoice, FollowsTheVariableElseTheChromiumExecutable) {
  const char* before = getenv("TAVRO_BROWSER");
  // The text is copied because the pointer from getenv may become invalid once setenv or unsetenv
  // changes the variable.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  const auto found = ceftest::ChromiumAvailable() ? ceftest::Backend::Chromium : ceftest::Backend::PageDriver;
  const std::pair<const char*, ceftest::Backend> cases[] = {
      {"driver", ceftest::Backend::PageDriver},
      {"chromium", ceftest::Backend::Chromium},
      {nullptr, found},
      {"something else", found},
  };
  // A null value means that the variable is unset. An unknown text must give the same result as
  // unset, namely whatever the search for chromium yields.
  for (const auto& [value, backend] : cases) {
    SCOPED_TRACE(value ? value : "unset");
    if (value)
      setenv("TAVRO_BROWSER", value, 1);
    else
      unsetenv("TAVRO_BROWSER");
    EXPECT_EQ(ceftest::ActiveBackend(), backend);
  }
  // Put back as it was, set or unset, since the environment is shared by every test in this
  // process.
  if (saved)
    setenv("TAVRO_BROWSER", saved->c_str(), 1);
  else
    unsetenv("TAVRO_BROWSER");
}

TEST_F(CefTest, ShutdownClosesEveryBrowserAndJoinsTheUiThreadEvenInAModalLoop) {
  Start();
  auto first = OpenBrowser("https://a.test/", 1);
  auto second = OpenBrowser("https://b.test/", 2);
  ASSERT_TRUE(first && second);
  // A dialog's modal loop on the UI thread still runs the framework's tasks.
  std::atomic<bool> inModal{false};
  // The loop's condition is constantly true, so only the shutdown can end it. The closure refers
  // to locals of this test, which therefore have to outlive it.
  CefPostTask(TID_UI, CefCreateClosureTask([&] {
                inModal = true;
                win32::RunModalLoop(first->GetHost()->GetWindowHandle(), [] { return true; });
                inModal = false;
              }));
  ASSERT_TRUE(ceftest::WaitFor([&] { return inModal.load(); }));
  std::atomic<bool> ranInModal{false};
  // The UI thread is still inside the closure above, so this task can only run if the modal loop
  // itself picks it up.
  ASSERT_TRUE(ceftest::RunOnUiThread([&] { ranInModal = inModal.load(); }));
  EXPECT_TRUE(ranInModal);

  // The handles are read while both browsers are open, to be tested once the windows should be
  // gone.
  HWND w1 = first->GetHost()->GetWindowHandle(), w2 = second->GetHost()->GetWindowHandle();
  CefShutdown();
  EXPECT_TRUE(log.Has("BeforeClose " + std::to_string(first->GetIdentifier())));
  EXPECT_TRUE(log.Has("BeforeClose " + std::to_string(second->GetIdentifier())));
  EXPECT_TRUE(log.Has("BrowserDestroyed " + std::to_string(second->GetIdentifier())));
  EXPECT_FALSE(IsWindow(w1));
  EXPECT_FALSE(IsWindow(w2));
  // False shows that the modal loop returned and the closure ran on to its last line before
  // CefShutdown came back.
  EXPECT_FALSE(inModal);
  EXPECT_EQ(ceftest::UiThreadId(), 0u);
  EXPECT_TRUE(ceftest::Browsers().empty());
}

}  // namespace
