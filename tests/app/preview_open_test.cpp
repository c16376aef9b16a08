// Opening and closing previews with real windows: each preview runs its
// dialog on a modal thread of its own; a close goes through the UI thread,
// the "close_device" notice and the main window's answer. The shared list of
// open phones is seen by a second client process through the page.
#include <core/test/core_test.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <win32/test/clock.h>
#include <win32/test/procctl.h>
#include <win32/test/window.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "MainDlgFixture.h"
#include "MainDlgTestPeer.h"
#include "TaskLaunchers.h"
#include "common/ProcessLifetime.h"
#include "common/cef/BridgeHost.h"
#include "common/cef/ClientAppRender.h"
#include "common/commonfun/NamedObjects.h"
#include "common/sql/Sql.h"
#include "common/task/TaskThreadPool.h"
#include "common/task/ThreadStarter.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/TaskPool.h"
#include "support/UiThreadDispatcherTestPeer.h"
#if defined(__SANITIZE_ADDRESS__)
#endif

using namespace maindlg_test;

namespace {

// Ends a preview's dialog when the main window answers its "close_device"
// (WM_PREW_CONTROL 1) and counts those answers. A preview that handles the
// message itself (it answers 1 to any WM_PREW_CONTROL) ends on its own; for
// one that does not, this ends the dialog as that handler does. While held,
// the answer is only counted and the test ends the dialog later.
class DialogEnder {
 public:
  static std::shared_ptr<DialogEnder> Attach(const std::shared_ptr<CPreviewTavroDlg>& preview, HWND hwnd) {
    auto ender = std::shared_ptr<DialogEnder>(new DialogEnder(preview));
    ender->hwnd_ = hwnd;
    ender->ownHandler_ = ::SendMessageW(hwnd, WM_PREW_CONTROL, 4, 0) == 1;
    {
      std::lock_guard<std::mutex> g(Lock());
      Table()[hwnd] = ender;
    }
    // Known before the window can call Proc.
    ender->previous_ = reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(hwnd, GWLP_WNDPROC));
    ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DialogEnder::Proc));
    return ender;
  }
  int answers() const { return answers_; }
  HWND hwnd() const { return hwnd_; }
  void Hold() { held_ = true; }
  void Release() {
    held_ = false;
    if (auto preview = preview_.lock()) preview->EndDialog(IDOK);
  }
  // Ends the dialog if it is still open (clean-up of a failed test).
  void EndNow() {
    if (auto preview = preview_.lock(); preview && ::IsWindow(hwnd_)) preview->EndDialog(IDOK);
  }

 private:
  explicit DialogEnder(const std::shared_ptr<CPreviewTavroDlg>& preview) : preview_(preview) {}
  static std::mutex& Lock() {
    static std::mutex m;
    return m;
  }
  static std::map<HWND, std::shared_ptr<DialogEnder>>& Table() {
    static std::map<HWND, std::shared_ptr<DialogEnder>> t;
    return t;
  }
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    std::shared_ptr<DialogEnder> self;
    {
      std::lock_guard<std::mutex> g(Lock());
      self = Table()[hwnd];
    }
    if (msg == WM_PREW_CONTROL && wp == 1) {
      ++self->answers_;
      if (self->held_) return 1;
      if (!self->ownHandler_) {
        if (auto preview = self->preview_.lock()) preview->EndDialog(IDOK);
        return 1;
      }
    }
    return ::CallWindowProcW(self->previous_, hwnd, msg, wp, lp);
  }

  std::weak_ptr<CPreviewTavroDlg> preview_;
  HWND hwnd_ = nullptr;
  WNDPROC previous_ = nullptr;
  bool ownHandler_ = false;
  std::atomic<bool> held_{false};
  std::atomic<int> answers_{0};
};

// A preview whose initialisation waits until the test lets it go, answering
// what is sent to its thread meanwhile (a close hides the window): a close
// can come while the window is up and its render thread has no work yet.
class HeldPreview : public CPreviewTavroDlg {
 public:
  HeldPreview() : go_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~HeldPreview() override { ::CloseHandle(go_); }
  BOOL OnInitDialog() override {
    reached = true;
    while (::MsgWaitForMultipleObjects(1, &go_, FALSE, INFINITE, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
      MSG msg;
      ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    }
    return CPreviewTavroDlg::OnInitDialog();
  }
  void Go() { ::SetEvent(go_); }
  std::atomic<bool> reached{false};

 private:
  HANDLE go_;
};

// Notes how many phone connections are still open when the watched render
// child is destroyed (one child at a time).
std::atomic<long> g_openWhenRenderWent{-1};
WNDPROC g_watchedRenderProc = nullptr;

LRESULT CALLBACK RenderWatchProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DESTROY) g_openWhenRenderWent = static_cast<long>(coretest::OpenConnections());
  return ::CallWindowProcW(g_watchedRenderProc, hwnd, msg, wp, lp);
}

void WatchRenderDestroy(HWND render) {
  g_openWhenRenderWent = -1;
  g_watchedRenderProc = reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(render, GWLP_WNDPROC));
  ::SetWindowLongPtrW(render, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RenderWatchProc));
}

int ConnectsOf(int id) {
  int n = 0;
  for (const auto& call : coretest::CallsOf("qv_core_connect_phone_ex"))
    if (!call.args.empty() && call.args[0] == std::to_string(id)) ++n;
  return n;
}

DEVICEINFO OpenedPhone(int id, int oldId = 0, bool macro = false) {
  DEVICEINFO info;
  info.deviceId = id;
  info.oldDeviceId = oldId;
  info.isMacroRecord = macro;
  info.deviceName = "phone" + std::to_string(id);
  info.ip = "10.0.0." + std::to_string(id % 250);
  info.port = 9000;
  return info;
}

// A reuse of an old phone's window for a new phone, on a thread of its own,
// held from the moment it has taken the window until Release.
class HeldReuse {
 public:
  HeldReuse(CMainDlg* dlg, int id, int oldId) : released_(release_.get_future().share()) {
    SetPreviewOpenProbe([this, id](int opened) {
      if (opened != id) return;
      taken_.set_value();
      released_.wait();
    });
    thread_ = std::thread([dlg, id, oldId] { dlg->OpenPrewWnd(OpenedPhone(id, oldId)); });
    taken_.get_future().wait();
  }
  ~HeldReuse() { Release(); }
  void Release() {
    if (!thread_.joinable()) return;
    release_.set_value();
    thread_.join();
    SetPreviewOpenProbe(nullptr);
  }

 private:
  std::promise<void> taken_, release_;
  std::shared_future<void> released_;
  std::thread thread_;
};

// A macro record of the phone: asked while its window is open, that window
// closes and the request waits for its end, then goes to the pool as a
// re-open.
DEVICEINFO MacroRecordOf(int id) {
  DEVICEINFO macro = OpenedPhone(id, 0, true);
  macro.macroRecordUcid = "m1";
  return macro;
}

// The next making of a window for that phone (any open's, before the window
// is keyed), held once until Release; let go at the latest when it goes.
class HeldMaking {
 public:
  explicit HeldMaking(int id) {
    SetPreviewOpenProbe([state = state_, id](int opened) {
      if (opened != id || !state->holding.exchange(false)) return;
      state->reached.set_value();
      state->released.wait();
    });
  }
  ~HeldMaking() { Release(); }
  bool Reached() { return reached_.wait_for(tavro_test::kEventuallyLimit) == std::future_status::ready; }
  void Release() {
    if (std::exchange(released_, true)) return;
    state_->release.set_value();
    SetPreviewOpenProbe(nullptr);
  }

 private:
  struct State {
    std::atomic<bool> holding{true};
    std::promise<void> reached, release;
    std::shared_future<void> released = release.get_future().share();
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::future<void> reached_ = state_->reached.get_future();
  bool released_ = false;
};

// The modal thread of the next window opened, held before its dialog is made
// (the window has no handle yet) until Release.
class HeldModal {
 public:
  HeldModal(CMainDlg* dlg, int id) {
    auto state = state_;
    SetPreviewModalProbe([state](int) {
      if (!state->holding.exchange(false)) return;
      state->entered.set_value();
      state->released.wait();
    });
    dlg->OpenPrewWnd(OpenedPhone(id));
    state_->entered.get_future().wait();
  }
  ~HeldModal() { Release(); }
  void Release() {
    if (released_) return;
    released_ = true;
    state_->release.set_value();
    SetPreviewModalProbe(nullptr);
  }

 private:
  struct State {
    std::atomic<bool> holding{true};
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  bool released_ = false;
};

// Another instance's hold of the open phones' named mutex, let go at the
// latest when it goes; meanwhile waits for it never reach their bound.
struct SiblingHold {
  HANDLE lock = CreateMutexW(nullptr, FALSE, kOpenDeviceLockName);
  bool held = WaitForSingleObject(lock, 0) == WAIT_OBJECT_0;
  SiblingHold() { win32test::UseVirtualClock(1700000000); }
  void LetGo() {
    if (std::exchange(held, false)) ReleaseMutex(lock);
    win32test::UseRealClock();
  }
  ~SiblingHold() {
    LetGo();
    CloseHandle(lock);
  }
};

// A re-open handed to the pool, held as it makes its window: before it keys
// it (the open probe), or once keyed, as it waits to list the phone behind a
// sibling's hold of the shared list. Let go at the latest when it goes.
struct HeldReopen {
  explicit HeldReopen(int id) : making(id) {}
  void LetGo() {
    if (sibling) sibling->LetGo();
    making.Release();
  }
  HeldMaking making;
  std::optional<SiblingHold> sibling;
  std::shared_ptr<CPreviewTavroDlg> keyed;  // the re-open's window, when held once keyed
};

// How the page closes a phone whose re-open is held, and where it is held.
struct ReopenCase {
  const char* what;
  bool all;        // "close-all-cloudphone", else "close-select-cloudphone" naming the phone
  bool onceKeyed;  // the re-open is held once its window is keyed, else before
};

// Set in a client child process: the objects folder it shares with the other client.
std::string g_sharedObjectsDir;

class PreviewOpenTest : public MainDlgTest {
 protected:
  CefRefPtr<CefApp> MakeApp() override { return new ClientAppRender(); }
  void SetUp() override {
    MainDlgTest::SetUp();
    if (!g_sharedObjectsDir.empty()) setenv("TAVRO_OBJECTS_DIR", g_sharedObjectsDir.c_str(), 1);
    coretest::Reset();
    PathMgr::Instance()->CreateAppDirs();
    ASSERT_TRUE(Sql::Instance()->Open(""));
    if (g_sharedObjectsDir.empty()) RemoveOpenDeviceIds(ReadOpenDeviceIds());
    Open();
    browser = MainBrowser();
    ASSERT_NE(browser, nullptr);
    ASSERT_TRUE(ceftest::WaitForLoad(browser));
  }
  void TearDown() override {
    for (auto& ender : enders) ender->EndNow();
    for (int id : opened) Pump([&] { return !Window(id); }, 10000);
    dlg.reset();  // waits for the modal threads that still hold it
    Sql::Instance()->Close();
    MainDlgTest::TearDown();
  }

