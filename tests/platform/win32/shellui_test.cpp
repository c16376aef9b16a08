// Tray icons, menus, hot keys and ShellExecute: what the program asks of the
// shell is recorded, and the user's side (clicks, choices, key presses) is
// played by the test.
#include <gtest/gtest.h>
#include <win32/test/codepage.h>
#include <win32/test/hotkey.h>
#include <win32/test/menu.h>
#include <win32/test/shellexec.h>
#include <win32/test/tray.h>
#include <win32/test/window.h>
#include <windows.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

// Lies in the range above WM_USER, so it cannot be mistaken for a system message when the recorded
// ones are filtered.
constexpr UINT kTrayMessage = WM_USER + 1003;

struct ShellSeen {
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};
// A window procedure runs on the thread that owns the window, so a list per thread needs no lock,
// and a test sees just the messages of windows on its own thread.
thread_local std::vector<ShellSeen> t_shellSeen;

// Records first and then passes the message on, so creation, menu and destruction still get their
// default handling.
LRESULT CALLBACK ShellRecording(HWND h, UINT m, WPARAM w, LPARAM l) {
  t_shellSeen.push_back({m, w, l});
  return DefWindowProcW(h, m, w, l);
}

// Gives copies in order of arrival. The list is not emptied, so a second call in the same test
// also returns the earlier matches.
std::vector<ShellSeen> ShellSeenOf(UINT msg) {
  std::vector<ShellSeen> out;
  for (auto& s : t_shellSeen)
    if (s.msg == msg) out.push_back(s);
  return out;
}

// Gives each test a live window whose messages are recorded. A test that destroys m_hwnd puts
// another window in its place, so that TearDown has one to destroy.
class ShellUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The class is registered once per process, on the first test, because registering the same
    // name again would fail.
    static bool registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = ShellRecording;
      wc.lpszClassName = L"ShellUiWnd";
      return RegisterClassW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    t_shellSeen.clear();
    // WS_SYSMENU gives the window its window menu, which one of the menu tests depends on.
    m_hwnd = CreateWindowExW(0, L"ShellUiWnd", L"Tavro", WS_POPUP | WS_SYSMENU, 0, 0, 200, 100, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(m_hwnd, nullptr);
  }
  void TearDown() override {
    // The window goes first, then the recorded state is reset so that the next test starts with
    // none of this one's icons, menus or keys.
    DestroyWindow(m_hwnd);
    win32test::ResetTray();
    win32test::ResetMenus();
    win32test::ResetShellExecute();
    win32test::ResetHotKeys();
    // One test switches to code page 936; later tests expect UTF-8 narrow text again.
    win32test::SetAnsiCodePage(CP_UTF8);
  }
  HWND m_hwnd = nullptr;
};

NOTIFYICONDATAW IconData(HWND hwnd, UINT flags, const wchar_t* tip) {
  NOTIFYICONDATAW d{};
  d.cbSize = 956;  // the 32-bit size callers set
  d.hWnd = hwnd;
  d.uFlags = flags;
  d.uCallbackMessage = kTrayMessage;
  d.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(126));
  // At most 127 characters are copied into the 128 of szTip, and the structure was zeroed, so a
  // longer tip is still terminated.
  wcsncpy(d.szTip, tip, 127);
  return d;
}

