/*
 * Exercises command line splitting, anonymous pipes, and the starting, waiting for and ending of
 * child processes, using real programs as children. Start gives the child one pipe for output and
 * error and closes our own write end, so ReadPipeToEnd can see the end once the child is gone.
 * Tests that expect output drain the pipe before they wait for the exit, then check the exit code.
 * Finish comes last and closes the handles.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <win32/test/process.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

struct SplitCase {
  std::wstring line;
  std::vector<std::wstring> args;
};

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, FollowsTheWindowsRules) {
  EXPECT_EQ(win32test::SplitCommandLine(GetParam().line), GetParam().args);
}

// Three backslashes and a quote, as in a\\\"b, give a\"b: the first two make one backslash and the
// third makes the quote literal. With two, as in a\\"b c", the pair still makes one backslash but
// the quote opens a quoted part, so the blank stays in the argument. In the last row the leading
// blank ends the program name at once, which leaves it empty.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitCommandLineTest,
    ::testing::Values(
        SplitCase{L"", {}}, SplitCase{L"prog a b", {L"prog", L"a", L"b"}},
        SplitCase{L"prog  \t a\t\tb  ", {L"prog", L"a", L"b"}}, SplitCase{L"prog \"a b\" c", {L"prog", L"a b", L"c"}},
        SplitCase{L"prog \"\" x", {L"prog", L"", L"x"}}, SplitCase{L"prog a\"b c\"d", {L"prog", L"ab cd"}},
        // Backslashes are literal unless they stand before a quote.
        SplitCase{L"prog a\\b a\\\\b", {L"prog", L"a\\b", L"a\\\\b"}}, SplitCase{L"prog a\\\"b", {L"prog", L"a\"b"}},
        SplitCase{L"prog a\\\\\"b c\"", {L"prog", L"a\\b c"}}, SplitCase{L"prog a\\\\\\\"b", {L"prog", L"a\\\"b"}},
        SplitCase{L"prog \"C:\\dir\\\\\" next", {L"prog", L"C:\\dir\\", L"next"}},
        // A doubled quote inside quotes is one quote and ends the quoted part.
        SplitCase{L"prog \"a\"\"b c\"", {L"prog", L"a\"b", L"c"}},
        // The program name ends at the next quote; backslashes in it are plain.
        SplitCase{L"\"C:\\Program Files\\x.exe\" a", {L"C:\\Program Files\\x.exe", L"a"}},
        SplitCase{L"\"C:\\dir\\\"next", {L"C:\\dir\\", L"next"}}, SplitCase{L"C:\\a\\\"b c", {L"C:\\a\\\"b", L"c"}},
        SplitCase{L" a b", {L"", L"a", L"b"}}));

// Everything the read end yields until the writers are gone.
std::string ReadPipeToEnd(HANDLE h) {
  // The caller must have closed its own write end first, or the last ReadFile would wait forever.
  std::string out;
  char buf[1024];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr)) out.append(buf, n);
  // Any failure ends the loop, so the error tells the true end of the pipe from a failed read.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  return out;
}

TEST(Process, PipeReadGivesWhatIsThereAndFailsOnceWritersAreGone) {
  HANDLE r = nullptr, w = nullptr;
  ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(w, "abc", 3, &n, nullptr));
  char buf[1024];
  // The buffer has room for 1024 bytes, yet the read returns with the 3 that are there instead of
  // waiting for more.
  EXPECT_TRUE(ReadFile(r, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "abc");
  CloseHandle(w);
  EXPECT_FALSE(ReadFile(r, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_EQ(n, 0u);
  CloseHandle(r);
}

struct Child {
  PROCESS_INFORMATION pi{};
  HANDLE out = nullptr;  // read end of the child's standard output and error
  bool ok = false;
  // Means something only when ok is false, and stays 0 if the pipe itself could not be made.
  DWORD error = 0;
};

// The command line is taken by value because CreateProcessW wants a buffer it may write to.
Child Start(const wchar_t* program, std::wstring commandLine) {
  Child c;
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return c;
  STARTUPINFOW si{};
  // Fills the fields not set below, among them cb and hStdInput.
  GetStartupInfoW(&si);
  si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  c.ok = CreateProcessW(program, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                        &c.pi) != FALSE;
  // Taken before the CloseHandle calls, which could replace the last error.
  c.error = GetLastError();
  // The child has its own copy by now. If ours stayed open, ReadPipeToEnd would never see the end.
  CloseHandle(writeEnd);
  if (c.ok) {
    c.out = readEnd;
  } else {
    CloseHandle(readEnd);
  }
  return c;
}

// Closing the handles does not end the child, so a test that leaves one running must terminate it
// first. A failed Start owns no handles and needs no Finish.
void Finish(Child& c) {
  if (c.out) CloseHandle(c.out);
  if (c.ok) {
    CloseHandle(c.pi.hThread);
    CloseHandle(c.pi.hProcess);
  }
}

TEST(Process, ArgumentsReachTheChildExactlyAsSplit) {
  // The first word only becomes the child's argv[0]. printf repeats its format for each further
  // argument, so every argument gets its own bracketed line and the empty one shows as [].
  Child c = Start(L"Z:\\usr\\bin\\printf", L"printf \"[%s]\\n\" \"a b\" c\\\"d \"e\\\\\" \"\" \"f;g|h $HOME `x`\"");
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(ReadPipeToEnd(c.out), "[a b]\n[c\"d]\n[e\\]\n[]\n[f;g|h $HOME `x`]\n");
  EXPECT_EQ(WaitForSingleObject(c.pi.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 1;
  EXPECT_TRUE(GetExitCodeProcess(c.pi.hProcess, &code));
  EXPECT_EQ(code, 0u);
  Finish(c);
}

TEST(Process, ProgramComesFromTheCommandLineWithoutApplicationName) {
  Child c = Start(nullptr, L"Z:\\bin\\sh -c \"echo out; echo err >&2; exit 7\"");
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(ReadPipeToEnd(c.out), "out\nerr\n");
  EXPECT_EQ(WaitForSingleObject(c.pi.hProcess, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(c.pi.hThread, 0), WAIT_OBJECT_0);
  // Starts at a value other than the expected 7, so a call that leaves it alone is noticed.
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(c.pi.hProcess, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(GetProcessId(c.pi.hProcess), c.pi.dwProcessId);
  Finish(c);
}

TEST(Process, LargeOutputIsReadWhileTheChildWrites) {
  Child c = Start(L"Z:\\bin\\sh", L"sh -c \"head -c 3000000 /dev/zero\"");
  ASSERT_TRUE(c.ok) << c.error;
  // The output is far larger than a pipe's buffer. Waiting for the exit before reading would hang,
  // since the child could not finish writing.
  EXPECT_EQ(ReadPipeToEnd(c.out).size(), 3000000u);
  EXPECT_EQ(WaitForSingleObject(c.pi.hProcess, 10000), WAIT_OBJECT_0);
  Finish(c);
}

TEST(Process, TimedOutChildIsTerminatedAndItsPipeEnds) {
  Child c = Start(L"Z:\\bin\\sleep", L"sleep 60");
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(WaitForSingleObject(c.pi.hProcess, 50), WAIT_TIMEOUT);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(c.pi.hProcess, &code));
  // Asking for the exit code of a running process succeeds and gives this placeholder, so only the
  // wait tells that it has ended.
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_TRUE(TerminateProcess(c.pi.hProcess, 9));
  EXPECT_EQ(WaitForSingleObject(c.pi.hProcess, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeProcess(c.pi.hProcess, &code));
  EXPECT_EQ(code, 9u);
  EXPECT_EQ(ReadPipeToEnd(c.out), "");
  // An ended process cannot be terminated again, and its exit code was already settled as 9.
  EXPECT_FALSE(TerminateProcess(c.pi.hProcess, 1));
  Finish(c);
}

TEST(Process, ChildHoldsNoOtherHandleOfOurs) {
  // A pipe made before the child starts must not be kept open by it: our
  // reader sees the end as soon as we close our write end.
  HANDLE r = nullptr, w = nullptr;
  // Both ends are marked inheritable, and Start asks for inheritance, so nothing in the flags
  // keeps them from the child.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  ASSERT_TRUE(CreatePipe(&r, &w, &sa, 0));
  Child c = Start(L"Z:\\bin\\sleep", L"sleep 60");
  ASSERT_TRUE(c.ok) << c.error;
  CloseHandle(w);
  EXPECT_EQ(ReadPipeToEnd(r), "");
  // The child still runs, so the end seen above came from closing w and not from the child's exit.
  EXPECT_EQ(WaitForSingleObject(c.pi.hProcess, 0), WAIT_TIMEOUT);
  TerminateProcess(c.pi.hProcess, 1);
  WaitForSingleObject(c.pi.hProcess, 10000);
  CloseHandle(r);
  Finish(c);
}

TEST(Process, MissingProgramFails) {
  Child c = Start(L"Z:\\nonexistent-dir\\tool.exe", L"tool.exe x");
  EXPECT_FALSE(c.ok);
  // A missing folder and a missing file in an existing folder give different errors.
  EXPECT_EQ(c.error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  c = Start(L"Z:\\tmp\\no-such-tool.exe", L"no-such-tool.exe");
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  c = Start(nullptr, L"");
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Process, HandleCountIsTheDescriptorsThisProcessHasOpen) {
  DWORD before = 0;
  ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &before));
  int fds[3];
  for (int& fd : fds) fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  DWORD opened = 0;
  EXPECT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &opened));
  for (int fd : fds) close(fd);
  // The files were opened with plain open, so the count covers descriptors that never passed
  // through a Win32 call.
  EXPECT_EQ(opened, before + 3);
  DWORD after = 0;
  EXPECT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &after));
  EXPECT_EQ(after, before);

  // Only this process's own count is given.
  Child c = Start(nullptr, L"Z:\\bin\\true");
  ASSERT_TRUE(c.ok);
  DWORD other = 0;
  EXPECT_FALSE(GetProcessHandleCount(c.pi.hProcess, &other));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  Finish(c);
  EXPECT_FALSE(GetProcessHandleCount(GetCurrentProcess(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