  std::shared_ptr<CPreviewTavroDlg> Window(int id) {
    std::shared_ptr<CPreviewTavroDlg> preview;
    dlg->VisitPrewWnd(&id, preview);
    return preview;
  }
  // The window the dialog object made, found through the window layer: the
  // object's handle is written by the preview's own thread.
  HWND HandleOf(const std::shared_ptr<CPreviewTavroDlg>& preview) {
    for (HWND w = ::GetWindow(dlg->m_hWnd, GW_HWNDFIRST); w; w = ::GetWindow(w, GW_HWNDNEXT))
      if (CWnd::FromHandlePermanent(w) == preview.get()) return w;
    return nullptr;
  }
  // The open window of that phone once it is up, other than `other`; its
  // dialog ends through a DialogEnder.
  std::shared_ptr<CPreviewTavroDlg> WaitForWindow(int id, const std::shared_ptr<CPreviewTavroDlg>& other = nullptr) {
    std::shared_ptr<CPreviewTavroDlg> preview;
    HWND hwnd = nullptr;
    Pump([&] {
      preview = Window(id);
      hwnd = preview && preview != other ? HandleOf(preview) : nullptr;
      // The window is mapped to its object a moment before the object
      // publishes its handle to other threads.
      return hwnd != nullptr && preview->GetSafeWindow() == hwnd;
    });
    if (!hwnd || !preview->GetSafeWindow()) return nullptr;
    opened.insert(id);
    enders.push_back(DialogEnder::Attach(preview, hwnd));
    enderOf[preview.get()] = enders.back();
    return preview;
  }
  std::shared_ptr<CPreviewTavroDlg> Open(DEVICEINFO info) {
    const int id = info.deviceId;
    dlg->OpenPrewWnd(std::move(info));
    return WaitForWindow(id);
  }
  using MainDlgTest::Open;
  DialogEnder& EnderOf(const std::shared_ptr<CPreviewTavroDlg>& preview) { return *enderOf[preview.get()]; }
  // The window's dialog ended and its modal thread has done every step of
  // its end: the test's hold is the only one left.
  bool Ended(const std::shared_ptr<CPreviewTavroDlg>& preview, int id) {
    const HWND hwnd = EnderOf(preview).hwnd();
    return Pump([&] { return !::IsWindow(hwnd) && Window(id) != preview && preview.use_count() == 1; });
  }
  std::vector<int> Order() { return dlg->OpenOrder(); }
  // The phone opens; the page asks a macro record of it, so its window ends
  // and the request goes to the pool as a re-open, held (`hold`) as the
  // case says; the page closes the phone meanwhile and its close has run.
  bool CloseDuringHeldReopen(int id, const ReopenCase& c, std::optional<HeldReopen>& hold) {
    auto open = Open(OpenedPhone(id));
    if (!open || !Pump([&] { return open->IsPlaying(); })) return false;
    hold.emplace(id);
    IBridgeHost* page = MainDlgBridgeHost();
    page->OpenPrewWnd(MacroRecordOf(id));
    if (!Ended(open, id) || !hold->making.Reached()) return false;
    if (c.onceKeyed) {
      hold->sibling.emplace();
      if (!hold->sibling->held) return false;
      hold->making.Release();
      if (!tavro_test::Eventually([&] { return (hold->keyed = Window(id)) != nullptr; })) return false;
    }
    if (c.all)
      page->CloseAllPreviews();
    else
      page->PostClosePrewWnd(id);
    return PoolWorkDone(1);  // while the re-open is held
  }
  // Closes the windows of the phone a case left.
  void CloseWhatIsLeft(int id) {
    for (auto left = Window(id); left; left = Window(id)) {
      Pump([&] { return left->GetSafeWindow() || Window(id) != left; });
      left->ClosePrewWnd(CPreviewBaseDlg::kCloseWithoutSaving);
      ASSERT_TRUE(Pump([&] { return Window(id) != left; }));
    }
  }
  // The preview windows of that phone the window layer holds, whichever
  // registry entry they have or lost.
  int PhoneWindows(int id) {
    int n = 0;
    for (HWND w = ::GetWindow(dlg->m_hWnd, GW_HWNDFIRST); w; w = ::GetWindow(w, GW_HWNDNEXT)) {
      auto* preview = dynamic_cast<CPreviewTavroDlg*>(CWnd::FromHandlePermanent(w));
      auto record = preview ? preview->Device() : nullptr;
      if (record && record->deviceId == id) ++n;
    }
    return n;
  }
  // The close sequence (the case intercepts the process's end) finds no
  // preview left to wait for.
  void ExpectCloseWaitsForNoPreview() {
    ::PostMessageW(dlg->m_hWnd, WM_CLOSE, 0, 0);
    ASSERT_TRUE(Pump([&] { return logs.Count("close app end") == 1; }));
    EXPECT_EQ(logs.Count("prev wnd has"), 0);
  }
  // The place the settings store keeps for the phone's window.
  static std::string StoredPosition(int id) {
    std::string record;
    Sql::Instance()->Get(("prew_pos_" + std::to_string(id)).c_str(), &record);
    return record;
  }
  // The place a closing window at that rectangle leaves for its phone.
  static std::string PositionAt(int id, const RECT& r) {
    return R"({"deviceId":)" + std::to_string(id) + R"(,"x":)" + std::to_string(r.left) + R"(,"y":)" +
           std::to_string(r.top) + R"(,"width":)" + std::to_string(r.right - r.left) + R"(,"height":)" +
           std::to_string(r.bottom - r.top) + R"(,"isMaxWnd":false,"rotate":false})";
  }
  // Moves the window to a place of its own; returns its rectangle there. The
  // size has the shape of the phones' picture (720 x 1280, and the frame's
  // 40 pixels), so a picture size that comes late changes nothing.
  static RECT Place(const std::shared_ptr<CPreviewTavroDlg>& preview, int x, int y) {
    ::SetWindowPos(preview->m_hWnd, nullptr, x, y, 411, 700, SWP_NOZORDER);
    return WindowRect(preview->m_hWnd);
  }
  // Once every window ended: each connection the previews made was closed
  // exactly once (as many closes as connects, none left open) and no
  // connection keeps its thread.
  void ExpectEveryConnectionClosedOnce() {
    EXPECT_TRUE(Pump([] { return coretest::OpenConnections() == 0 && coretest::ConnectionThreads() == 0; }))
        << coretest::OpenConnections() << " connections left open, " << coretest::ConnectionThreads()
        << " of their threads not joined";
    EXPECT_EQ(coretest::CallsOf("qv_core_close_phone").size(), coretest::CallsOf("qv_core_connect_phone_ex").size());
  }
  std::vector<std::string> PageMessages(const std::string& type) {
    std::vector<std::string> out;
    for (const auto& text : ceftest::Native2Web(browser))
      if (text.find("\"type\":\"" + type + "\"") != std::string::npos) out.push_back(text);
    return out;
  }

