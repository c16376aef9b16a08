// Top-level windows of another process of the user: found by class and
// title, asked for their process, sent plain messages, and gone with the
// window or the process.
#include <commctrl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <win32/test/window.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/ChildProcess.h"
#include "support/CrossProcessPosts.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr UINT kPeerEcho = WM_APP + 1;      // peer: post wParam and lParam back
constexpr UINT kRename = WM_APP + 2;    // peer: retitle, then answer
constexpr UINT kDestroy = WM_APP + 3;   // peer: destroy the window, then answer
constexpr UINT kAnswer = WM_APP + 10;   // asker: what the peer sends back
constexpr UINT kStaticEcho = WM_USER + 7;  // peer's own static: post wParam and lParam back
constexpr wchar_t kAskerClass[] = L"AskerWindow";

struct Received {
  WPARAM wParam;
  LPARAM lParam;
};
std::vector<Received> g_answers;

void Answer(WPARAM wParam, LPARAM lParam) {
  PostMessageW(FindWindowW(kAskerClass, nullptr), kAnswer, wParam, lParam);
}

LRESULT CALLBACK PeerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case kPeerEcho:
      Answer(wParam, lParam);
      return 0;
    case kRename:
      SetWindowTextW(hwnd, L"Renamed Peer");
      Answer(kRename, 0);
      return 0;
    case kDestroy:
      DestroyWindow(hwnd);
      Answer(kDestroy, 0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

// A static control whose procedure the peer replaced: its codes are the peer's.
LRESULT CALLBACK PeerStaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kStaticEcho) {
    Answer(wParam, lParam);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK AskerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kAnswer) g_answers.push_back({wParam, lParam});
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

HWND MakeWindow(LPCWSTR cls, WNDPROC proc, LPCWSTR title, HWND parent = nullptr, DWORD style = WS_POPUP) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = cls;
  RegisterClassExW(&wc);
  return CreateWindowExW(0, cls, title, style, 0, 0, 100, 100, parent, nullptr, nullptr, nullptr);
}

}  // namespace

// args: ready event. A top-level window with a child, a tool tip of its own
// and a message-only window beside it, a dialog and a static control of its
// own; it answers until it is killed.
TAVRO_CHILD_ROLE(peer) {
  HWND top = MakeWindow(L"PeerWindow", PeerProc, L"Peer Title");
  CreateWindowExW(0, L"STATIC", L"Peer Child", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, top, nullptr, nullptr, nullptr);
  CreateWindowExW(0, L"STATIC", L"Peer Hidden", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  HWND tip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP, 0, 0, 0, 0, top, nullptr, nullptr, nullptr);
  TOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_IDISHWND;
  tool.hwnd = top;
  tool.uId = reinterpret_cast<UINT_PTR>(top);
  tool.lpszText = const_cast<LPWSTR>(L"Peer Tip");
  if (!tip || !SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool))) return 1;
  if (!CreateWindowExW(0, WC_DIALOG, L"Peer Dialog", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr))
    return 1;
  HWND own = CreateWindowExW(0, L"STATIC", L"Peer Static", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  if (!own) return 1;
  SetWindowLongPtrW(own, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PeerStaticProc));
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, std::wstring(args[0].begin(), args[0].end()).c_str());
  if (!top || !ready || !SetEvent(ready)) return 1;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}

namespace {

class WindowShareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_objects = m_tmp.path() / "objects";
    setenv("TAVRO_OBJECTS_DIR", m_objects.c_str(), 1);
    g_answers.clear();
    m_asker = MakeWindow(kAskerClass, AskerProc, L"Asker");
    ASSERT_NE(m_asker, nullptr);
  }
  void TearDown() override {
    if (m_peer > 0) {
      tavro_test::SignalChild(m_peer, SIGKILL);
      tavro_test::WaitChild(m_peer);
    }
    DestroyWindow(m_asker);
    unsetenv("TAVRO_OBJECTS_DIR");
  }
  // Starts the peer and waits until its windows exist.
  void StartPeer() {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, L"peer-ready");
    m_peer = tavro_test::StartChild("peer", {"peer-ready"});
    ASSERT_GT(m_peer, 0);
    ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
    CloseHandle(ready);
  }
  // Pumps until the peer's next answer arrives.
  bool NextAnswer(Received* out) {
    const size_t before = g_answers.size();
    if (!win32test::PumpMessagesUntil([&] { return g_answers.size() > before; }, 20000)) return false;
    *out = g_answers.back();
    return true;
  }

  tavro_test::TempDir m_tmp;
  fs::path m_objects;
  HWND m_asker = nullptr;
  pid_t m_peer = -1;
};

