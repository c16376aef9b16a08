// Private heaps, the unhandled-exception filter and the code-signature check
// that refuses every file here.
#include <gtest/gtest.h>
#include <softpub.h>
#include <win32/test/heap.h>
#include <win32/test/wintrust.h>
#include <windows.h>

#include <fstream>

#include "support/TempDir.h"

namespace {

TEST(HeapTest, BlocksComeFromTheHeapAndAFixedHeapRefusesWhatExceedsIt) {
  HANDLE grow = HeapCreate(0, 0, 0);
  ASSERT_NE(grow, nullptr);
  auto* p = static_cast<unsigned char*>(HeapAlloc(grow, HEAP_ZERO_MEMORY, 4096));
  ASSERT_NE(p, nullptr);
  // The OR is zero only when the first and the last byte of the block are both zero.
  EXPECT_EQ(p[0] | p[4095], 0);
  EXPECT_TRUE(HeapFree(grow, 0, p));
  // Freeing the same block twice must be reported as a failure, and the heap must still serve the
  // next allocation.
  EXPECT_FALSE(HeapFree(grow, 0, p));
  EXPECT_NE(HeapAlloc(grow, 0, 16), nullptr);  // freed by HeapDestroy
  EXPECT_TRUE(HeapDestroy(grow));
  EXPECT_FALSE(HeapDestroy(grow));

  // The third argument caps the heap at 100 bytes: one block of 60 fits, a second would make 120
  // and is refused, and once the first is freed 60 fits again.
  HANDLE fixed = HeapCreate(0, 0, 100);
  void* a = HeapAlloc(fixed, 0, 60);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(HeapAlloc(fixed, 0, 60), nullptr);
  HeapFree(fixed, 0, a);
  EXPECT_NE(HeapAlloc(fixed, 0, 60), nullptr);
  HeapDestroy(fixed);
  // An initial size of 200 above the maximum of 100 is refused at creation.
  EXPECT_EQ(HeapCreate(0, 200, 100), nullptr);
}

// Compaction gives the allocator's free pages back, for the process's heap
// as for a private one; the process's heap cannot be destroyed.
TEST(HeapTest, CompactionGivesFreePagesBack) {
  HANDLE own = HeapCreate(0, 0, 0);
  struct Case {
    HANDLE heap;
    bool known;
  } cases[] = {{GetProcessHeap(), true}, {own, true}, {reinterpret_cast<HANDLE>(0x1234), false}};
  for (const Case& c : cases) {
    const int before = win32test::HeapCompactions();
    // Neither outcome expects this error, so HeapCompact must set the last error itself, on
    // success too. Its result is 0 in both cases and cannot tell them apart.
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(HeapCompact(c.heap, 0), 0u);
    EXPECT_EQ(GetLastError(), c.known ? DWORD(NO_ERROR) : DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(win32test::HeapCompactions() - before, c.known ? 1 : 0);
  }
  EXPECT_EQ(GetProcessHeap(), GetProcessHeap());
  void* block = HeapAlloc(GetProcessHeap(), 0, 16);
  EXPECT_NE(block, nullptr);
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, block));
  EXPECT_FALSE(HeapDestroy(GetProcessHeap()));
  EXPECT_TRUE(HeapDestroy(own));
}

// Serves only as an address to compare; no test here raises an exception.
LONG WINAPI FilterA(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

TEST(ExceptionFilterTest, SettingAFilterReturnsThePreviousOne) {
  auto before = SetUnhandledExceptionFilter(FilterA);
  // Puts the earlier filter back and checks in the same call that FilterA was the one installed.
  EXPECT_EQ(SetUnhandledExceptionFilter(before), FilterA);
}

// Asks for a file check without any user interface. The structures hold bare pointers to the path
// and to each other, so they must all live until WinVerifyTrust returns.
LONG Verify(const std::wstring& path) {
  WINTRUST_FILE_INFO file{sizeof(file), path.c_str(), nullptr, nullptr};
  WINTRUST_DATA data{};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  return WinVerifyTrust(nullptr, &action, &data);
}

TEST(TrustTest, NoFileIsTrustedUnlessATestSaysSo) {
  tavro_test::TempDir dir;
  // The temporary stream closes at the end of the statement, so the bytes are on file before
  // Verify looks.
  std::ofstream(dir.path() / "setup.exe") << "MZ";
  const std::wstring path = dir.winPath() + L"setup.exe";
  EXPECT_EQ(Verify(path), TRUST_E_NOSIGNATURE);
  EXPECT_EQ(Verify(dir.winPath() + L"missing.exe"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  win32test::SetTrustVerdict(0);
  EXPECT_EQ(Verify(path), 0);
  // The verdict outlasts the call that set it, so the refusal is put back for whatever runs next.
  win32test::SetTrustVerdict(TRUST_E_NOSIGNATURE);
  EXPECT_EQ(WinVerifyTrust(nullptr, nullptr, nullptr), TRUST_E_SUBJECT_FORM_UNKNOWN);
}

}  // namespace