  CefRefPtr<CefBrowser> browser;
  std::set<int> opened;
  std::vector<std::shared_ptr<DialogEnder>> enders;
  std::map<CPreviewTavroDlg*, std::shared_ptr<DialogEnder>> enderOf;
};

TEST_F(PreviewOpenTest, APhoneOpensOnAThreadOfItsOwnAndClosesThroughTheMainWindow) {
  auto preview = Open(OpenedPhone(1001));
  ASSERT_NE(preview, nullptr);
  EXPECT_NE(GetWindowThreadProcessId(preview->m_hWnd, nullptr), GetCurrentThreadId());
  EXPECT_EQ(preview->Device()->deviceName, "phone1001");
  EXPECT_EQ(SharedList(), "1001,");
  EXPECT_EQ(Order(), std::vector<int>{1001});

  preview->ClosePrewWnd(1, 0, 1);
  ASSERT_TRUE(Ended(preview, 1001));
  EXPECT_EQ(EnderOf(preview).answers(), 1);  // the main window answered "close_device"
  EXPECT_TRUE(PreviewTestPeer::Closed(*preview));
  EXPECT_EQ(SharedList(), "");
  EXPECT_TRUE(Pump([&] { return Order().empty(); }));
  EXPECT_TRUE(Pump([&] { return logs.Count("DoModal exit,old id:1001,src id:1001") == 1; }));
}

// A window whose authorisation was cancelled tells the page so when it ends;
// another window's end says nothing.
TEST_F(PreviewOpenTest, AWindowWhoseAuthorisationWasCancelledTellsThePageWhenItEnds) {
  auto cancelled = Open(OpenedPhone(1001));
  auto plain = Open(OpenedPhone(1002));
  ASSERT_NE(cancelled, nullptr);
  ASSERT_NE(plain, nullptr);
  HWND render = nullptr;
  ASSERT_TRUE(Pump([&] { return (render = PreviewTestPeer::RenderWnd(*cancelled)) != nullptr; }));
  coretest::SendPush(render, 4, coretest::IntPayload(20));
  ASSERT_TRUE(Pump([&] { return logs.Count("已经被取消授权了:1001") == 1; }));
  EXPECT_TRUE(PageMessages("notify-cancel-dev-authorize").empty());

  plain->ClosePrewWnd(1, 0, 1);
  ASSERT_TRUE(Ended(plain, 1002));
  cancelled->ClosePrewWnd(1, 0, 1);
  ASSERT_TRUE(Ended(cancelled, 1001));
  ASSERT_TRUE(Pump([&] { return !PageMessages("notify-cancel-dev-authorize").empty(); }));
  ceftest::Flush();
  EXPECT_EQ(PageMessages("notify-cancel-dev-authorize"),
            std::vector<std::string>{R"({"type":"notify-cancel-dev-authorize","data":{"deviceId":1001}})"});
}

TEST_F(PreviewOpenTest, OpeningAnOpenPhoneBringsItsWindowForward) {
  auto preview = Open(OpenedPhone(1001));
  ASSERT_NE(preview, nullptr);
  ::ShowWindow(preview->m_hWnd, SW_MINIMIZE);
  ASSERT_TRUE(Pump([&] { return ::IsIconic(preview->m_hWnd) != FALSE; }));
  win32test::SetForegroundWindowRaw(nullptr);

  dlg->OpenPrewWnd(OpenedPhone(1001));
  EXPECT_EQ(Window(1001), preview);  // no second window
  EXPECT_FALSE(::IsIconic(preview->m_hWnd));
  EXPECT_EQ(GetForegroundWindow(), preview->m_hWnd);
  EXPECT_EQ(logs.Count("open prew wnd succ,id:1001"), 1);
  EXPECT_EQ(SharedList(), "1001,");
}

// A phone id of 0 or less opens no window.
TEST_F(PreviewOpenTest, APhoneIdOfZeroOrLessOpensNoWindow) {
  for (int id : {0, -5}) {
    dlg->OpenPrewWnd(OpenedPhone(id));
    EXPECT_EQ(Window(id), nullptr) << id;
  }
  EXPECT_EQ(logs.Count("open prew wnd refused"), 2);
  EXPECT_EQ(SharedList(), "");
}

TEST_F(PreviewOpenTest, AMacroRecordRequestReopensThePhoneOnceItsWindowEnded) {
  auto first = Open(OpenedPhone(1001));
  ASSERT_NE(first, nullptr);
  const DEVICEINFO macro = MacroRecordOf(1001);
  dlg->OpenPrewWnd(macro);
  ASSERT_TRUE(Ended(first, 1001));
  EXPECT_EQ(EnderOf(first).answers(), 1);

  auto second = WaitForWindow(1001, first);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->Device()->isMacroRecord);
  EXPECT_EQ(second->Device()->macroRecordUcid, "m1");
  EXPECT_EQ(logs.Count("will open id:1001, old id:0"), 1);
  EXPECT_EQ(SharedList(), "1001,");