// An icon is identified by its window and uID. The uID stays 0 here, so all six calls are about
// the same icon.
TEST_F(ShellUiTest, TrayIconIsAddedChangedAndRemovedOnce) {
  auto d = IconData(m_hwnd, NIF_MESSAGE | NIF_ICON | NIF_TIP, L"Tavro");
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &d));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &d));  // already there
  auto icons = win32test::TrayIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].tip, L"Tavro");
  EXPECT_EQ(icons[0].callbackMessage, kTrayMessage);
  EXPECT_EQ(icons[0].icon, d.hIcon);

  auto tip = IconData(m_hwnd, NIF_TIP, L"Tavro 2");
  tip.uCallbackMessage = 0;  // not taken without NIF_MESSAGE
  EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &tip));
  icons = win32test::TrayIcons();
  EXPECT_EQ(icons[0].tip, L"Tavro 2");
  EXPECT_EQ(icons[0].callbackMessage, kTrayMessage);

  EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &d));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &d));  // a second removal finds nothing
  // Modifying an icon that is gone fails and does not bring it back.
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &tip));
  EXPECT_TRUE(win32test::TrayIcons().empty());

  auto calls = win32test::TrayCalls();
  // Refused calls are recorded too: two adds, one change, two removals and the late change make 6.
  ASSERT_EQ(calls.size(), 6u);
  std::vector<std::pair<DWORD, BOOL>> got;
  for (auto& c : calls) got.emplace_back(c.message, c.ok);
  std::vector<std::pair<DWORD, BOOL>> expected{{NIM_ADD, TRUE},    {NIM_ADD, FALSE},    {NIM_MODIFY, TRUE},
                                               {NIM_DELETE, TRUE}, {NIM_DELETE, FALSE}, {NIM_MODIFY, FALSE}};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(calls[0].cbSize, 956u);
}

TEST_F(ShellUiTest, TrayClickReachesTheWindowAsItsCallbackMessage) {
  auto d = IconData(m_hwnd, NIF_MESSAGE | NIF_ICON | NIF_TIP, L"Tavro");
  d.uID = 7;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &d));
  EXPECT_FALSE(win32test::ClickTrayIcon(m_hwnd, 8, WM_LBUTTONDOWN));  // no such icon
  ASSERT_TRUE(win32test::ClickTrayIcon(m_hwnd, 7, WM_RBUTTONDOWN));
  // The click is posted to the window, not sent, so nothing is recorded until the queue is pumped.
  win32test::PumpPendingMessages();
  auto seen = ShellSeenOf(kTrayMessage);
  ASSERT_EQ(seen.size(), 1u);
  // In the older layout wParam carries the icon id and lParam the mouse message.
  EXPECT_EQ(seen[0].wParam, 7u);
  EXPECT_EQ(seen[0].lParam, WM_RBUTTONDOWN);

  // From version 4 on, the message and id travel in lParam.
  d.uVersion = NOTIFYICON_VERSION_4;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_SETVERSION, &d));
  // The position matters only in the newer layout, where wParam holds the coordinates: x is 300 in
  // its low half.
  ASSERT_TRUE(win32test::ClickTrayIcon(m_hwnd, 7, WM_LBUTTONDBLCLK, {300, 400}));
  win32test::PumpPendingMessages();
  seen = ShellSeenOf(kTrayMessage);
  // The first click is still in the list, so the new one is at index 1.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(LOWORD(seen[1].lParam), WM_LBUTTONDBLCLK);
  EXPECT_EQ(HIWORD(seen[1].lParam), 7);
  EXPECT_EQ(GET_X_LPARAM(seen[1].wParam), 300);

  HWND gone = m_hwnd;
  DestroyWindow(m_hwnd);
  EXPECT_FALSE(win32test::ClickTrayIcon(gone, 7, WM_LBUTTONDOWN));
  // Gives TearDown a window to destroy in place of the one that went.
  m_hwnd = CreateWindowExW(0, L"ShellUiWnd", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
}

// Four entries, in this order: a normal one, a grayed one, a separator and a normal one. Tests
// refer to them by position and by id; the caller destroys the menu.
HMENU TrayMenu() {
  HMENU m = CreatePopupMenu();
  AppendMenuW(m, MF_STRING, 24, L"显示");
  AppendMenuW(m, MF_STRING | MF_GRAYED, 25, L"灰");
  AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(m, MF_STRING, 2032, L"退出");
  return m;
}