TEST_F(WindowShareTest, TheOtherProcessWindowIsFoundByClassOrTitleAndTakesPlainMessages) {
  StartPeer();
  const HWND peer = FindWindowW(L"PeerWindow", nullptr);
  ASSERT_NE(peer, nullptr);
  EXPECT_NE(peer, m_asker);
  struct Look {
    LPCWSTR cls, title;
    bool found;
  } looks[] = {
      {nullptr, L"Peer Title", true},         {L"peerwindow", L"PEER TITLE", true},
      {L"PeerWindow", L"Asker", false},       {nullptr, L"Peer Child", false},
      {nullptr, L"Peer Hidden", false},       {L"NoSuchClass", nullptr, false},
  };
  for (const auto& l : looks) EXPECT_EQ(FindWindowW(l.cls, l.title), l.found ? peer : nullptr) << l.title;
  EXPECT_EQ(FindWindowA("PeerWindow", "Peer Title"), peer);

  DWORD pid = 0;
  EXPECT_NE(GetWindowThreadProcessId(peer, &pid), 0u);
  EXPECT_EQ(pid, static_cast<DWORD>(m_peer));
  EXPECT_TRUE(IsWindow(peer));

  // Messages arrive with their values whole, in order.
  const WPARAM big = ~static_cast<WPARAM>(0) - 7;
  ASSERT_TRUE(PostMessageW(peer, kPeerEcho, big, -5));
  ASSERT_TRUE(PostMessageW(peer, kPeerEcho, 1, 2));
  ASSERT_TRUE(win32test::PumpMessagesUntil([] { return g_answers.size() >= 2; }, 20000));
  ASSERT_EQ(g_answers.size(), 2u);
  EXPECT_EQ(g_answers[0].wParam, big);
  EXPECT_EQ(g_answers[0].lParam, -5);
  EXPECT_EQ(g_answers[1].wParam, 1u);
  EXPECT_EQ(g_answers[1].lParam, 2);

  // A pointer means nothing in another process.
  for (UINT pointerMessage : {static_cast<UINT>(WM_SETTEXT), static_cast<UINT>(WM_COPYDATA)}) {
    SetLastError(0);
    EXPECT_FALSE(PostMessageW(peer, pointerMessage, 0, reinterpret_cast<LPARAM>(L"text")));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MESSAGE_SYNC_ONLY));
  }

  // A new title is found at once; a newer window of this process with the
  // same title comes first.
  Received got{};
  ASSERT_TRUE(PostMessageW(peer, kRename, 0, 0));
  ASSERT_TRUE(NextAnswer(&got));
  EXPECT_EQ(FindWindowW(nullptr, L"Peer Title"), nullptr);
  EXPECT_EQ(FindWindowW(nullptr, L"Renamed Peer"), peer);
  HWND mine = MakeWindow(L"Mine", DefWindowProcW, L"Renamed Peer");
  EXPECT_EQ(FindWindowW(nullptr, L"Renamed Peer"), mine);
  DestroyWindow(mine);
  EXPECT_EQ(FindWindowW(nullptr, L"Renamed Peer"), peer);

  EXPECT_TRUE(SetForegroundWindow(peer));
  EXPECT_EQ(GetForegroundWindow(), peer);

  // The window goes while its process stays.
  ASSERT_TRUE(PostMessageW(peer, kDestroy, 0, 0));
  ASSERT_TRUE(NextAnswer(&got));
  EXPECT_EQ(got.wParam, kDestroy);
  EXPECT_FALSE(IsWindow(peer));
  EXPECT_EQ(FindWindowW(L"PeerWindow", nullptr), nullptr);
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(peer, kPeerEcho, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_EQ(GetWindowThreadProcessId(peer, nullptr), 0u);
}