  // While it records, the same request only shows the toast.
  dlg->OpenPrewWnd(macro);
  EXPECT_EQ(Window(1001), second);
  EXPECT_FALSE(PreviewTestPeer::Closed(*second));
  EXPECT_EQ(MainDlgTestPeer::PendingOpenCount(*dlg), 0u);
  second->ClosePrewWnd(1, 0, 1);
  ASSERT_TRUE(Ended(second, 1001));
  EXPECT_EQ(EnderOf(second).answers(), 1);
  EXPECT_EQ(logs.Count("will open id:"), 1);  // nothing pending any more
  EXPECT_EQ(SharedList(), "");
}

TEST_F(PreviewOpenTest, AnOldPhonesWindowIsReusedForTheNewPhone) {
  auto preview = Open(OpenedPhone(1001));
  ASSERT_NE(preview, nullptr);
  const HWND hwnd = preview->m_hWnd;
  dlg->OpenPrewWnd(OpenedPhone(2002, 1001));
  EXPECT_EQ(Window(2002), preview);
  EXPECT_EQ(Window(1001), nullptr);
  EXPECT_EQ(preview->Device()->deviceId, 2002);
  EXPECT_EQ(preview->m_hWnd, hwnd);  // the window stays open
  EXPECT_EQ(SharedList(), "2002,");
  EXPECT_EQ(Order(), std::vector<int>{2002});
  EXPECT_EQ(TextOf(hwnd), L"  phone2002(ID:2002)");  // set on the window's thread

  preview->ClosePrewWnd(1, 0, 1);
  ASSERT_TRUE(Ended(preview, 2002));
  EXPECT_TRUE(Pump([&] { return logs.Count("DoModal exit,old id:1001,src id:2002") == 1; }));
  EXPECT_EQ(SharedList(), "");
}

// Two requests name the same old phone at once: one takes its window, the
// other opens a window of its own, as if it had come second; each id leaves
// the map and the shared list with its own window.
TEST_F(PreviewOpenTest, TwoReusesOfOneOldWindowLeaveEachWindowUnderItsOwnId) {
  auto old = Open(OpenedPhone(1001));
  ASSERT_NE(old, nullptr);
  // The first request stops once it has chosen its window; the second runs whole meanwhile.
  HeldReuse first(dlg.get(), 2002, 1001);
  dlg->OpenPrewWnd(OpenedPhone(3003, 1001));
  first.Release();

  EXPECT_EQ(Window(2002), old);
  EXPECT_EQ(Window(1001), nullptr);
  EXPECT_NE(Window(3003), old);
  auto fresh = WaitForWindow(3003, old);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(old->Device()->deviceId, 2002);
  EXPECT_EQ(SharedList(), "2002,3003,");

  old->ClosePrewWnd(1, 0, 1);
  ASSERT_TRUE(Ended(old, 2002));
  EXPECT_EQ(SharedList(), "3003,");
  fresh->ClosePrewWnd(1, 0, 1);
  ASSERT_TRUE(Ended(fresh, 3003));
  EXPECT_EQ(SharedList(), "");
  EXPECT_TRUE(Order().empty());
}

// The old phone's window closes while a reuse of it for another phone is
// held between taking the window and finishing: the main window ends it
// (its close names the id the window is keyed under), the window connects
// no other phone, neither id stays in the map or the lists, and the close
// sequence has no preview left to wait for. The window ends while the reuse
// is held, or only after it finished.
TEST_F(PreviewOpenTest, AWindowThatClosesWhileReusedForAnotherPhoneEnds) {
  win32test::InterceptProcessExit(true);
  int rounds = 0;
  for (const bool endWhileHeld : {true, false}) {
    SCOPED_TRACE(endWhileHeld ? "ends while the reuse is held" : "ends after the reuse");
    auto old = Open(OpenedPhone(1001));
    ASSERT_NE(old, nullptr);
    // Connected as the old phone: a connect of the new one would be the reuse's.
    ASSERT_TRUE(Pump([&] { return ConnectsOf(1001) == rounds + 1; }));
    ++rounds;
    const HWND hwnd = EnderOf(old).hwnd();
    if (!endWhileHeld) EnderOf(old).Hold();
    HeldReuse reuse(dlg.get(), 2002, 1001);
    old->ClosePrewWnd(1, 0, 1);
    bool answered = Pump([&] { return EnderOf(old).answers() == 1; });
    if (endWhileHeld) answered = answered && Pump([&] { return !::IsWindow(hwnd) && !Window(2002); });
    reuse.Release();
    ASSERT_TRUE(answered);
    if (!endWhileHeld) EnderOf(old).Release();
    ASSERT_TRUE(Ended(old, 2002));
    EXPECT_EQ(logs.Count("DoModal exit,old id:1001,src id:2002"), endWhileHeld ? 1 : 2);
    EXPECT_EQ(Window(1001), nullptr);
    EXPECT_EQ(Window(2002), nullptr);
    EXPECT_EQ(ConnectsOf(2002), 0);
    EXPECT_TRUE(Pump([&] { return coretest::ActivePhones().empty(); }));
    EXPECT_EQ(SharedList(), "");
    EXPECT_TRUE(Order().empty());
  }
  ExpectCloseWaitsForNoPreview();
}

// The closing window's end takes out neither the new window's entry nor the
// phone's place in the shared list.
TEST_F(PreviewOpenTest, APhoneOpenedAgainWhileItsWindowClosesKeepsItsNewWindow) {
  auto closing = Open(OpenedPhone(1001));
  ASSERT_NE(closing, nullptr);
  EnderOf(closing).Hold();
  closing->ClosePrewWnd(1, 0, 1);
  ASSERT_TRUE(Pump([&] { return EnderOf(closing).answers() == 1; }));

  dlg->OpenPrewWnd(OpenedPhone(1001));
  auto fresh = WaitForWindow(1001, closing);
  ASSERT_NE(fresh, nullptr);
  EnderOf(closing).Release();
  ASSERT_TRUE(Pump([&] { return !::IsWindow(EnderOf(closing).hwnd()) && closing.use_count() == 1; }));
  EXPECT_EQ(logs.Count("DoModal exit,old id:1001,src id:1001"), 1);
  EXPECT_EQ(Window(1001), fresh);
  EXPECT_EQ(SharedList(), "1001,");
  EXPECT_EQ(Order(), std::vector<int>{1001});

  fresh->ClosePrewWnd(1, 0, 1);
  ASSERT_TRUE(Ended(fresh, 1001));
  EXPECT_EQ(SharedList(), "");
}

// The window that closed ends once and the new one keeps the phone and plays,
// when the phone is opened again after the close began and before the main
// window answered it, or twice before the first window had a handle (the
// first then closes once it is up).
TEST_F(PreviewOpenTest, TheWindowThatClosedEndsOnceAndTheNewOnePlays) {
  const std::string exit = "DoModal exit,old id:1001,src id:1001";
  for (const bool beforeHandle : {false, true}) {
    SCOPED_TRACE(beforeHandle ? "opened twice before a handle" : "opened again before the answer");
    const int exits = logs.Count(exit);
    std::shared_ptr<CPreviewTavroDlg> old, fresh;
    if (!beforeHandle) {
      old = Open(OpenedPhone(1001));
      ASSERT_NE(old, nullptr);
      win32test::StartMessageJournal();
      tavro_test::BusyPool pool(tavro_test::PoolWorkers());  // the answer waits behind it
      old->ClosePrewWnd(CPreviewBaseDlg::kCloseSavingNow);
      bool told = false;
      ASSERT_TRUE(Pump([&] {
        for (const auto& r : win32test::TakeMessageJournal()) told |= r.message == WM_PREW_NOTIFY;
        return told;
      }));
      win32test::StopMessageJournal();
      dlg->OpenPrewWnd(OpenedPhone(1001));
      fresh = WaitForWindow(1001, old);
    } else {
      HeldModal held(dlg.get(), 1001);
      old = Window(1001);
      ASSERT_NE(old, nullptr);
      EXPECT_EQ(old->PublishedWindow(), nullptr);
      dlg->OpenPrewWnd(OpenedPhone(1001));
      fresh = WaitForWindow(1001, old);
    }
    ASSERT_NE(fresh, nullptr);
    const bool ended =
        Pump([&] { return logs.Count(exit) == exits + 1 && !old->PublishedWindow() && old.use_count() == 1; });
    if (!ended && old->PublishedWindow()) old->EndDialog(IDOK);  // the case's own clean-up
    EXPECT_TRUE(ended);
    if (!beforeHandle) {
      EXPECT_EQ(EnderOf(old).answers(), 1);
    }
    EXPECT_TRUE(Pump([&] { return fresh->IsPlaying(); }));
    EXPECT_EQ(Window(1001), fresh);
    EXPECT_EQ(SharedList(), "1001,");
    EXPECT_EQ(Order(), std::vector<int>{1001});

    fresh->ClosePrewWnd(CPreviewBaseDlg::kCloseSavingNow);
    ASSERT_TRUE(Ended(fresh, 1001));
    EXPECT_EQ(logs.Count(exit), exits + 2);
    EXPECT_EQ(SharedList(), "");
  }
}

// A window whose modal thread cannot start never comes up: it leaves the map
// and the shared list at once, with a line, and the close sequence has
// nothing to wait for.
TEST_F(PreviewOpenTest, AWindowWhoseModalThreadCannotStartLeavesTheMapAndTheSharedList) {
  win32test::InterceptProcessExit(true);
  auto other = Open(OpenedPhone(1002));
  ASSERT_NE(other, nullptr);
  {
    struct Refused {
      Refused() { RefuseThreadStarts(L"preview modal"); }
      ~Refused() { RefuseThreadStarts(L""); }
    } refused;
    dlg->OpenPrewWnd(OpenedPhone(1001));
  }
  EXPECT_EQ(Window(1001), nullptr);
  EXPECT_EQ(SharedList(), "1002,");
  EXPECT_EQ(logs.Count("open prew wnd fail, no modal thread, id:1001"), 1);
  other->ClosePrewWnd(CPreviewBaseDlg::kCloseSavingNow);
  ASSERT_TRUE(Ended(other, 1002));
  ExpectCloseWaitsForNoPreview();
}

// While a sibling instance holds the open phones' named mutex, an open waits
// for it to list its phone, but not with the preview map: look-ups of the
// open previews answer meanwhile.
TEST_F(PreviewOpenTest, AHeldOpenPhonesMutexHoldsNoPreviewLookUp) {
  auto preview = Open(OpenedPhone(1001));
  ASSERT_NE(preview, nullptr);
  HWND render = nullptr;
  ASSERT_TRUE(Pump([&] { return (render = PreviewTestPeer::RenderWnd(*preview)) != nullptr; }));
  // Playing, and what that queued on the pool done (the window's own listing too).
  ASSERT_TRUE(Pump([&] { return preview->IsPlaying(); }));
  ASSERT_TRUE(PoolWorkDone());
  SiblingHold sibling;
  ASSERT_TRUE(sibling.held);
  const uint64_t waits = win32test::TimedWaitsBegun();
  std::thread opening([this] { dlg->OpenPrewWnd(OpenedPhone(1002)); });
  ASSERT_TRUE(tavro_test::Eventually([&] { return win32test::TimedWaitsBegun() > waits; }));
  std::atomic<bool> answered{false};
  std::thread lookUp([&] {
    int id = 1001, byRender = 0;
    std::shared_ptr<CPreviewTavroDlg> seen;
    answered = dlg->VisitPrewWnd(&id, seen) && seen == preview &&
               dlg->FindPrewWndByRender(render, &byRender) == preview && byRender == 1001;
  });
  EXPECT_TRUE(tavro_test::Eventually([&] { return answered.load(); }));
  sibling.LetGo();
  lookUp.join();
  opening.join();
  EXPECT_NE(WaitForWindow(1002), nullptr);
  EXPECT_EQ(SharedList(), "1001,1002,");
}

TEST_F(PreviewOpenTest, ClosingOneByIdOrAllEndsTheirWindows) {
  auto a = Open(OpenedPhone(1001)), b = Open(OpenedPhone(2002)), c = Open(OpenedPhone(3003));
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(Order(), (std::vector<int>{1001, 2002, 3003}));
  EXPECT_EQ(SharedList(), "1001,2002,3003,");
  dlg->ClosePrewWndById(2002);
  ASSERT_TRUE(Ended(b, 2002));
  EXPECT_EQ(Order(), (std::vector<int>{1001, 3003}));
  dlg->ClosePrewWndById(4004);  // none open: nothing
  // Closing all saves each window's place.
  const RECT placeA = Place(a, 300, 200), placeC = Place(c, 900, 100);
  dlg->CloseAllPrewWnds();
  ASSERT_TRUE(Ended(a, 1001));
  ASSERT_TRUE(Ended(c, 3003));
  EXPECT_TRUE(Order().empty());
  EXPECT_EQ(SharedList(), "");
  for (auto* preview : {&a, &b, &c}) EXPECT_EQ(EnderOf(*preview).answers(), 1);
  EXPECT_EQ(StoredPosition(1001), PositionAt(1001, placeA));
  EXPECT_EQ(StoredPosition(3003), PositionAt(3003, placeC));
}

// The page swaps two phones through each other's windows (each re-open
// waits for the phone's own window to close) and closes them at once: its
// close request drops the re-opens of the phones it closes, so no window is
// left once the closing ones ended; a re-open of a phone it does not name
// still opens.
TEST_F(PreviewOpenTest, APageCloseDropsTheReopensOfThePhonesItCloses) {
  struct Case {
    const char* what;
    std::vector<int> selected;  // none: "close-all-cloudphone"
    bool reopens1001;
  };
  const Case cases[] = {
      {"all closed", {}, false},
      {"both selected", {1001, 2002}, false},
      {"only 2002 selected", {2002}, true},
  };
  IBridgeHost* page = MainDlgBridgeHost();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = Open(OpenedPhone(1001)), b = Open(OpenedPhone(2002));
    ASSERT_TRUE(a && b);
    const int reopens1001 = logs.Count("will open id:1001, old id:2002");
    const int reopens2002 = logs.Count("will open id:2002, old id:1001");
    // Each phone's own window is open: it closes, and the request waits.
    page->OpenPrewWnd(OpenedPhone(2002, 1001));
    page->OpenPrewWnd(OpenedPhone(1001, 2002));
    EXPECT_EQ(MainDlgTestPeer::PendingOpenCount(*dlg), 2u);
    if (c.selected.empty()) page->CloseAllPreviews();
    for (int id : c.selected) page->PostClosePrewWnd(id);
    ASSERT_TRUE(Ended(a, 1001));
    ASSERT_TRUE(Ended(b, 2002));
    ASSERT_TRUE(PoolWorkDone());  // what their ends queued has run
    EXPECT_EQ(logs.Count("will open id:2002, old id:1001"), reopens2002);
    EXPECT_EQ(logs.Count("will open id:1001, old id:2002"), reopens1001 + (c.reopens1001 ? 1 : 0));
    EXPECT_EQ(Window(2002), nullptr);
    if (!c.reopens1001) {
      EXPECT_EQ(Window(1001), nullptr);
    }
    EXPECT_EQ(MainDlgTestPeer::PendingOpenCount(*dlg), 0u);
    // What was opened again goes with the case.
    for (int id : {1001, 2002}) {
      for (auto left = Window(id); left; left = Window(id)) {
        Pump([&] { return left->GetSafeWindow() || Window(id) != left; });
        left->ClosePrewWnd(CPreviewBaseDlg::kCloseWithoutSaving);
        ASSERT_TRUE(Pump([&] { return Window(id) != left; }));
      }
    }
  }
}

// The page's close comes when the re-open it should drop was already handed
// to the pool and is making its window: held before keying it, the re-open
// keys none; held once keyed, it closes that window. Either way, once the
// pool is done no window of the phone is left.
TEST_F(PreviewOpenTest, APageCloseAlsoEndsAReopenAlreadyUnderWay) {
  const ReopenCase cases[] = {
      {"held before keying, all closed", true, false},
      {"held before keying, the phone selected", false, false},
      {"held once keyed, all closed", true, true},
      {"held once keyed, the phone selected", false, true},
  };
  const std::string closedLine = "re-open closed, the page closed its phone, id:2002";
  for (const ReopenCase& c : cases) {
    SCOPED_TRACE(c.what);
    const int closedBefore = logs.Count(closedLine), connects = ConnectsOf(2002);
    std::optional<HeldReopen> hold;
    ASSERT_TRUE(CloseDuringHeldReopen(2002, c, hold));
    hold->LetGo();
    ASSERT_TRUE(PoolWorkDone());  // the re-open went on
    EXPECT_TRUE(Pump([&] { return !Window(2002); }));
    if (hold->keyed) {
      EXPECT_TRUE(Pump([&] { return hold->keyed.use_count() == 1; }));  // its dialog ended
    }
    EXPECT_TRUE(Pump([&] { return PhoneWindows(2002) == 0; }));
    EXPECT_EQ(logs.Count(closedLine), closedBefore + (c.onceKeyed ? 1 : 0));
    if (!c.onceKeyed) {
      EXPECT_EQ(ConnectsOf(2002), connects + 1);  // the first window's alone: the re-open made none
    }
    EXPECT_EQ(MainDlgTestPeer::PendingOpenCount(*dlg), 0u);
    EXPECT_EQ(MainDlgTestPeer::HandOffCount(*dlg), 0u);
    CloseWhatIsLeft(2002);
  }
}