TEST_F(ShellUiTest, PopupMenuChoiceIsScriptedAndPostedAsCommand) {
  HMENU m = TrayMenu();
  win32test::ScriptMenuChoice(2032);
  // Zero plays a user who closes the menu without choosing.
  win32test::ScriptMenuChoice(0);
  EXPECT_TRUE(TrackPopupMenu(m, TPM_LEFTBUTTON, 10, 20, 0, m_hwnd, nullptr));
  EXPECT_TRUE(TrackPopupMenu(m, TPM_LEFTBUTTON, 10, 20, 0, m_hwnd, nullptr));  // dismissed: still success
  win32test::PumpPendingMessages();
  auto commands = ShellSeenOf(WM_COMMAND);
  // Two menus were shown, but the dismissed one posts no command.
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(LOWORD(commands[0].wParam), 2032);
  // The owner hears of the menu before and after it is shown.
  EXPECT_EQ(ShellSeenOf(WM_INITMENUPOPUP).size(), 2u);
  EXPECT_EQ(ShellSeenOf(WM_EXITMENULOOP).size(), 2u);

  auto shown = win32test::MenusShown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].chosen, 2032u);
  EXPECT_EQ(shown[0].x, 10);
  EXPECT_EQ(shown[0].owner, m_hwnd);
  ASSERT_EQ(shown[0].items.size(), 4u);
  EXPECT_EQ(shown[0].items[0].text, L"显示");
  EXPECT_EQ(shown[0].items[2].flags & MF_SEPARATOR, static_cast<UINT>(MF_SEPARATOR));
  EXPECT_EQ(shown[1].chosen, 0u);
  DestroyMenu(m);
}

TEST_F(ShellUiTest, ReturnCmdGivesTheChoiceAndDisabledOrUnknownItemsCannotBeChosen) {
  HMENU m = TrayMenu();
  struct Case {
    UINT scripted;
    UINT expected;
  };
  // 24 can be chosen, 25 is grayed and 999 is not in the menu. The last two come back as 0, the
  // same answer as a dismissed menu.
  for (Case c : {Case{24, 24}, Case{25, 0}, Case{999, 0}}) {
    win32test::ScriptMenuChoice(c.scripted);
    EXPECT_EQ(TrackPopupMenu(m, TPM_RETURNCMD | TPM_NONOTIFY, 0, 0, 0, m_hwnd, nullptr), static_cast<BOOL>(c.expected))
        << c.scripted;
  }
  win32test::PumpPendingMessages();
  EXPECT_TRUE(ShellSeenOf(WM_COMMAND).empty());        // TPM_RETURNCMD posts nothing
  EXPECT_TRUE(ShellSeenOf(WM_INITMENUPOPUP).empty());  // TPM_NONOTIFY
  // A chooser answers when no script is left; it sees the items.
  win32test::SetMenuChooser([](const win32test::MenuShown& s) { return static_cast<UINT>(s.items.back().id); });
  // The chooser picks the last item, 2032, and here the return value is the id itself, not a
  // success flag.
  EXPECT_EQ(TrackPopupMenu(m, TPM_RETURNCMD, 0, 0, 0, m_hwnd, nullptr), 2032);
  EnableMenuItem(m, 2032, MF_GRAYED);
  // The chooser still answers 2032, but the item is now grayed, so the choice is refused.
  EXPECT_EQ(TrackPopupMenu(m, TPM_RETURNCMD, 0, 0, 0, m_hwnd, nullptr), 0);
  EXPECT_EQ(GetMenuState(m, 2032, MF_BYCOMMAND) & MF_GRAYED, static_cast<UINT>(MF_GRAYED));
  DestroyMenu(m);
  // Zero is ambiguous with TPM_RETURNCMD; for a destroyed menu the last error tells it from an
  // empty choice.
  EXPECT_FALSE(TrackPopupMenu(m, TPM_RETURNCMD, 0, 0, 0, m_hwnd, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_MENU_HANDLE));
}

