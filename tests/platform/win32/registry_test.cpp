/*
 * Exercises a Windows-style registry on a POSIX host: user keys live in a text file and machine
 * keys follow the configured Windows version. The fixture points the user registry at a file in a
 * temporary directory, and the tests then go through the ordinary Reg* calls with small helpers
 * for creating keys and moving strings. Most checks compare status codes and sizes as well as
 * data. One test writes the file by hand to try damaged input, and another has forked processes
 * and threads write to one key together.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <win32/test/sysinfo.h>
#include <windows.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"

namespace {

// Shared by the opens and by the calls that change machine values, so both name the same key.
const wchar_t kCurrentVersion[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    file = (dir.path() / "registry.reg").string();
    win32test::SetUserRegistryFile(file);
  }
  // Runs after a failed ASSERT too, and before dir is destroyed, so the registry is turned away
  // from the file while its directory object still exists.
  void TearDown() override {
    win32test::SetUserRegistryFile("");
    win32test::ResetSystemFacts();
  }

  // A failure is reported by EXPECT, so the test goes on with whatever handle came back, possibly
  // null. The caller closes the key; disposition may be left null when it does not matter whether
  // the key is new.
  HKEY Create(const wchar_t* path, DWORD* disposition = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                              &key, disposition),
              ERROR_SUCCESS);
    return key;
  }
  static LSTATUS SetString(HKEY key, const wchar_t* name, const std::wstring& value) {
    // The size is in bytes and counts the terminator: "22621" has 5 characters, so 6 *
    // sizeof(wchar_t) bytes are stored.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  // A failed read and a stored empty string both come back as L"", so pass rc when the difference
  // matters. The value must fit in 256 characters with its terminator; a longer one fails and also
  // reads as empty.
  static std::wstring GetString(HKEY key, const wchar_t* name, LSTATUS* rc = nullptr) {
    wchar_t buf[256] = {0};
    DWORD size = sizeof buf, type = 0;
    LSTATUS r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buf), &size);
    if (rc) *rc = r;
    return r == ERROR_SUCCESS ? buf : L"";
  }

  tavro_test::TempDir dir;
  std::string file;
};

TEST_F(Registry, ValuesSurviveInTheFileAndReadBackThroughANewHandle) {
  DWORD disposition = 0;
  HKEY key = Create(L"Software\\Tavro\\Test", &disposition);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  // Quotes, a backslash, a newline, a tab and non-ASCII text would each upset a line-based file
  // with quoted strings unless they are escaped and encoded on writing and restored on reading.
  const std::wstring tricky = L"云手机 \"quoted\" back\\slash\nnext line\ttab";
  EXPECT_EQ(SetString(key, L"Text", tricky), ERROR_SUCCESS);
  // The top bit is set, so a conversion through a signed or narrower number would show up in the
  // value read back.
  DWORD number = 0xDEADBEEF;
  EXPECT_EQ(RegSetValueExW(key, L"Number", 0, REG_DWORD, reinterpret_cast<BYTE*>(&number), sizeof number),
            ERROR_SUCCESS);
  EXPECT_EQ(SetString(key, L"", L"default"), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // No flush is asked for: the file has to be there once the values are set and the key is closed.
  ASSERT_TRUE(std::ifstream(file).good());

  HKEY again = nullptr;
  // The path differs from the created one in case alone, so this also checks that key lookup
  // ignores case.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"software\\TAVRO\\test", 0, KEY_READ, &again), ERROR_SUCCESS);
  EXPECT_EQ(GetString(again, L"text"), tricky);  // names ignore case
  EXPECT_EQ(GetString(again, nullptr), L"default");
  DWORD read = 0, size = sizeof read, type = 0;
  EXPECT_EQ(RegQueryValueExW(again, L"Number", nullptr, &type, reinterpret_cast<BYTE*>(&read), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(read, 0xDEADBEEFu);
  RegCloseKey(again);

  HKEY reopened = Create(L"Software\\Tavro\\Test", &disposition);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  EXPECT_EQ(RegDeleteValueW(reopened, L"Text"), ERROR_SUCCESS);
  LSTATUS rc = 0;
  GetString(reopened, L"Text", &rc);
  EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(reopened, L"Text"), ERROR_FILE_NOT_FOUND);
  // Deleting one value must leave its neighbours in the key.
  EXPECT_EQ(GetString(reopened, nullptr), L"default");
  RegCloseKey(reopened);
  // A closed handle has to be recognised as such, not accepted a second time.
  EXPECT_EQ(RegCloseKey(reopened), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, TooSmallBufferGivesMoreDataAndTheSizeNeeded) {
  HKEY key = Create(L"Software\\Tavro");
  ASSERT_EQ(SetString(key, L"Build", L"22621"), ERROR_SUCCESS);
  // Five digits plus the terminator, in bytes.
  const DWORD needed = 6 * sizeof(wchar_t);

  wchar_t small[3] = {0};
  DWORD size = sizeof small, type = 0;
  // Even when the data does not fit, the call still reports the type and replaces size with the
  // full size, so a caller can allocate and ask again.
  EXPECT_EQ(RegQueryValueExW(key, L"Build", nullptr, &type, reinterpret_cast<LPBYTE>(small), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, needed);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));

  size = 0;
  // With no buffer this is a pure size query, which succeeds where a short buffer gives
  // ERROR_MORE_DATA.
  EXPECT_EQ(RegQueryValueExW(key, L"Build", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, needed);

  wchar_t exact[6] = {0};
  // A buffer of precisely the needed size is enough; this guards the boundary of the size
  // comparison.
  size = sizeof exact;
  EXPECT_EQ(RegQueryValueExW(key, L"Build", nullptr, nullptr, reinterpret_cast<LPBYTE>(exact), &size), ERROR_SUCCESS);
  EXPECT_STREQ(exact, L"22621");

  char ansi[3] = {0};
  size = sizeof ansi;
  EXPECT_EQ(RegQueryValueExA(key, "Build", nullptr, nullptr, reinterpret_cast<LPBYTE>(ansi), &size), ERROR_MORE_DATA);
  // The narrow call counts bytes of the converted text: 5 digits and a terminator make 6, whatever
  // the size of wchar_t.
  EXPECT_EQ(size, 6u);
  char ansiFull[8] = {0};
  size = sizeof ansiFull;
  EXPECT_EQ(RegQueryValueExA(key, "Build", nullptr, nullptr, reinterpret_cast<LPBYTE>(ansiFull), &size), ERROR_SUCCESS);
  EXPECT_STREQ(ansiFull, "22621");
  RegCloseKey(key);
}

TEST_F(Registry, MissingKeysValuesAndBadPathsAreReported) {
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Nobody", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"\\Software", 0, KEY_READ, &key), ERROR_BAD_PATHNAME);
  // Software opens although this test has created no key at all.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key, L"Absent", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(SetString(key, L"x", L"y"), ERROR_ACCESS_DENIED);  // opened for reading only
  RegCloseKey(key);
}

TEST_F(Registry, MachineKeyFollowsTheConfiguredWindowsAndIsReadOnly) {
  win32test::SetWindowsVersion(win32test::Windows11());
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCurrentVersion, 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(GetString(key, L"CurrentBuild"), L"22621");
  EXPECT_EQ(GetString(key, L"DisplayVersion"), L"22H2");

  win32test::SetWindowsVersion(win32test::Windows81());
  // The handle opened under Windows 11 is still in use here, so values are looked up at each query
  // and not copied when the key is opened.
  EXPECT_EQ(GetString(key, L"CurrentBuild"), L"9600");
  LSTATUS rc = 0;
  GetString(key, L"DisplayVersion", &rc);
  EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);

  win32test::SetMachineRegistryString(kCurrentVersion, L"DisplayVersion", L"23H2");
  EXPECT_EQ(GetString(key, L"DisplayVersion"), L"23H2");
  win32test::RemoveMachineRegistryValue(kCurrentVersion, L"CurrentBuild");
  GetString(key, L"CurrentBuild", &rc);
  EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(SetString(key, L"CurrentBuild", L"1"), ERROR_ACCESS_DENIED);
  RegCloseKey(key);

  HKEY writable = nullptr;
  // Write access is refused when the key is opened, before any value is touched.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCurrentVersion, 0, KEY_ALL_ACCESS, &writable), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tavro", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &writable,
                            nullptr),
            ERROR_ACCESS_DENIED);
}

// Writers in other processes and other threads change the same key at once;
// none of their values may be lost.
TEST_F(Registry, ConcurrentWritersLoseNoValue) {
  // The key is made and closed before the fork, so writers need only open it and no child inherits
  // this handle.
  RegCloseKey(Create(L"Software\\Tavro\\Shared"));
  // These counts must agree with the prefix list in the check below: three processes p0 to p2 and
  // two threads t0 and t1.
  const int kWriters = 3, kThreads = 2, kEach = 15;
  // Reports by return value because a gtest failure recorded in a forked child would never reach
  // the parent. After the first failed write the && skips the remaining ones.
  auto writeValues = [](const std::wstring& prefix) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Tavro\\Shared", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
      return false;
    bool ok = true;
    for (int i = 0; i < kEach; ++i) {
      DWORD v = static_cast<DWORD>(i);
      std::wstring name = prefix + std::to_wstring(i);
      ok = ok && RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), sizeof v) == 0;
    }
    RegCloseKey(key);
    return ok;
  };
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    // The children are forked before any writer thread starts, because a fork copies just the
    // calling thread and could leave locks held by the others locked for good in the child.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // _exit ends the child here without exit handlers or flushing of copied output buffers, so it
    // neither runs the rest of the test nor repeats gtest output.
    if (pid == 0) _exit(writeValues(L"p" + std::to_wstring(w) + L"_") ? 0 : 1);
    children.push_back(pid);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] { EXPECT_TRUE(writeValues(L"t" + std::to_wstring(t) + L"_")); });
  for (auto& t : threads) t.join();
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Tavro\\Shared", 0, KEY_READ, &key), ERROR_SUCCESS);
  int found = 0;
  for (const std::wstring prefix : {L"p0_", L"p1_", L"p2_", L"t0_", L"t1_"}) {
    for (int i = 0; i < kEach; ++i) {
      DWORD v = 0, size = sizeof v;
      std::wstring name = prefix + std::to_wstring(i);
      if (RegQueryValueExW(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size) == 0 &&
          v == static_cast<DWORD>(i))
        ++found;
    }
  }
  RegCloseKey(key);
  // (3 + 2) * 15 = 75 values, each counted only if it holds its own index.
  EXPECT_EQ(found, (kWriters + kThreads) * kEach);
}

TEST_F(Registry, DamagedLinesAreSkippedAndTheRestIsRead) {
  {
    // The enclosing block closes the stream, so the text is fully written before the registry
    // reads it.
    std::ofstream out(file);
    out << "TAVRO REGISTRY 1\n[\"Software\\\\Tavro\"]\n\"Good\"=\"yes\"\nthis is not a value\n\"Bad\"=dword\n"
           "\"Num\"=dword:0000002a\n";
  }
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Tavro", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(GetString(key, L"Good"), L"yes");
  DWORD v = 0, size = sizeof v;
  EXPECT_EQ(RegQueryValueExW(key, L"Num", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
  // The entry after both damaged lines is still read: hexadecimal 2a is 2 * 16 + 10 = 42.
  EXPECT_EQ(v, 42u);
  RegCloseKey(key);
}

}  // namespace