// A re-open handed to the pool makes its window only while no page close
// dropped it: one the page closed before it ran opens nothing.
TEST_F(PreviewOpenTest, AReopenThePageClosedBeforeItRanOpensNothing) {
  struct Case {
    const char* what;
    bool closed;
  };
  const Case cases[] = {{"not closed", false}, {"closed first", true}};
  PreviewRegistry& previews = MainDlgTestPeer::Previews(*dlg);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    previews.KeepPendingOpen(OpenedPhone(2002));
    DEVICEINFO reopen;
    const uint64_t handOff = previews.HandOverPendingOpen(2002, &reopen);
    ASSERT_NE(handOff, 0u);
    if (c.closed) MainDlgBridgeHost()->CloseAllPreviews();
    const int connects = ConnectsOf(2002);
    AsyncOpenPreview(dlg.get(), reopen, handOff);
    ASSERT_TRUE(PoolWorkDone());
    if (c.closed) {
      EXPECT_EQ(Window(2002), nullptr);
      EXPECT_EQ(ConnectsOf(2002), connects);
      EXPECT_FALSE(previews.EndHandOff(handOff));
      continue;
    }
    auto opened = WaitForWindow(2002);
    ASSERT_NE(opened, nullptr);
    EXPECT_FALSE(previews.EndHandOff(handOff));  // the re-open ended it
    opened->ClosePrewWnd(CPreviewBaseDlg::kCloseWithoutSaving);
    ASSERT_TRUE(Ended(opened, 2002));
  }
}

// The page closes the phone and opens it again while a re-open handed to the
// pool makes its window: the phone's one window is the page's, open and
// playing. Held before keying its window, the re-open keys none; held once
// keyed, the page's window takes the entry and the re-open closes only its
// own window.
TEST_F(PreviewOpenTest, APhoneThePageClosesAndOpensAgainDuringAReopenKeepsThePagesWindow) {
  const ReopenCase cases[] = {
      {"held before keying, all closed", true, false},
      {"held before keying, the phone selected", false, false},
      {"held once keyed, the phone selected", false, true},
  };
  const std::string closedLine = "re-open closed, the page closed its phone, id:2002";
  for (const ReopenCase& c : cases) {
    SCOPED_TRACE(c.what);
    const int closedBefore = logs.Count(closedLine);
    std::optional<HeldReopen> hold;
    ASSERT_TRUE(CloseDuringHeldReopen(2002, c, hold));
    // The page's open waits behind the re-open's listing when that is held.
    std::thread opening([] { MainDlgBridgeHost()->OpenPrewWnd(OpenedPhone(2002)); });
    std::shared_ptr<CPreviewTavroDlg> pages;
    const bool keyed = tavro_test::Eventually([&] {
      pages = Window(2002);
      return pages && pages != hold->keyed;
    });
    hold->LetGo();
    opening.join();
    ASSERT_TRUE(keyed);
    ASSERT_TRUE(PoolWorkDone());  // the re-open went on to its end

    EXPECT_EQ(WaitForWindow(2002), pages);
    EXPECT_TRUE(Pump([&] { return pages->IsPlaying(); }));
    if (hold->keyed) {
      EXPECT_TRUE(Pump([&] { return hold->keyed.use_count() == 1; }));  // its dialog ended
    }
    EXPECT_TRUE(Pump([&] { return PhoneWindows(2002) == 1; })) << PhoneWindows(2002) << " windows";
    EXPECT_FALSE(PreviewTestPeer::Closed(*pages));
    EXPECT_EQ(Window(2002), pages);
    EXPECT_EQ(SharedList(), "2002,");
    EXPECT_EQ(logs.Count(closedLine), closedBefore + (c.onceKeyed ? 1 : 0));
    EXPECT_EQ(MainDlgTestPeer::PendingOpenCount(*dlg), 0u);
    EXPECT_EQ(MainDlgTestPeer::HandOffCount(*dlg), 0u);
    CloseWhatIsLeft(2002);
  }
  ExpectEveryConnectionClosedOnce();
}

// The pool stops before a re-open handed to it runs: the task never runs,
// and its ticket goes with it.
TEST_F(PreviewOpenTest, AReopenWhosePoolTaskNeverRunsKeepsNoTicket) {
  auto b = Open(OpenedPhone(2002));
  ASSERT_NE(b, nullptr);
  EnderOf(b).Hold();
  MainDlgBridgeHost()->OpenPrewWnd(MacroRecordOf(2002));
  ASSERT_TRUE(Pump([&] { return EnderOf(b).answers() == 1; }));
  ASSERT_TRUE(PoolWorkDone());
  const int handedBefore = logs.Count("will open id:2002, old id:0");
  auto busy = std::make_unique<tavro_test::BusyPool>(tavro_test::PoolWorkers());
  EnderOf(b).Release();
  // Handed over behind the held workers.
  const bool handed = Pump([&] { return logs.Count("will open id:2002, old id:0") == handedBefore + 1; });
  const size_t keptWhileQueued = MainDlgTestPeer::HandOffCount(*dlg);
  // The workers stop after what they hold: what is queued never runs.
  std::thread stopping([] { g_taskThreadPool.Shutdown(); });
  const bool stopped = tavro_test::Eventually([] { return g_taskThreadPool.WorkerCount() == 0; });
  busy.reset();
  stopping.join();
  TaskThreadPoolTestPeer::DropQueued(g_taskThreadPool);
  g_taskThreadPool.Init(tavro_test::PoolWorkers());
  ASSERT_TRUE(handed);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(keptWhileQueued, 1u);
  EXPECT_EQ(MainDlgTestPeer::HandOffCount(*dlg), 0u);
  ASSERT_TRUE(Ended(b, 2002));
  ASSERT_TRUE(PoolWorkDone());
  EXPECT_EQ(Window(2002), nullptr);
}

// A window's tasks for the UI thread are kept under its owner key: the key
// goes with the window, so phones opened and closed leave nothing behind.
TEST_F(PreviewOpenTest, AWindowsUiTaskOwnerGoesWithTheWindow) {
  const size_t before = UiThreadDispatcherTestPeer::OwnerCount(*dispatcher);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto a = Open(OpenedPhone(1001)), b = Open(OpenedPhone(2002));
    ASSERT_TRUE(a && b);
    a->ClosePrewWnd(1, 0, 1);
    dlg->ClosePrewWndById(2002);
    ASSERT_TRUE(Ended(a, 1001));
    ASSERT_TRUE(Ended(b, 2002));
  }
  EXPECT_TRUE(Pump([&] { return UiThreadDispatcherTestPeer::OwnerCount(*dispatcher) <= before; }));
}

// A close that comes while a new window is up but its initialisation has not
// yet given the render thread (started with the window) its work ends the
// window without waiting for that thread; the thread, given its work later,
// finds the window closing and connects nothing.
TEST_F(PreviewOpenTest, ACloseBeforeTheRenderThreadHasWorkEndsTheWindowWithoutAConnection) {
  auto held = std::make_shared<HeldPreview>();
  held->PrepareRenderThread();  // as a window the main window opens
  held->SetDeviceInfo(OpenedPhone(1001));
  MainDlgTestPeer::Previews(*dlg).KeyPrewWnd(1001, held);
  std::thread modal([this] { dlg->RunPrewWndModal(1001); });
  ASSERT_TRUE(Pump([&] { return held->reached && held->GetSafeWindow(); }));
  const int notThere = logs.Count("prewWnd is not exist");

  held->ClosePrewWnd(0, 0, 0);  // ClosePhone on this, the UI thread
  EXPECT_TRUE(Pump([&] { return PreviewTestPeer::Closed(*held); }));
  held->Go();
  EXPECT_TRUE(Pump([&] { return !Window(1001) && logs.Count("prewWnd is not exist") == notThere + 1; }));
  modal.join();
  EXPECT_EQ(ConnectsOf(1001), 0);
  EXPECT_TRUE(coretest::ActivePhones().empty());
  held.reset();  // the last hold: the render thread is joined
}

// Closes that come at every point of a new window's start, by id once its
// window is up or at once when its render thread got its work: each window
// ends, every connection made is closed, none is made after its window closed.
TEST_F(PreviewOpenTest, ClosesByIdWhileWindowsStartCloseEveryConnectionTheyMade) {
  for (int id = 1001; id <= 1020; ++id) {
    dlg->OpenPrewWnd(OpenedPhone(id));
    const bool early = id % 2 == 0;
    std::shared_ptr<CPreviewTavroDlg> preview;
    ASSERT_TRUE(Pump([&] {
      preview = Window(id);
      return preview && preview->GetSafeWindow() && (!early || preview->Rendering());
    }));
    if (early)
      preview->ClosePrewWnd(0, 0, 0);
    else
      dlg->ClosePrewWndById(id);
    preview.reset();
    ASSERT_TRUE(Pump([&] { return !Window(id); })) << id;
    EXPECT_LE(ConnectsOf(id), 1) << id;
  }
  // The phones' sides see every connection closed.
  EXPECT_TRUE(Pump([&] { return coretest::ActivePhones().empty(); }));
  EXPECT_EQ(coretest::CallsOf("qv_core_connect_phone_ex").size(), coretest::CallsOf("qv_core_close_phone").size());
}