TEST_F(ShellUiTest, MenusOwnTheirSubMenusAndWindowMenusGoWithTheirWindow) {
  // Counted before the window menu is first asked for, so the comparison at the end covers that
  // menu as well as the two made here.
  const int before = win32test::LiveMenus();
  HMENU outer = CreatePopupMenu();
  HMENU inner = CreatePopupMenu();
  AppendMenuW(inner, MF_STRING, 5, L"inner");
  // With MF_POPUP the id argument carries the sub-menu's handle, and from then on outer owns
  // inner. That is why the popup entry reports -1 as its id.
  ASSERT_TRUE(AppendMenuW(outer, MF_POPUP, reinterpret_cast<UINT_PTR>(inner), L"sub"));
  EXPECT_EQ(GetSubMenu(outer, 0), inner);
  EXPECT_EQ(GetMenuItemID(outer, 0), static_cast<UINT>(-1));
  // The result is the previous state, so 0 means found and unchecked; an unknown id would give -1.
  EXPECT_EQ(CheckMenuItem(outer, 5, MF_CHECKED), 0u);  // found through the sub-menu
  EXPECT_EQ(GetMenuState(inner, 5, MF_BYCOMMAND) & MF_CHECKED, static_cast<UINT>(MF_CHECKED));
  EXPECT_TRUE(DestroyMenu(outer));
  EXPECT_FALSE(IsMenu(inner));

  // The window menu: default items, the About item appended as the main
  // window does; a window without WS_SYSMENU has none.
  HMENU sys = GetSystemMenu(m_hwnd, FALSE);
  ASSERT_NE(sys, nullptr);
  EXPECT_EQ(GetSystemMenu(m_hwnd, FALSE), sys);
  // Taken from the menu and not written as a number, so the checks hold however many default items
  // there are. Close must be the last of them, at index defaults - 1.
  const int defaults = GetMenuItemCount(sys);
  AppendMenuW(sys, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(sys, MF_STRING, 16, L"About");
  EXPECT_EQ(GetMenuItemCount(sys), defaults + 2);
  EXPECT_EQ(GetMenuItemID(sys, defaults - 1), static_cast<UINT>(SC_CLOSE));
  HWND plain = CreateWindowExW(0, L"ShellUiWnd", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(GetSystemMenu(plain, FALSE), nullptr);
  DestroyWindow(plain);
  DestroyWindow(m_hwnd);
  EXPECT_EQ(win32test::LiveMenus(), before);
  m_hwnd = CreateWindowExW(0, L"ShellUiWnd", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
}

TEST_F(ShellUiTest, ShellExecuteIsRecordedAndNeverRunsAnything) {
  HINSTANCE r = ShellExecuteW(nullptr, L"open", L"Z:\\data\\tavro_new.exe", L"from=update", nullptr, SW_SHOWNORMAL);
  // The returned handle is really a number: above 32 means success, and 32 or less is an error
  // code.
  EXPECT_GT(reinterpret_cast<INT_PTR>(r), 32);
  ASSERT_TRUE(win32test::SetAnsiCodePage(936));
  const char gbkUrl[] = "https://example.com/\xc4\xe3";  // "你" in code page 936
  ShellExecuteA(nullptr, "open", gbkUrl, nullptr, nullptr, SW_SHOWNORMAL);

  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.lpVerb = L"runas";
  info.lpFile = L"Z:\\app\\tavro.exe";
  info.nShow = SW_SHOWNORMAL;
  EXPECT_TRUE(ShellExecuteExW(&info));
  EXPECT_EQ(info.hProcess, nullptr);

  // The user refuses the elevation.
  win32test::FailNextShellExecute(ERROR_CANCELLED);
  // The prepared failure is reported three ways: a false result, the last error, and a value of 32
  // or less in hInstApp.
  EXPECT_FALSE(ShellExecuteExW(&info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANCELLED));
  EXPECT_LE(reinterpret_cast<INT_PTR>(info.hInstApp), 32);
  EXPECT_TRUE(ShellExecuteExW(&info));  // only the next one failed
  win32test::FailNextShellExecute(ERROR_FILE_NOT_FOUND);
  // The plain call has no flag to return, so file-not-found appears as the code SE_ERR_FNF in the
  // handle.
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", L"x", nullptr, nullptr, 1)), SE_ERR_FNF);
  info.cbSize = 12;
  // A structure with the wrong size is turned away before it is recorded, which is why it is
  // missing from the count below.
  EXPECT_FALSE(ShellExecuteExW(&info));

  auto runs = win32test::ShellExecutions();
  // Two plain calls, three extended ones and the plain one that failed make 6; prepared failures
  // are recorded with ok false.
  ASSERT_EQ(runs.size(), 6u);
  EXPECT_EQ(runs[0].api, "ShellExecuteW");
  EXPECT_EQ(runs[0].verb, L"open");
  EXPECT_EQ(runs[0].parameters, L"from=update");
  EXPECT_EQ(runs[0].show, SW_SHOWNORMAL);
  EXPECT_EQ(runs[1].file, L"https://example.com/你");  // narrow text through the ANSI code page
  EXPECT_EQ(runs[2].api, "ShellExecuteExW");
  EXPECT_EQ(runs[2].verb, L"runas");
  EXPECT_TRUE(runs[2].ok);
  EXPECT_FALSE(runs[3].ok);

  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_FLUSHNOWAIT, nullptr, nullptr);
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  auto changes = win32test::ShellChanges();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].eventId, SHCNE_ASSOCCHANGED);
  EXPECT_EQ(changes[0].flags, static_cast<UINT>(SHCNF_FLUSHNOWAIT));
  EXPECT_EQ(changes[1].flags, static_cast<UINT>(SHCNF_IDLIST));
}