// From another process a window takes only messages whose parameters are
// values: a few system messages and its program's own codes. The codes a tool
// tip or the dialog class keeps for itself point into the caller's memory,
// and the rest of the system's messages are its own to send: all refused,
// and the peer goes on. A control whose procedure the program replaced takes
// the program's codes.
TEST_F(WindowShareTest, OnlyMessagesWithValueParametersCrossProcesses) {
  StartPeer();
  const HWND top = FindWindowW(L"PeerWindow", nullptr);
  const HWND tip = FindWindowW(TOOLTIPS_CLASSW, nullptr);
  const HWND dialog = FindWindowW(WC_DIALOG, L"Peer Dialog");
  const HWND own = FindWindowW(L"STATIC", L"Peer Static");
  ASSERT_NE(top, nullptr);
  ASSERT_NE(tip, nullptr);
  ASSERT_NE(dialog, nullptr);
  ASSERT_NE(own, nullptr);
  using tavro_test::kPostTaken;
  using tavro_test::kStrayParameter;
  EXPECT_EQ(tavro_test::PostsThatDiffer({
                {"tip text", tip, TTM_GETTEXTW, 0, kStrayParameter, ERROR_ACCESS_DENIED},
                {"tip new tool", tip, TTM_ADDTOOLW, 0, kStrayParameter, ERROR_ACCESS_DENIED},
                {"tip nothing", tip, WM_NULL, 0, 0, kPostTaken},
                {"dialog default id", dialog, DM_SETDEFID, 7, 0, ERROR_ACCESS_DENIED},
                {"dialog program code", dialog, WM_USER + 130, 0, 0, kPostTaken},
                {"static program code", own, kStaticEcho, 5, 6, kPostTaken},
                {"init dialog", top, WM_INITDIALOG, 0, kStrayParameter, ERROR_ACCESS_DENIED},
                {"timer", top, WM_TIMER, 1, kStrayParameter, ERROR_ACCESS_DENIED},
                {"key", top, WM_KEYDOWN, VK_RETURN, 0, ERROR_ACCESS_DENIED},
                {"registered", top, 0xC001, 0, 0, ERROR_ACCESS_DENIED},
                {"create", top, WM_CREATE, 0, kStrayParameter, ERROR_MESSAGE_SYNC_ONLY},
                {"program code", top, WM_USER + 1, 3, kStrayParameter, kPostTaken},
                {"command", top, WM_COMMAND, IDOK, 0, kPostTaken},
                {"nothing", top, WM_NULL, 0, 0, kPostTaken},
            }),
            "");

  // The peer's one thread had every message before this one.
  ASSERT_TRUE(PostMessageW(top, kPeerEcho, 9, 10));
  ASSERT_TRUE(win32test::PumpMessagesUntil([] { return g_answers.size() >= 2; }, 20000));
  ASSERT_EQ(g_answers.size(), 2u);
  EXPECT_EQ(std::make_pair(g_answers[0].wParam, g_answers[0].lParam), std::make_pair(WPARAM{5}, LPARAM{6}));
  EXPECT_EQ(std::make_pair(g_answers[1].wParam, g_answers[1].lParam), std::make_pair(WPARAM{9}, LPARAM{10}));
  EXPECT_TRUE(IsWindow(tip));
  EXPECT_TRUE(IsWindow(dialog));
}

TEST_F(WindowShareTest, AKilledProcessTakesItsWindowsAlong) {
  StartPeer();
  const HWND peer = FindWindowW(nullptr, L"Peer Title");
  ASSERT_NE(peer, nullptr);
  const fs::path endpoint = m_objects / ("w-" + std::to_string(m_peer) + ".sock");
  EXPECT_TRUE(fs::exists(endpoint));

  ASSERT_EQ(tavro_test::SignalChild(m_peer, SIGKILL), 0);
  tavro_test::WaitChild(m_peer);
  m_peer = -1;
  EXPECT_EQ(FindWindowW(nullptr, L"Peer Title"), nullptr);
  EXPECT_FALSE(IsWindow(peer));
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(peer, kPeerEcho, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_FALSE(fs::exists(endpoint));  // the first look tidied it away
  // This process's own windows are still found.
  EXPECT_EQ(FindWindowW(kAskerClass, L"Asker"), m_asker);
}

}  // namespace