// Another program of the user may post WM_PREW_CONTROL 1 to an open preview:
// its dialog ends without its own close, and its phone's connection is still
// closed, once, before its render window goes.
TEST_F(PreviewOpenTest, APostedEndOfTheDialogClosesThePhonesConnectionOnce) {
  auto preview = Open(OpenedPhone(1001));
  ASSERT_NE(preview, nullptr);
  ASSERT_TRUE(Pump([&] { return preview->IsPlaying(); }));
  WatchRenderDestroy(PreviewTestPeer::RenderWnd(*preview));
  ::PostMessageW(EnderOf(preview).hwnd(), WM_PREW_CONTROL, CPreviewBaseDlg::kPrewControlEndDialog, 0);
  ASSERT_TRUE(Ended(preview, 1001));
  EXPECT_EQ(g_openWhenRenderWent.load(), 0);
  ExpectEveryConnectionClosedOnce();
  EXPECT_EQ(ConnectsOf(1001), 1);
  EXPECT_EQ(logs.Count("start close phone id:1001 "), 1);
  EXPECT_EQ(logs.Count("end close phone id:1001 "), 1);
  EXPECT_EQ(SharedList(), "");
}

// A window's own close has begun (it counts as closing) while its render
// thread still connects; the "close_device" of an earlier window of its
// phone ends its dialog then. The connection its render thread makes is
// closed once, before the render window goes, and the close under way
// closes nothing more.
TEST_F(PreviewOpenTest, AWindowEndedByAnEarlierWindowsNoticeDuringItsCloseClosesItsConnectionOnce) {
  auto first = Open(OpenedPhone(1001));
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(Pump([&] { return first->IsPlaying(); }));
  // The main window's answer to the first window's "close_device" waits behind a busy pool.
  std::optional<tavro_test::BusyPool> pool(std::in_place, tavro_test::PoolWorkers());
  win32test::StartMessageJournal();
  first->ClosePrewWnd(CPreviewBaseDlg::kCloseSavingNow);
  bool told = false;
  ASSERT_TRUE(Pump([&] {
    for (const auto& r : win32test::TakeMessageJournal()) told |= r.message == WM_PREW_NOTIFY;
    return told;
  }));
  win32test::StopMessageJournal();

  coretest::HoldConnectCalls(true);  // the new window's render thread stays in its connect
  dlg->OpenPrewWnd(OpenedPhone(1001));
  auto second = WaitForWindow(1001, first);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(Pump([] { return coretest::ConnectCallsHeld() == 1; }));
  HWND render = nullptr;
  ASSERT_TRUE(Pump([&] { return (render = PreviewTestPeer::RenderWnd(*second)) != nullptr; }));
  WatchRenderDestroy(render);
  // This thread runs the second window's close, which waits for its render
  // thread: the answer to the first window goes once that close has begun,
  // the connect once the answer is ending the second window's dialog.
  std::thread releases([&] {
    const bool closing = tavro_test::Eventually([&] { return second->IsClosed(); });
    pool.reset();
    const bool ending = closing && tavro_test::Eventually([&] { return second->PublishedWindow() == nullptr; });
    coretest::HoldConnectCalls(false);
    EXPECT_TRUE(ending);
  });
  second->ClosePrewWnd(CPreviewBaseDlg::kCloseSavingNow);
  const bool ended = Ended(second, 1001);
  releases.join();
  ASSERT_TRUE(ended);
  ASSERT_TRUE(Ended(first, 1001));
  EXPECT_EQ(g_openWhenRenderWent.load(), 0);
  ExpectEveryConnectionClosedOnce();
  EXPECT_EQ(ConnectsOf(1001), 2);
  EXPECT_EQ(logs.Count("start close phone id:1001 "), 2);
  EXPECT_EQ(SharedList(), "");
}

// The page opens, closes and opens phones faster than their windows come up
// and go, each request queued on the pool as the bridge queues it: one phone
// over and over, two phones taking one window from each other (now and then
// closed as it is taken), a burst of 8 opened and closed. Once every window
// ended, each connection made was closed exactly once and none keeps its
// thread.
TEST_F(PreviewOpenTest, ChurnedWindowsCloseEveryConnectionOnce) {
  auto open = [this](int id, int oldId = 0) { AsyncOpenPreview(dlg.get(), OpenedPhone(id, oldId)); };
  constexpr int kBurstFirst = 4001, kBurst = 8;
  for (int round = 0; round < 100; ++round) {
    open(1001);
    dlg->PostClosePrewWnd(1001);
    open(1001);
    const int taker = round % 2 ? 2002 : 3003, taken = round % 2 ? 3003 : 2002;
    open(taker, taken);
    if (round % 3 == 2) dlg->PostClosePrewWnd(taker);
    if (round % 10 == 9) {
      for (int id = kBurstFirst; id < kBurstFirst + kBurst; ++id) open(id);
      for (int id = kBurstFirst; id < kBurstFirst + kBurst; ++id) dlg->PostClosePrewWnd(id);
    }
    // The UI thread runs the closes while the pool takes the next requests.
    ASSERT_TRUE(PoolWorkDone());
  }
  std::vector<int> ids = {1001, 2002, 3003};
  for (int id = kBurstFirst; id < kBurstFirst + kBurst; ++id) ids.push_back(id);
  // A re-open still pending may bring a window back: closed until none is left.
  EXPECT_TRUE(Pump([&] {
    dlg->CloseAllPrewWnds();
    for (int id : ids)
      if (Window(id)) return false;
    return true;
  }));
  ExpectEveryConnectionClosedOnce();
  EXPECT_GT(coretest::CallsOf("qv_core_connect_phone_ex").size(), 100u);
}

// Ids in text order, each followed by a comma, compared whole.
TEST_F(PreviewOpenTest, TheSharedListKeepsTextOrderAndWholeIds) {
  struct Case {
    int add, remove;
    const char* before;
    const char* after;
  } cases[] = {
      {3003, 0, "1001,2002,", "1001,2002,3003,"},
      {9, 0, "1001,2002,", "1001,2002,9,"},
      {0, 12, "12,123,", "123,"},
      {0, 12, "123,", "123,"},
  };
  for (const auto& c : cases) {
    RemoveOpenDeviceIds(ReadOpenDeviceIds());
    OpenDeviceIds ids;
    std::stringstream in(c.before);
    for (std::string id; std::getline(in, id, ',');) ids.insert(id);
    ASSERT_TRUE(AddOpenDeviceIds(ids));  // another instance's phones
    dlg->UpdateOpenDeviceList(c.add, c.remove);
    EXPECT_EQ(SharedList(), c.after) << c.before << " +" << c.add << " -" << c.remove;
  }
  // This instance's open phones stay listed whatever is removed.
  RemoveOpenDeviceIds(ReadOpenDeviceIds());
  auto preview = Open(OpenedPhone(5));
  ASSERT_NE(preview, nullptr);
  dlg->UpdateOpenDeviceList(0, 5);
  EXPECT_EQ(SharedList(), "5,");
}

// An opened window lists its phone once it is up: a listed id is not listed
// again, and an id inside another ("12" in "123") is not listed yet.
TEST_F(PreviewOpenTest, RegisteringAnOpenPhoneComparesWholeIds) {
  ASSERT_TRUE(AddOpenDeviceIds({"123"}));  // another instance's phone
  // The registration reads the setting last: its value shows it ran.
  ASSERT_EQ(Sql::Instance()->Set("select_right_mouse_move", "1"), 0);
  auto preview = Open(OpenedPhone(12));
  ASSERT_NE(preview, nullptr);
  ASSERT_TRUE(Pump([&] { return PreviewTestPeer::RightMouseMove(*preview) == 1; }));
  EXPECT_EQ(SharedList(), "12,123,");
  auto listed = Open(OpenedPhone(123));
  ASSERT_NE(listed, nullptr);
  ASSERT_TRUE(Pump([&] { return PreviewTestPeer::RightMouseMove(*listed) == 1; }));
  EXPECT_EQ(SharedList(), "12,123,");
}

// After the close sequence has begun, a late registration adds nothing back.
TEST_F(PreviewOpenTest, RegisteringAfterTheCloseBeganDoesNothing) {
  ASSERT_TRUE(AddOpenDeviceIds({"123"}));
  ASSERT_EQ(Sql::Instance()->Set("select_right_mouse_move", "1"), 0);
  auto preview = std::make_shared<CPreviewTavroDlg>();
  preview->SetDeviceInfo(OpenedPhone(12));
  g_bAppRunning = false;
  PreviewTestPeer::RegisterOpenDevice(*preview);
  g_bAppRunning = true;
  EXPECT_EQ(SharedList(), "123,");
  EXPECT_EQ(PreviewTestPeer::RightMouseMove(*preview), 1);  // the setting is still read
}

// A registration that runs only after its window ended (the pool was busy)
// takes the list's turn after the end's removal and lists nothing again.
TEST_F(PreviewOpenTest, ARegistrationRunAfterItsWindowEndedListsNothing) {
  {
    tavro_test::BusyPool pool(tavro_test::PoolWorkers());
    auto preview = Open(OpenedPhone(1001));
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(SharedList(), "1001,");
    const HWND hwnd = EnderOf(preview).hwnd();
    ::PostMessageW(hwnd, WM_CLOSE, 0, 0);  // closed from its frame
    ASSERT_TRUE(Pump([&] { return !::IsWindow(hwnd) && Window(1001) == nullptr; }));
    ASSERT_TRUE(Pump([&] { return SharedList().empty(); }));
  }
  ASSERT_TRUE(PoolWorkDone());
  EXPECT_EQ(SharedList(), "");
}

// The box of the first-exit notice: a shown window the preview owns.
HWND NoticeOf(HWND owner) {
  for (HWND w = ::GetWindow(owner, GW_HWNDFIRST); w; w = ::GetWindow(w, GW_HWNDNEXT))
    if (w != owner && ::GetWindow(w, GW_OWNER) == owner && ::IsWindowVisible(w)) return w;
  return nullptr;
}