TEST_F(ShellUiTest, HotKeysHaveOneOwnerAndPressesReachIt) {
  ASSERT_TRUE(RegisterHotKey(m_hwnd, 10150, MOD_SHIFT, 'Q'));
  // MOD_NOREPEAT affects repeats only, so it does not make Shift+Q a different key.
  EXPECT_FALSE(RegisterHotKey(m_hwnd, 10151, MOD_SHIFT | MOD_NOREPEAT, 'Q'));  // taken, by this program too
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HOTKEY_ALREADY_REGISTERED));
  // Plays another program that already holds Ctrl+N; the caller gets the same error as for its own
  // duplicate.
  win32test::HoldHotKeyElsewhere(MOD_CONTROL, 'N');
  EXPECT_FALSE(RegisterHotKey(m_hwnd, 10152, MOD_CONTROL, 'N'));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HOTKEY_ALREADY_REGISTERED));

  // Only the thread that owns the window may register for it.
  BOOL fromOther = TRUE;
  DWORD otherError = 0;
  // The last error is kept per thread, so it has to be read inside this one. fromOther starts as
  // TRUE so that a refusal must really be returned for the check to pass.
  std::thread([&] {
    fromOther = RegisterHotKey(m_hwnd, 10152, MOD_ALT, 'P');
    otherError = GetLastError();
  }).join();
  EXPECT_FALSE(fromOther);
  EXPECT_EQ(otherError, static_cast<DWORD>(ERROR_WINDOW_OF_OTHER_THREAD));

  // The refused registration above must not have left Alt+P behind.
  EXPECT_FALSE(win32test::PressHotKey(MOD_ALT, 'P'));
  ASSERT_TRUE(win32test::PressHotKey(MOD_SHIFT, 'Q'));
  win32test::PumpPendingMessages();
  auto keys = ShellSeenOf(WM_HOTKEY);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].wParam, 10150u);
  // lParam packs the modifiers in the low half and the key in the high half.
  EXPECT_EQ(LOWORD(keys[0].lParam), MOD_SHIFT);
  EXPECT_EQ(HIWORD(keys[0].lParam), 'Q');

  // Registering an id again keeps the old key beside the new one.
  ASSERT_TRUE(RegisterHotKey(m_hwnd, 10150, MOD_ALT, 'W'));
  EXPECT_EQ(win32test::RegisteredHotKeys().size(), 2u);
  // Unregistering goes by window and id, so one call removes both Shift+Q and Alt+W.
  EXPECT_TRUE(UnregisterHotKey(m_hwnd, 10150));
  EXPECT_TRUE(win32test::RegisteredHotKeys().empty());
  EXPECT_FALSE(UnregisterHotKey(m_hwnd, 10150));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HOTKEY_NOT_REGISTERED));

  // A window that goes frees its keys.
  ASSERT_TRUE(RegisterHotKey(m_hwnd, 1, MOD_SHIFT, 'Q'));
  DestroyWindow(m_hwnd);
  m_hwnd = CreateWindowExW(0, L"ShellUiWnd", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  // Shift+Q would be refused as already registered if the destroyed window still held it.
  EXPECT_TRUE(RegisterHotKey(m_hwnd, 2, MOD_SHIFT, 'Q'));
}

}  // namespace
