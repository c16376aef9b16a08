/*
 * Drives the clipboard and global memory calls the way a program does and checks results, error
 * codes and lock counts. The clipboard is shared by the whole process, so the fixture empties it
 * around each test. Text goes in through a moveable block or a test helper and comes back through
 * ReadText, which shows the conversion to the ANSI code page.
 */
#include <gtest/gtest.h>
#include <win32/test/clipboard.h>
#include <win32/test/codepage.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <thread>

namespace {
class Clipboard : public ::testing::Test {
 protected:
  void SetUp() override { win32test::ClearClipboard(); }
  void TearDown() override {
    // The failure switch is global too, and left on it would break the next test.
    win32test::SetOpenClipboardFails(false);
    win32test::ClearClipboard();
  }
};

// What a program reads as CF_TEXT: open, get, lock, copy, unlock, close.
std::string ReadText() {
  // Each way to fail has its own marker, so a test can tell a clipboard that would not open from
  // one without text.
  if (!OpenClipboard(nullptr)) return "<no open>";
  std::string text = "<none>";
  if (HANDLE h = GetClipboardData(CF_TEXT)) {
    if (auto* p = static_cast<const char*>(GlobalLock(h))) {
      text = p;
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return text;
}
}  // namespace

TEST_F(Clipboard, TextWrittenByTheProgramIsReadBackInEveryTextFormat) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  const wchar_t text[] = L"\u4e2d ok";
  // SetClipboardData needs a moveable block. The size covers 5 wide characters, the terminator
  // included.
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, sizeof text);
  std::memcpy(GlobalLock(mem), text, sizeof text);
  // FALSE with NO_ERROR means the lock count fell to zero, not that the call failed.
  EXPECT_FALSE(GlobalUnlock(mem));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
  // On success the block belongs to the clipboard, so it is not freed here.
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, mem), mem);
  EXPECT_TRUE(CloseClipboard());

  EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
  EXPECT_FALSE(IsClipboardFormatAvailable(2));
  EXPECT_EQ(ReadText(), "\xe4\xb8\xad ok");  // synthesised through the ANSI code page (UTF-8)
  // Under code page 936 the same character takes two bytes, D6 D0, instead of three in UTF-8.
  ASSERT_TRUE(win32test::SetAnsiCodePage(936));
  win32test::SetClipboardUnicodeText(L"\u4e2d ok");
  EXPECT_EQ(ReadText(), "\xd6\xd0 ok");
  // Put back by hand, since TearDown does not touch the code page.
  win32test::SetAnsiCodePage(CP_UTF8);
  auto stored = win32test::ClipboardBytes(CF_UNICODETEXT);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->size(), sizeof text);
}

TEST_F(Clipboard, ReadingWithoutTextOrWithoutOpening) {
  EXPECT_EQ(ReadText(), "<none>");
  // The explicit length of 4 keeps the terminator, which ReadText needs to find the end.
  win32test::SetClipboardBytes(CF_TEXT, std::string("abc\0", 4));
  EXPECT_EQ(ReadText(), "abc");
  EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);  // not open
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLIPBOARD_NOT_OPEN));
  EXPECT_FALSE(CloseClipboard());
  win32test::SetOpenClipboardFails(true);
  EXPECT_EQ(ReadText(), "<no open>");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(Clipboard, OneThreadAtATimeHoldsItOpen) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  BOOL other = TRUE;
  std::thread([&] { other = OpenClipboard(nullptr); }).join();
  EXPECT_FALSE(other);
  EXPECT_TRUE(CloseClipboard());
  std::thread([&] {
    other = OpenClipboard(nullptr);
    // The clipboard must be closed by the thread that opened it.
    CloseClipboard();
  }).join();
  EXPECT_TRUE(other);
}

TEST(GlobalMemory, MoveableBlocksLockAndFree) {
  // GHND is moveable and zeroed, hence the zero in the last byte below.
  HGLOBAL h = GlobalAlloc(GHND, 16);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalSize(h), 16u);
  auto* p = static_cast<unsigned char*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  EXPECT_NE(static_cast<void*>(p), h);  // a moveable block's handle is not its memory
  EXPECT_EQ(p[15], 0);
  // The second lock raises the count to 2, so the first unlock returns TRUE, the second FALSE, and
  // the third finds nothing locked.
  EXPECT_EQ(GlobalLock(h), p);
  EXPECT_TRUE(GlobalUnlock(h));  // still locked once
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
  EXPECT_EQ(GlobalFree(h), nullptr);
  // GlobalFree returns null on success and the handle on failure, so getting h back means the
  // second free was refused.
  EXPECT_EQ(GlobalFree(h), h);
  EXPECT_EQ(GlobalLock(h), nullptr);
}