TEST_F(PreviewOpenTest, TheFirstCloseOfAUserOnlyShowsTheFirstExitNotice) {
  ASSERT_EQ(Sql::Instance()->Set("login-useruid", "u1"), 0);
  auto preview = Open(OpenedPhone(1001));
  ASSERT_NE(preview, nullptr);
  preview->ClosePrewWnd(1, 1, 1);
  std::string stored;
  ASSERT_EQ(Sql::Instance()->Get("account-is-first-exit-wind", &stored), 0);
  EXPECT_EQ(stored, R"({"u1":true})");
  HWND notice = nullptr;
  ASSERT_TRUE(Pump([&] { return (notice = NoticeOf(preview->m_hWnd)) != nullptr; }));
  // Closed without OK: the preview stays.
  ::PostMessageW(notice, WM_CLOSE, 0, 0);
  ASSERT_TRUE(Pump([&] { return !::IsWindow(notice); }));
  EXPECT_FALSE(PreviewTestPeer::Closed(*preview));
  EXPECT_EQ(EnderOf(preview).answers(), 0);

  // The user has seen it: the next close closes at once.
  preview->ClosePrewWnd(1, 1, 1);
  ASSERT_TRUE(Ended(preview, 1001));
  EXPECT_EQ(EnderOf(preview).answers(), 1);

  // Another user sees it once as well; the first stays noted.
  ASSERT_EQ(Sql::Instance()->Set("login-useruid", "u2"), 0);
  auto next = Open(OpenedPhone(2002));
  ASSERT_NE(next, nullptr);
  next->ClosePrewWnd(1, 1, 1);
  ASSERT_EQ(Sql::Instance()->Get("account-is-first-exit-wind", &stored), 0);
  EXPECT_EQ(stored, R"({"u1":true,"u2":true})");
  ASSERT_TRUE(Pump([&] { return (notice = NoticeOf(next->m_hWnd)) != nullptr; }));
  ::PostMessageW(notice, WM_CLOSE, 0, 0);
  ASSERT_TRUE(Pump([&] { return !::IsWindow(notice); }));
  // Without a signed-in user there is no notice.
  ASSERT_EQ(Sql::Instance()->Set("login-useruid", ""), 0);
  next->ClosePrewWnd(1, 1, 1);
  ASSERT_TRUE(Ended(next, 2002));
}

// The notice's OK closes the window after all, and its place is saved.
TEST_F(PreviewOpenTest, TheFirstExitNoticesOkClosesTheWindowAndSavesItsPlace) {
  ASSERT_EQ(Sql::Instance()->Set("login-useruid", "u1"), 0);
  auto preview = Open(OpenedPhone(1001));
  ASSERT_NE(preview, nullptr);
  const RECT place = Place(preview, 300, 200);
  preview->ClosePrewWnd(1, 1, 1);
  HWND notice = nullptr;
  ASSERT_TRUE(Pump([&] { return (notice = NoticeOf(preview->m_hWnd)) != nullptr; }));
  EXPECT_EQ(StoredPosition(1001), "");
  // Its clickable places are filled by painting; ok.png's 118 x 40 default, centred.
  ::SendMessageW(notice, WM_PAINT, 0, 0);
  ::SendMessageW(notice, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(180, 168));
  ASSERT_TRUE(Ended(preview, 1001));
  EXPECT_TRUE(Pump([&] { return !::IsWindow(notice); }));
  EXPECT_EQ(EnderOf(preview).answers(), 1);
  EXPECT_EQ(StoredPosition(1001), PositionAt(1001, place));
  EXPECT_EQ(SharedList(), "");
}

// ---- notices of the previews ----

class PreviewNoticeTest : public PreviewOpenTest {
 protected:
  void SetGroup(std::vector<std::pair<int, std::string>> devices) {
    MainDlgTestPeer::Sync(*dlg).ClearGroup();
    for (auto& [id, name] : devices) {
      const DEVICEINFO info = OpenedPhone(id);
      BatchControlDevice device;
      device.deviceId = id;
      device.deviceName = name;
      device.ip = info.ip;
      device.controlPort = 100 * id + 1;
      MainDlgTestPeer::Sync(*dlg).SetMember(id, device);
    }
  }
  std::vector<std::vector<std::string>> CallsOf(const std::string& function) {
    std::vector<std::vector<std::string>> out;
    for (const auto& c : coretest::CallsOf(function)) out.push_back(c.args);
    return out;
  }
  // Posts of WM_PREW_CONTROL 1 to that window since the journal started.
  int EndRequests(HWND hwnd) {
    int n = 0;
    for (const auto& r : win32test::TakeMessageJournal())
      n += r.kind == win32test::MessageKind::Post && r.hwnd == hwnd && r.message == WM_PREW_CONTROL && r.wParam == 1;
    return n;
  }
  void TearDown() override {
    win32test::StopMessageJournal();
    Sql::Instance()->SetTestSynRecv(false);
    PreviewOpenTest::TearDown();
  }
};

TEST_F(PreviewNoticeTest, CloseOfTheGroupsMainDeviceStopsTheGroupThenEndsTheDialog) {
  auto preview = Open(OpenedPhone(1001));
  ASSERT_NE(preview, nullptr);
  MainDlgTestPeer::Sync(*dlg).SetMainId(1001);
  SetGroup({{3, "a"}});
  preview->ClosePrewWnd(0, 0, 1);
  ASSERT_TRUE(Ended(preview, 1001));
  EXPECT_EQ(MainDlgTestPeer::Sync(*dlg).MainId(), -1);
  EXPECT_TRUE(MainDlgTestPeer::Sync(*dlg).Running());
  EXPECT_TRUE(MainDlgTestPeer::Sync(*dlg).Group().empty());
  EXPECT_TRUE(Pump([&] { return PageMessages("batch-control-status").size() == 1; }));
  EXPECT_EQ(PageMessages("batch-control-status")[0], R"({"type":"batch-control-status","data":{"status":2}})");
}

// Only a closing window is ended; the group stops for its main device anyway.
TEST_F(PreviewNoticeTest, CloseDeviceEndsOnlyAClosingWindowOfThatId) {
  auto preview = Open(OpenedPhone(1001));
  ASSERT_NE(preview, nullptr);
  win32test::StartMessageJournal();
  dlg->HandlePreviewJson(R"({"type":"close_device","id":1001,"data":{}})");  // not closing
  MainDlgTestPeer::Sync(*dlg).SetMainId(77);
  dlg->HandlePreviewJson(R"({"type":"close_device","id":77,"data":{}})");  // no window
  EXPECT_EQ(EndRequests(preview->m_hWnd), 0);
  EXPECT_EQ(MainDlgTestPeer::Sync(*dlg).MainId(), -1);
  EXPECT_FALSE(PreviewTestPeer::Closed(*preview));
}

TEST_F(PreviewNoticeTest, SuspendAndContinueActOnlyForTheMainDevice) {
  MainDlgTestPeer::Sync(*dlg).SetMainId(5);
  dlg->HandlePreviewJson(R"({"type":"suspend_syn","id":6,"data":{}})");
  dlg->HandlePreviewJson(R"({"type":"continue_syn","id":6,"data":{}})");
  EXPECT_TRUE(MainDlgTestPeer::Sync(*dlg).Running());
  dlg->HandlePreviewJson(R"({"type":"suspend_syn","id":5,"data":{}})");
  EXPECT_FALSE(MainDlgTestPeer::Sync(*dlg).Running());
  dlg->HandlePreviewJson(R"({"type":"continue_syn","id":5,"data":{}})");
  EXPECT_TRUE(MainDlgTestPeer::Sync(*dlg).Running());
  EXPECT_EQ(MainDlgTestPeer::Sync(*dlg).MainId(), 5);
  ASSERT_TRUE(Pump([&] { return PageMessages("batch-control-status").size() == 2; }));
  EXPECT_EQ(PageMessages("batch-control-status"),
            (std::vector<std::string>{R"({"type":"batch-control-status","data":{"status":0}})",
                                      R"({"type":"batch-control-status","data":{"status":1}})"}));
  // No group: nothing from anyone.
  MainDlgTestPeer::Sync(*dlg).SetMainId(-1);
  dlg->HandlePreviewJson(R"({"type":"suspend_syn","id":-1,"data":{}})");
  EXPECT_TRUE(MainDlgTestPeer::Sync(*dlg).Running());
}

TEST_F(PreviewNoticeTest, UnreadableOrUntypedNoticesAreDropped) {
  SetGroup({{3, "a"}});
  for (const char* text :
       {"not json", R"({"id":3,"data":{"cmd":158}})", R"({"type":"SYN_CTL_KEY","id":3})", R"({"type":"other","id":3})"})
    dlg->HandlePreviewJson(text);
  EXPECT_EQ(logs.Count("recv prewMsg has not type, {\"id\":3"), 1);
  EXPECT_TRUE(coretest::CallsOf("qv_core_send_function_key").empty());
}

TEST_F(PreviewNoticeTest, AKeyOfTheMainDeviceGoesToEveryGroupDevice) {
  SetGroup({{4, "b"}, {3, "a"}});
  dlg->HandlePreviewJson(R"({"type":"syn_ctl_key","id":1,"data":{"cmd":158}})");
  dlg->HandlePreviewJson(R"({"type":"syn_ctl_key","id":1,"data":{}})");
  dlg->HandlePreviewJson(R"({"type":"syn_ctl_key","id":1})");
  using Args = std::vector<std::string>;
  // Ascending ids, each on its control port (the stream port plus one).
  EXPECT_EQ(CallsOf("qv_core_send_function_key"), (std::vector<Args>{{"10.0.0.3", "301", "158", "callback"},
                                                                     {"10.0.0.4", "401", "158", "callback"},
                                                                     {"10.0.0.3", "301", "-1", "callback"},
                                                                     {"10.0.0.4", "401", "-1", "callback"},
                                                                     {"10.0.0.3", "301", "-1", "callback"},
                                                                     {"10.0.0.4", "401", "-1", "callback"}}));
  coretest::ClearJournal();
  SetGroup({});
  dlg->HandlePreviewJson(R"({"type":"syn_ctl_key","id":1,"data":{"cmd":158}})");
  dlg->HandlePreviewJson(R"({"type":"syn_ctl_capture","id":1,"data":{}})");
  EXPECT_TRUE(coretest::Journal().empty());
}

