/*
 * Tests named mutexes, events and file mappings shared between processes, and the folder that
 * holds their files. Each TAVRO_CHILD_ROLE is a small program that a test starts by name with
 * string arguments; it answers through its exit code, a named event or the shared block. Parent
 * and child meet because both use the folder in TAVRO_OBJECTS_DIR, which the fixture sets before
 * any child starts. Children that must be caught holding something signal a ready event first, and
 * the test kills them afterwards. The later tests cover which folders are refused and how the
 * default one is chosen.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using tavro_test::RunChild;
using tavro_test::StartChild;
using tavro_test::WaitChild;

namespace {
// Not a multiple of a 4096-byte page: the block takes three pages, 12288 bytes, yet a view of
// 10241 bytes must be refused.
constexpr DWORD kBlock = 10240;
// An exit code also carries Win32 errors, such as 2 for a missing object, so these two stay clear
// of the codes the tests expect. An exit status keeps only eight bits, so they must be below 256
// too.
constexpr int kNew = 100;
constexpr int kExisted = 101;

// Widens byte by byte, which gives the right name only for ASCII text.
std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Any kind other than "mutex" or "event" makes a mapping. Callers read GetLastError straight
// afterwards to tell a new object from an existing one, so nothing may come between the call and
// the return.
HANDLE CreateKind(const std::string& kind, const std::wstring& name) {
  if (kind == "mutex") return CreateMutexW(nullptr, FALSE, name.c_str());
  if (kind == "event") return CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBlock, name.c_str());
}
HANDLE OpenKind(const std::string& kind, const std::wstring& name) {
  if (kind == "mutex") return OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
  if (kind == "event") return OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
  return OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
}

// Signals the parent and stays until it is killed.
[[noreturn]] void ReadyAndStay(const std::string& ready) {
  HANDLE ev = OpenEventW(EVENT_MODIFY_STATE, FALSE, W(ready).c_str());
  SetEvent(ev);
  // pause returns after a handled signal, so it has to be repeated.
  for (;;) pause();
}
}  // namespace

// args: kind, name. Exit: kNew or kExisted, else the error code.
TAVRO_CHILD_ROLE(create) {
  // The handle is left open on purpose of the tests: the exit of the process is what lets go of
  // the object.
  HANDLE h = CreateKind(args[0], W(args[1]));
  if (!h) return static_cast<int>(GetLastError());
  return GetLastError() == ERROR_ALREADY_EXISTS ? kExisted : kNew;
}
// args: kind, name. Exit: 0 when it is there, else the error code.
TAVRO_CHILD_ROLE(open) { return OpenKind(args[0], W(args[1])) ? 0 : static_cast<int>(GetLastError()); }
// args: name. Exit: the result of a wait without time-out, 0 / 0x80 / 0x102 shifted down.
TAVRO_CHILD_ROLE(mutex_try) {
  HANDLE m = CreateMutexW(nullptr, FALSE, W(args[0]).c_str());
  DWORD r = WaitForSingleObject(m, 0);
  // Gives 0 for a normal acquisition, 1 for an abandoned mutex, 2 for a time-out and 3 for
  // anything else. The mutex is not released, so a child that exits with 0 or 1 ends as its owner.
  return r == WAIT_OBJECT_0 ? 0 : r == WAIT_ABANDONED ? 1 : r == WAIT_TIMEOUT ? 2 : 3;
}
// args: name, ready event.
TAVRO_CHILD_ROLE(hold_mutex) {
  HANDLE m = CreateMutexW(nullptr, FALSE, W(args[0]).c_str());
  // Ownership must come before the ready signal, since the parent tests the mutex as soon as it
  // sees it.
  WaitForSingleObject(m, INFINITE);
  ReadyAndStay(args[1]);
}
// args: ready event. Holds the folder's guard file, as a process of the user
// stopped at the wrong moment (or meaning harm) would.
TAVRO_CHILD_ROLE(hold_guard) {
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, W(args[0]).c_str());  // opening needs the guard
  const int fd = open((std::string(getenv("TAVRO_OBJECTS_DIR")) + "/.guard").c_str(), O_RDWR | O_CLOEXEC);
  // On failure the child exits without signalling, so the parent's wait for ready does not
  // succeed. The lock belongs to the open descriptor and goes when the process is killed.
  if (!ready || fd < 0 || flock(fd, LOCK_EX) != 0) return 1;
  SetEvent(ready);
  for (;;) pause();
}
// args: name, text, ready event.
TAVRO_CHILD_ROLE(hold_mapping) {
  HANDLE h = CreateKind("mapping", W(args[0]));
  char* view = static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, kBlock));
  // The text is in place before ready is signalled, so the parent can read it at once.
  strcpy(view, args[1].c_str());
  ReadyAndStay(args[2]);
}
// args: name. Answers the text in the block with the same text + "!".
TAVRO_CHILD_ROLE(echo_mapping) {
  HANDLE h = OpenKind("mapping", W(args[0]));
  // Opens but never creates, so a missing block ends in exit code 1 instead of a fresh empty one.
  // The text must be NUL-terminated and leave room for one more character.
  char* view = h ? static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, kBlock)) : nullptr;
  if (!view) return 1;
  strcat(view, "!");
  return 0;
}
// args: name, time-out in ms. Exit: 0 signalled, 1 not.
TAVRO_CHILD_ROLE(event_wait) {
  HANDLE ev = OpenEventW(SYNCHRONIZE, FALSE, W(args[0]).c_str());
  // A successful wait on an auto-reset event consumes its signal, which the parent then checks.
  return ev && WaitForSingleObject(ev, std::stoul(args[1])) == WAIT_OBJECT_0 ? 0 : 1;
}
// Takes the event's name and exits with 0 when it was set, 1 when it was missing or could not be
// set.
TAVRO_CHILD_ROLE(event_set) {
  HANDLE ev = OpenEventW(EVENT_MODIFY_STATE, FALSE, W(args[0]).c_str());
  return ev && SetEvent(ev) ? 0 : 1;
}

// Gives each test an objects folder of its own inside a temporary one, so names reused between
// tests cannot meet.
class NamedObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the path is chosen here. The folder does not exist until the first named object creates
    // it.
    m_dir = m_tmp.path() / "objects";
    setenv("TAVRO_OBJECTS_DIR", m_dir.c_str(), 1);
  }
  void TearDown() override { unsetenv("TAVRO_OBJECTS_DIR"); }
  // Object files left in the folder (the folder's guard file aside).
  int ObjectFiles() const {
    int n = 0;
    // Iterating a missing folder throws, so this is for use after some object has been created.
    for (auto& e : fs::directory_iterator(m_dir)) n += e.path().filename() != ".guard";
    return n;
  }
  tavro_test::TempDir m_tmp;
  fs::path m_dir;
};

// Runs one test body for each kind; the string chooses the call both in this process and in the
// child.
class NamedObjectKinds : public NamedObjects, public ::testing::WithParamInterface<const char*> {};

TEST_P(NamedObjectKinds, OtherProcessSeesTheObjectUntilTheLastHandleCloses) {
  const std::string kind = GetParam();
  // A leftover value that a successful first creation must replace with 0.
  SetLastError(1234);
  HANDLE h = CreateKind(kind, L"shared-one");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  // The child opens and drops its own hold. The parent's handle keeps the object, so the next
  // child still finds it.
  EXPECT_EQ(RunChild("create", {kind, "shared-one"}), kExisted);
  EXPECT_EQ(RunChild("open", {kind, "shared-one"}), 0);

  HANDLE again = CreateKind(kind, L"shared-one");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  CloseHandle(h);
  EXPECT_EQ(RunChild("open", {kind, "shared-one"}), 0) << "a second handle still holds it";
  CloseHandle(again);

  EXPECT_EQ(RunChild("open", {kind, "shared-one"}), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(OpenKind(kind, L"shared-one"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The child ends without closing: its exit lets go, and the file it left
  // reads as absent and is tidied away by the next look-up.
  EXPECT_EQ(RunChild("create", {kind, "shared-one"}), kNew);
  EXPECT_EQ(RunChild("open", {kind, "shared-one"}), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ObjectFiles(), 0);
}
INSTANTIATE_TEST_SUITE_P(Kinds, NamedObjectKinds, ::testing::Values("mutex", "event", "mapping"));

TEST_F(NamedObjects, MappingIsZeroFilledAndSharedWithOtherProcesses) {
  HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBlock, L"block");
  char* view = static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, kBlock));
  ASSERT_NE(view, nullptr);
  // Compares the whole block, not just up to the first NUL.
  EXPECT_EQ(std::string(view, kBlock), std::string(kBlock, '\0'));
  strcpy(view, "1052,988,");
  EXPECT_EQ(RunChild("echo_mapping", {"block"}), 0);
  EXPECT_STREQ(view, "1052,988,!");

  // One byte more than the block holds is refused.
  EXPECT_EQ(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, kBlock + 1), nullptr);
  // An offset must be a multiple of the 64 KiB allocation granularity, and 4096 is not.
  EXPECT_EQ(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 4096, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MAPPED_ALIGNMENT));
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_FALSE(UnmapViewOfFile(view));
  CloseHandle(h);
}

// Mapping the same block again hands back the view already there (no fresh
// mmap, no munmap); each map still needs its own unmap, and the block goes
// with the last one. Another access or size is a view of its own.
TEST_F(NamedObjects, RepeatedViewsOfABlockShareOneMapping) {
  HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBlock, L"shared");
  char* first = static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, kBlock));
  ASSERT_NE(first, nullptr);
  HANDLE again = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, L"shared");
  char* second = static_cast<char*>(MapViewOfFile(again, FILE_MAP_ALL_ACCESS, 0, 0, kBlock));
  EXPECT_EQ(second, first);
  const char* reader = static_cast<const char*>(MapViewOfFile(h, FILE_MAP_READ, 0, 0, kBlock));
  ASSERT_NE(reader, nullptr);
  EXPECT_NE(reader, first);
  CloseHandle(h);
  CloseHandle(again);
  // first and second are the same address, so this only takes away one of its two maps and the
  // write through second still works. The unmap of second ends the other, and a third attempt
  // fails.
  EXPECT_TRUE(UnmapViewOfFile(first));
  strcpy(second, "one view left");
  // The read-only view has another address but shows the same memory, so it sees the new text.
  EXPECT_STREQ(reader, "one view left");
  EXPECT_TRUE(UnmapViewOfFile(reader));
  EXPECT_TRUE(UnmapViewOfFile(second));
  EXPECT_FALSE(UnmapViewOfFile(second));
  // Both handles were closed earlier, so the views alone kept the block, and its name goes with
  // the last of them.
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, L"shared"), nullptr);
  EXPECT_EQ(ObjectFiles(), 0);
}

TEST_F(NamedObjects, ViewKeepsTheMappingAfterItsHandleCloses) {
  HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBlock, L"kept");
  // Size 0 maps everything from the offset to the end of the block.
  char* view = static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  strcpy(view, "still here");
  CloseHandle(h);
  EXPECT_EQ(RunChild("echo_mapping", {"kept"}), 0);
  EXPECT_STREQ(view, "still here!");
  UnmapViewOfFile(view);
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, L"kept"), nullptr);
  EXPECT_EQ(ObjectFiles(), 0);
}

TEST_F(NamedObjects, EventsSignalAcrossProcesses) {
  HANDLE autoEv = CreateEventW(nullptr, FALSE, FALSE, L"auto");
  pid_t waiter = StartChild("event_wait", {"auto", "10000"});
  Sleep(50);  // the child should be waiting when the signal comes; its wait shows nowhere
  SetEvent(autoEv);
  EXPECT_EQ(WaitChild(waiter), 0);
  EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_TIMEOUT) << "the child's wait consumed the signal";

  HANDLE local = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, L"manual");
  // An unnamed and a named event share one wait, which must wake for the one signalled by another
  // process and report its index, 1.
  HANDLE both[] = {local, manual};
  // RunChild blocks until the child has ended, so it runs on a thread of its own while this one
  // waits.
  std::thread setter([] { EXPECT_EQ(RunChild("event_set", {"manual"}), 0); });
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 10000), WAIT_OBJECT_0 + 1);
  setter.join();
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  ResetEvent(manual);
  // After the reset the child's 50 ms wait runs out, which it reports as 1.
  EXPECT_EQ(RunChild("event_wait", {"manual", "50"}), 1);
  for (HANDLE h : {autoEv, local, manual}) CloseHandle(h);
}

TEST_F(NamedObjects, MutexExcludesOtherProcessesAndReentersForItsOwner) {
  HANDLE m = CreateMutexW(nullptr, TRUE, L"db-lock");
  ASSERT_NE(m, nullptr);
  // Asking for ownership of an existing mutex gives none. The first creation counts one and the
  // wait below makes it two, so the third release is the one that fails.
  HANDLE second = CreateMutexW(nullptr, TRUE, L"db-lock");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0) << "owner passes through another handle";
  EXPECT_EQ(RunChild("mutex_try", {"db-lock"}), 2);
  DWORD other = 0;
  // Ownership belongs to a thread, not to the process, so another thread is kept out even through
  // the same handle.
  std::thread([&] { other = WaitForSingleObject(m, 0); }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT);

  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(RunChild("mutex_try", {"db-lock"}), 2) << "still owned once";
  EXPECT_TRUE(ReleaseMutex(second));
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  // The child ends while it owns the mutex: the next owner is told so.
  EXPECT_EQ(RunChild("mutex_try", {"db-lock"}), 0);
  // An abandoned wait still makes the caller the owner, hence the release that follows. The notice
  // is given once: the next child gets a plain 0, not 1.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(RunChild("mutex_try", {"db-lock"}), 0);
  CloseHandle(m);
  CloseHandle(second);
}

TEST_F(NamedObjects, KilledOwnerReleasesTheMutexToWaiters) {
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, L"ready");
  // This handle keeps the object alive when its holder is killed; without it the waiter would have
  // nothing to be woken through.
  HANDLE m = CreateMutexW(nullptr, FALSE, L"instance");
  pid_t holder = StartChild("hold_mutex", {"instance", "ready"});
  ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);

  DWORD waited = 0;
  std::thread waiter([&] { waited = WaitForSingleObject(m, 10000); });
  Sleep(20);  // the waiter should be waiting when the owner dies; its wait shows nowhere
  tavro_test::SignalChild(holder, SIGKILL);
  // A child ended by a signal is reported as 128 plus its number, so 137 for SIGKILL.
  EXPECT_EQ(WaitChild(holder), 128 + SIGKILL);
  waiter.join();
  EXPECT_EQ(waited, WAIT_ABANDONED);
  CloseHandle(m);  // the waiter thread ended owning it; the last close lets go
  CloseHandle(ready);
  EXPECT_EQ(ObjectFiles(), 0);
}

// A process that keeps the folder's guard makes creating and opening fail
// after a bounded wait instead of hanging every other process of the user.
TEST_F(NamedObjects, AGuardHeldForGoodEndsTheWaitWithAnError) {
  // Created before the child takes the guard, since creating a named object needs the guard
  // itself.
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, L"ready");
  pid_t holder = StartChild("hold_guard", {"ready"});
  ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, L"instance"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  tavro_test::SignalChild(holder, SIGKILL);
  EXPECT_EQ(WaitChild(holder), 128 + SIGKILL);
  HANDLE m = CreateMutexW(nullptr, FALSE, L"instance");
  EXPECT_NE(m, nullptr) << "the guard goes with its holder";
  CloseHandle(m);
  CloseHandle(ready);
}

TEST_F(NamedObjects, DeadHolderLeavesNothingBehind) {
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, L"ready");
  pid_t holder = StartChild("hold_mapping", {"MappingObject_OpenDevice_tv", "1052,", "ready"});
  ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
  HANDLE h = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, L"MappingObject_OpenDevice_tv");
  ASSERT_NE(h, nullptr);
  char* view = static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, kBlock));
  EXPECT_STREQ(view, "1052,");
  // The parent drops its view and its handle, leaving the child as the only holder before it is
  // killed.
  UnmapViewOfFile(view);
  CloseHandle(h);

  tavro_test::SignalChild(holder, SIGKILL);
  WaitChild(holder);
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, L"MappingObject_OpenDevice_tv"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The same name must now give a new block: no ERROR_ALREADY_EXISTS, and none of the dead child's
  // text in it.
  h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBlock, L"MappingObject_OpenDevice_tv");
  EXPECT_EQ(GetLastError(), 0u);
  view = static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, kBlock));
  EXPECT_EQ(std::string(view, kBlock), std::string(kBlock, '\0'));
  UnmapViewOfFile(view);
  CloseHandle(h);
  CloseHandle(ready);
  EXPECT_EQ(ObjectFiles(), 0);
}

TEST_F(NamedObjects, DistinctNamesNeverShareAnObject) {
  const std::wstring longA(250, L'a');
  const std::wstring longB = std::wstring(249, L'a') + L'b';
  // Each pair would collide under a careless spelling as file names: a literal % against an
  // escaped one, a slash against its escape, long names that differ only in the 250th character,
  // or upper against lower case.
  const std::pair<std::wstring, std::wstring> pairs[] = {
      {L"a%", L"a%25"},         {L"a/b", L"a%2fb"}, {L"Local\x02x", L"Local\\x"}, {L"\u00e9", L"%e9"},
      {L"\u4e2d", L"%u004e2d"}, {longA, longB},     {L"Case", L"case"},           {L".", L"%2e"},
  };
  for (auto& [first, second] : pairs) {
    HANDLE a = CreateMutexW(nullptr, FALSE, first.c_str());
    ASSERT_NE(a, nullptr);
    HANDLE b = CreateMutexW(nullptr, FALSE, second.c_str());
    ASSERT_NE(b, nullptr);
    // The first mutex is still open here, so a shared file would show as ERROR_ALREADY_EXISTS.
    EXPECT_EQ(GetLastError(), 0u) << std::string(second.begin(), second.end());
    CloseHandle(a);
    CloseHandle(b);
  }
  HANDLE m = CreateMutexW(nullptr, FALSE, longA.c_str());
  // A long name must lead to the same object from another process as well, not merely be distinct
  // in this one.
  EXPECT_EQ(RunChild("create", {"mutex", std::string(250, 'a')}), kExisted);
  CloseHandle(m);
  // 261 characters is one more than MAX_PATH allows.
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, std::wstring(MAX_PATH + 1, L'x').c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

TEST_F(NamedObjects, NameOfAnotherKindIsRefused) {
  // The three kinds share one set of names, so a name held by a mutex cannot be created or opened
  // as an event or a mapping.
  HANDLE m = CreateMutexW(nullptr, FALSE, L"taken");
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, L"taken"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(RunChild("create", {"mapping", "taken"}), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RunChild("open", {"event", "taken"}), ERROR_INVALID_HANDLE);
  CloseHandle(m);
}

TEST_F(NamedObjects, FolderOthersCouldReachIsRefused) {
  fs::path target = m_tmp.path() / "target";
  fs::create_directory(target);
  // The target would be acceptable by itself, so the link can be refused only for being a link.
  chmod(target.c_str(), 0700);
  fs::path link = m_tmp.path() / "link";
  fs::create_directory_symlink(target, link);
  fs::path open = m_tmp.path() / "open";
  fs::create_directory(open);
  // Set explicitly because the mode given by create_directory depends on the umask.
  chmod(open.c_str(), 0755);
  fs::path file = m_tmp.path() / "file";
  fclose(fopen(file.c_str(), "w"));

  for (const fs::path& dir : {link, open, file}) {
    setenv("TAVRO_OBJECTS_DIR", dir.c_str(), 1);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, L"x"), nullptr) << dir;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBlock, L"x"), nullptr);
  }
  // The refusal must come before anything is created through the link.
  EXPECT_TRUE(fs::is_empty(target));
}

TEST_F(NamedObjects, TheFolderProblemNamesTheFolderAndWhatIsWrong) {
  // Two levels are missing. Both must be made, and the objects folder must end up with mode 0700;
  // an empty answer means that it can be used.
  const fs::path fresh = m_tmp.path() / "missing" / "objects";
  setenv("TAVRO_OBJECTS_DIR", fresh.c_str(), 1);
  EXPECT_EQ(win32::NamedObjectsFolderProblem(), "");
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const fs::path open = m_tmp.path() / "open";
  fs::create_directory(open);
  chmod(open.c_str(), 0755);
  const fs::path link = m_tmp.path() / "link";
  // The link leads to the folder just accepted, so the complaint can concern only the link.
  fs::create_directory_symlink(fresh, link);
  const fs::path file = m_tmp.path() / "file";
  fclose(fopen(file.c_str(), "w"));
  struct Case {
    fs::path dir;
    std::string why;
  };
  std::vector<Case> cases = {
      {open, "other users can reach it (mode 0755)"}, {link, "is a symbolic link"}, {file, "is not a folder"}};
  const fs::path foreign = m_tmp.path() / "foreign";
  if (geteuid() == 0) {  // only root can give a folder away
    fs::create_directory(foreign);
    chmod(foreign.c_str(), 0700);
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    cases.push_back({foreign, "belongs to user 65534, not to user 0"});
  }
  for (const Case& c : cases) {
    setenv("TAVRO_OBJECTS_DIR", c.dir.c_str(), 1);
    // The message is the folder, a colon and the reason, and creating an object in that folder
    // must fail as well.
    EXPECT_EQ(win32::NamedObjectsFolderProblem(), c.dir.string() + ": " + c.why);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, L"x"), nullptr) << c.dir;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
}

namespace {
// The variables that choose the default objects folder, put back at the end.
class ObjectsFolderEnvironment {
 public:
  // Copies the values, since setenv may invalidate what getenv returned. An empty optional records
  // a variable that was not set, so the destructor can unset it again instead of leaving it empty.
  ObjectsFolderEnvironment() {
    for (const char* name : kNames) {
      const char* value = getenv(name);
      m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~ObjectsFolderEnvironment() {
    for (const auto& [name, value] : m_saved) value ? setenv(name, value->c_str(), 1) : unsetenv(name);
  }
  // Each variable set to its value, or unset for an empty one.
  void Use(const std::vector<std::string>& values) {
    for (size_t i = 0; i < std::size(kNames); ++i) {
      if (values[i].empty()) {
        unsetenv(kNames[i]);
      } else {
        setenv(kNames[i], values[i].c_str(), 1);
      }
    }
  }

 private:
  // The order is part of the contract with Use, which matches values to names by position.
  static constexpr const char* kNames[] = {"TAVRO_OBJECTS_DIR", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"};
  std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};
}  // namespace

// Without TAVRO_OBJECTS_DIR the objects live where only the user can make
// a folder: the runtime folder, the cache folder or the home's cache, each
// passed over when other users may write where it is (a shared /tmp).
TEST(NamedObjectsFolder, TheDefaultIsOneOnlyTheUserCanMake) {
  tavro_test::TempDir tmp;
  const fs::path home = tmp.path() / "home";
  const fs::path runtime = tmp.path() / "runtime";
  const fs::path shared = tmp.path() / "shared";
  for (const fs::path& dir : {home, runtime, shared}) fs::create_directory(dir);
  chmod(runtime.c_str(), 0700);
  chmod(shared.c_str(), 01777);  // as /tmp is
  struct Case {
    const char* what;
    std::string runtime, cache;
    fs::path expected;
  } cases[] = {
      {"runtime folder", runtime.string(), (tmp.path() / "cache").string(), runtime / "tavro-objects"},
      {"shared runtime folder", shared.string(), (tmp.path() / "cache").string(),
       tmp.path() / "cache" / "tavro-objects"},
      {"cache folder", "", (tmp.path() / "cache").string(), tmp.path() / "cache" / "tavro-objects"},
      {"cache folder to be made in a shared one", "", (shared / "cache").string(), home / ".cache" / "tavro-objects"},
      {"relative cache folder", "", "cache", home / ".cache" / "tavro-objects"},
      {"home only", "", "", home / ".cache" / "tavro-objects"},
  };
  // Restores the variables in its destructor, so a failed ASSERT that leaves the test early does
  // not upset later tests.
  ObjectsFolderEnvironment environment;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    environment.Use({"", c.runtime, c.cache, home.string()});
    EXPECT_EQ(win32::NamedObjectsFolderProblem(), "");
    HANDLE m = CreateMutexW(nullptr, FALSE, L"where");
    ASSERT_NE(m, nullptr);
    // The mutex "where" is kept in the file "o-where". The check comes before CloseHandle because
    // the last close removes the object.
    EXPECT_TRUE(fs::exists(c.expected / "o-where"));
    struct stat st;
    EXPECT_EQ(stat(c.expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    CloseHandle(m);
  }
  // Passing over the shared folder also means leaving nothing behind in it.
  EXPECT_TRUE(fs::is_empty(shared));
}