TEST_F(PreviewNoticeTest, WithTestSynRecvEachKeyCarriesAGuidToItsAnswer) {
  Sql::Instance()->SetTestSynRecv(true);
  SetGroup({{3, "a"}, {4, "b"}});
  dlg->HandlePreviewJson(R"({"type":"syn_ctl_key","id":1,"data":{"cmd":172}})");
  EXPECT_EQ(logs.Count("--syncmd,uuid:"), 2);
  EXPECT_EQ(logs.Count(",id:3,cmd:172"), 1);
  EXPECT_EQ(logs.Count(",id:4,cmd:172"), 1);
  EXPECT_TRUE(Pump([&] { return logs.Count("--syncmd,recv,uuid:") == 2; }));
}

TEST_F(PreviewNoticeTest, AScreenshotOfTheMainDeviceIsTakenOnEveryGroupDevice) {
  SetGroup({{42, "phone1"}, {43, "a/b"}});
  dlg->HandlePreviewJson(R"({"type":"syn_ctl_capture","id":1,"data":{}})");
  using Args = std::vector<std::string>;
  EXPECT_EQ(CallsOf("qv_core_send_screencap_msg"), (std::vector<Args>{{"10.0.0.42", "4201"}, {"10.0.0.43", "4301"}}));
  coretest::Reset();  // the answers have come and taken their tags back
}

TEST(SyncCaptureTagTest, NameAndIdOrTheIdAloneAtMost128Bytes) {
  struct Case {
    int id;
    std::string name;
    std::string tag;
  } cases[] = {
      {42, "phone1", "phone1_42"},
      {42, "a/b", "42"},
      {42, "", "42"},
      {42, "x?", "42"},
      {42, std::string(200, 'n'), std::string(128, 'n')},
      {42, std::string(125, 'n'), std::string(125, 'n') + "_42"},
      {1234, std::string(125, 'n'), std::string(125, 'n') + "_12"},
  };
  for (const auto& c : cases) EXPECT_EQ(SyncCaptureTag(c.id, c.name), c.tag) << c.name;
}

// A preview whose device id is 0 tells the main window nothing.
TEST_F(PreviewNoticeTest, APreviewWithoutAnIdSendsNothing) {
  win32test::StartMessageJournal();
  auto preview = std::make_shared<CPreviewTavroDlg>();
  PreviewTestPeer::NotifyMainWnd(*preview, 0, "close_device", neb::CJsonObject("{}"));
  PreviewTestPeer::NotifyMainWnd(*preview, -1, "close_device", neb::CJsonObject("{}"));
  int sends = 0;
  for (const auto& r : win32test::TakeMessageJournal()) sends += r.message == WM_PREW_NOTIFY;
  EXPECT_EQ(sends, 0);
  PreviewTestPeer::NotifyMainWnd(*preview, 3, "suspend_syn", neb::CJsonObject("{}"));
  for (const auto& r : win32test::TakeMessageJournal()) sends += r.message == WM_PREW_NOTIFY && r.hwnd == dlg->m_hWnd;
  EXPECT_EQ(sends, 1);
}

// ---- two client processes ----

std::set<std::string> Split(const std::string& ids) {
  std::set<std::string> out;
  std::stringstream in(ids);
  for (std::string id; std::getline(in, id, ',');)
    if (!id.empty()) out.insert(id);
  return out;
}

// One client process: opens its phones, then asks its page until the page
// lists the other client's phones too, answers "request-can-open-prev" for
// them and for a phone nobody opened, and closes its phones once the other
// client has looked as well. Exit codes tell which step failed.
class PreviewClient : public PreviewOpenTest {
 public:
  void TestBody() override {}
  void Start() { SetUp(); }
  void Stop() { TearDown(); }
  // args: objects folder, own ids, the other's ids, own event, the other's event.
  int Run(const std::vector<std::string>& args) {
    const std::set<std::string> mine = Split(args[1]), others = Split(args[2]);
    std::set<std::string> all = mine;
    all.insert(others.begin(), others.end());
    std::vector<std::shared_ptr<CPreviewTavroDlg>> windows;
    for (const auto& id : mine) {
      windows.push_back(Open(OpenedPhone(std::stoi(id))));
      if (!windows.back()) return 10;
    }
    auto ask = [&](const std::string& text) {
      return ceftest::CallFunction(browser, "web2native", {text}).value.AsString();
    };
    std::set<std::string> listed;
    const bool seen = Pump(
        [&] {
          neb::CJsonObject answer;
          listed.clear();
          if (!answer.Parse(ask(R"({"type":"request-has-open-prev"})"))) return false;
          neb::CJsonObject ids = answer.GetSubArray("data");
          for (int i = 0; i < ids.GetArraySize(); ++i) listed.insert(ids[static_cast<unsigned>(i)].AsString());
          return listed == all;
        },
        30000);
    if (!seen) return 11;
    for (const auto& id : others)
      if (ask(R"({"type":"request-can-open-prev","data":{"deviceId":)" + id + "}}") != "true") return 12;
    const int max = static_cast<int>(
        ceftest::CallFunction(browser, "web2native", {R"({"type":"request-can-open-max-prev"})"}).value.AsNumber());
    const std::string expectNew = static_cast<int>(all.size()) < max ? "true" : "false";
    if (ask(R"({"type":"request-can-open-prev","data":{"deviceId":99999}})") != expectNew) return 13;

    HANDLE own = OpenEventW(EVENT_MODIFY_STATE, FALSE, std::wstring(args[3].begin(), args[3].end()).c_str());
    HANDLE other = OpenEventW(SYNCHRONIZE, FALSE, std::wstring(args[4].begin(), args[4].end()).c_str());
    if (!own || !other || !SetEvent(own)) return 14;
    const bool bothLooked = WaitForSingleObject(other, 30000) == WAIT_OBJECT_0;
    CloseHandle(own);
    CloseHandle(other);
    if (!bothLooked) return 15;
    for (auto& window : windows) window->ClosePrewWnd(0, 0, 1);
    for (size_t i = 0; i < windows.size(); ++i)
      if (!Ended(windows[i], windows[i]->Device()->deviceId)) return 16;
    return 0;
  }
};

TAVRO_CHILD_ROLE(preview_client) {
  g_sharedObjectsDir = args[0];
  PreviewClient client;
  client.Start();
  int code = ::testing::Test::HasFatalFailure() ? 2 : client.Run(args);
  client.Stop();
  return code;
}

TEST(TwoClientsTest, EachClientsPageSeesTheOtherClientsOpenPhones) {
  tavro_test::UseProcessFolders();
  const std::string objects = getenv("TAVRO_OBJECTS_DIR");
  RemoveOpenDeviceIds(ReadOpenDeviceIds());
  HANDLE firstLooked = CreateEventW(nullptr, TRUE, FALSE, L"prevopen-first-looked");
  HANDLE secondLooked = CreateEventW(nullptr, TRUE, FALSE, L"prevopen-second-looked");
  ASSERT_TRUE(firstLooked && secondLooked);
  const pid_t first = tavro_test::StartChild(
      "preview_client", {objects, "1001,1002", "2001,9", "prevopen-first-looked", "prevopen-second-looked"});
  const pid_t second = tavro_test::StartChild(
      "preview_client", {objects, "2001,9", "1001,1002", "prevopen-second-looked", "prevopen-first-looked"});
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  EXPECT_EQ(tavro_test::WaitChild(first), 0);
  EXPECT_EQ(tavro_test::WaitChild(second), 0);
  EXPECT_EQ(SharedList(), "");  // both closed their phones
  CloseHandle(firstLooked);
  CloseHandle(secondLooked);
}

// A preview whose window belongs to this thread and whose last reference
// goes on a pool worker while this thread waits for the pool: the
// registration OnInitDialog queued waits behind held workers until every
// other reference has gone, then its end destroys the window, which takes
// this thread. Exit codes tell which step failed.
class LastReferenceOnAWorker : public MainDlgTest {
 public:
  void TestBody() override {}
  void Start() { SetUp(); }
  void Stop() { TearDown(); }
  int Run() {
    const int workers = tavro_test::PoolWorkers();
    HANDLE go = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> held{0};
    for (int i = 0; i < workers; ++i) {
      PostAsyncTask([&held, go] {
        ++held;
        ::WaitForSingleObject(go, INFINITE);
      });
    }
    if (!tavro_test::Eventually([&] { return held == workers; })) return 10;
    std::weak_ptr<CPreviewTavroDlg> weak;
    HWND hwnd = nullptr;
    {
      auto preview = std::make_shared<CPreviewTavroDlg>();
      preview->CloseOnceUp();  // closed as soon as its initialisation is done
      afx::DialogTemplate t;
      t.style = WS_POPUP;
      if (!preview->CreateIndirect(t, nullptr)) return 11;
      hwnd = preview->m_hWnd;
      weak = preview;
    }
    // The render thread's and the UI thread's tasks' references go too.
    if (!Pump([&] { return weak.use_count() == 1; })) return 12;
    ::SetEvent(go);
    if (!tavro_test::Eventually([&] { return weak.expired(); })) return 13;
    g_taskThreadPool.Shutdown();  // this thread waits for the pool
    ::CloseHandle(go);
    return ::IsWindow(hwnd) ? 14 : 0;
  }
};

TAVRO_CHILD_ROLE(last_preview_reference_on_a_worker) {
  LastReferenceOnAWorker client;
  client.Start();
  const int code = ::testing::Test::HasFatalFailure() ? 2 : client.Run();
  client.Stop();
  return code;
}

// In a process of its own: a hang ends only there.
TEST(PreviewLifetimeTest, LastReferenceGoingOnAWorkerWhileTheWindowsThreadWaitsForThePool) {
  const pid_t child = tavro_test::StartChild("last_preview_reference_on_a_worker");
  ASSERT_GT(child, 0);
  const int status = tavro_test::WaitChildStatus(child, tavro_test::kEventuallyLimit);
  ASSERT_NE(status, -1) << "the child did not end";
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
