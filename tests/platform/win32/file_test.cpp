/*
 * Checks the Win32 file calls of the layer on a POSIX file system: opening, sharing, seeking,
 * attributes, copying, moving, searching, and the module and folder paths. The tests prepare and
 * inspect files by native path and make the call under test by Windows path, so both views must
 * agree. Most failures are checked twice, by the return value and by GetLastError, which has to be
 * read before another call can change it. Drive mappings, the umask and the ANSI code page belong
 * to the whole process, so tests that change them put them back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <win32/crashsafe.h>
#include <win32/crt.h>
#include <win32/fspath.h>
#include <win32/test/codepage.h>
#include <win32/test/module.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {
// W, Ansi and N name the same file as a wide Windows path, an ANSI Windows path and a native path.
// Put and Get use only the native one, so that they do not depend on the calls being tested.
class Files : public ::testing::Test {
 protected:
  std::wstring W(const std::wstring& rel) const { return dir.winPath() + rel; }
  std::string Ansi(const std::string& rel) const {
    std::string base;
    for (wchar_t c : dir.winPath()) base += static_cast<char>(c);  // temp paths are ASCII
    return base + rel;
  }
  fs::path N(const std::string& rel) const { return dir.path() / rel; }
  void Put(const std::string& rel, const std::string& content) const {
    std::ofstream(N(rel), std::ios::binary) << content;
  }
  // A missing file reads as "", just like an empty one, so absence is checked with fs::exists
  // instead.
  std::string Get(const std::string& rel) const {
    std::ifstream in(N(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The caller closes the handle. On failure it is INVALID_HANDLE_VALUE, not null, and the last
  // error is that of CreateFileW.
  HANDLE Open(const std::wstring& rel, DWORD access, DWORD share, DWORD disposition) const {
    return CreateFileW(W(rel).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  tavro_test::TempDir dir;
};

// Reads from the current file position to the end. The end of a file is a successful ReadFile with
// a count of zero, so the count is tested too; a failed read also stops the loop.
std::string ReadInSmallPieces(HANDLE h) {
  std::string out;
  char buf[7];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  return out;
}
}  // namespace

// CREATE_ALWAYS and OPEN_ALWAYS succeed on an existing file and still set ERROR_ALREADY_EXISTS,
// which is how a caller learns that the file was there.
TEST_F(Files, DispositionsOnMissingAndExistingFiles) {
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD error;               // last error after the call
    const char* contentAfter;  // nullptr: no file
  } cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
  };
  for (const auto& tc : cases) {
    const std::string what = std::to_string(tc.disposition) + (tc.exists ? " existing" : " missing");
    // Removing the file first makes each case start from exactly its own state, whatever the case
    // before left behind.
    fs::remove(N("f.txt"));
    if (tc.exists) Put("f.txt", "old");
    // A value that no case expects: where ERROR_SUCCESS is listed, the call must have cleared it.
    SetLastError(12345);
    HANDLE h = Open(L"f.txt", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, tc.disposition);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, tc.opens) << what;
    EXPECT_EQ(GetLastError(), tc.error) << what;
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(h));
    }
    if (tc.contentAfter) {
      EXPECT_EQ(Get("f.txt"), tc.contentAfter) << what;
    } else {
      EXPECT_FALSE(fs::exists(N("f.txt"))) << what;
    }
  }
}

// A missing folder on the way, or a file used as one, gives ERROR_PATH_NOT_FOUND, and opening a
// folder itself ERROR_ACCESS_DENIED. TRUNCATE_EXISTING without write access and the disposition 0
// are invalid parameters.
TEST_F(Files, OpenErrorsAreThoseOfWindows) {
  fs::create_directory(N("sub"));
  Put("plain", "x");
  struct Case {
    std::wstring path;
    DWORD access;
    DWORD disposition;
    DWORD error;
  } cases[] = {
      {W(L"missing\\f.txt"), GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {W(L"missing\\f.txt"), GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
      {W(L"plain\\f.txt"), GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {W(L"sub"), GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {W(L"sub\\"), GENERIC_WRITE, OPEN_ALWAYS, ERROR_ACCESS_DENIED},
      {W(L"plain"), GENERIC_READ, TRUNCATE_EXISTING, ERROR_INVALID_PARAMETER},
      {W(L"plain"), GENERIC_READ, 0, ERROR_INVALID_PARAMETER},
      {L"Q:\\x.txt", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
  };
  // A drive letter gets its folder from such a variable, as TAVRO_DRIVE_D does further down;
  // without it Q: leads nowhere.
  unsetenv("TAVRO_DRIVE_Q");
  for (const auto& tc : cases) {
    HANDLE h = CreateFileW(tc.path.c_str(), tc.access, 0, nullptr, tc.disposition, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), tc.error);
  }
}

TEST_F(Files, ReadWriteSeekAndSize) {
  HANDLE h = Open(L"data.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
  EXPECT_EQ(n, 11u);
  // Starts nonzero, so the 0 checked below must have been stored by the call.
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 11u);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
  EXPECT_EQ(ReadInSmallPieces(h), "world");
  EXPECT_TRUE(ReadFile(h, &n, 4, &n, nullptr));  // at the end: success, nothing read
  EXPECT_EQ(n, 0u);
  // The end is 11, so -5 leads to 6 and the next -1 to 5. From there -6 would give -1: the call
  // fails and the position stays at 5, where SetEndOfFile then cuts.
  EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
  EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_CURRENT), 5u);
  EXPECT_EQ(SetFilePointer(h, -6, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  EXPECT_TRUE(SetEndOfFile(h));  // cut at 5
  LARGE_INTEGER size{}, pos{}, zero{};
  EXPECT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 5);
  // A move by zero from the end reports the end's position. It also leaves the handle there, so
  // the "!" goes after "hello".
  EXPECT_TRUE(SetFilePointerEx(h, zero, &pos, FILE_END));
  EXPECT_EQ(pos.QuadPart, 5);
  EXPECT_TRUE(WriteFile(h, "!", 1, &n, nullptr));
  EXPECT_TRUE(FlushFileBuffers(h));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(Get("data.bin"), "hello!");
  // h is closed by now. No other handle is opened in between, so its value cannot have been given
  // to a new one.
  EXPECT_EQ(GetFileSize(h, nullptr), INVALID_FILE_SIZE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(Files, HandlesAreLimitedToTheirAccess) {
  Put("f", "abc");
  HANDLE r = Open(L"f", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  DWORD n;
  EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Changing the length counts as writing, so a read-only handle may not do it.
  EXPECT_FALSE(SetEndOfFile(r));
  CloseHandle(r);
  // Extended-attribute access is enough for the size, not for the content.
  HANDLE ea = Open(L"f", FILE_READ_EA, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(ea, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileSize(ea, nullptr), 3u);
  char c;
  EXPECT_FALSE(ReadFile(ea, &c, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(ea);
}

// Sharing is checked both ways: a new handle's access must be allowed by the share modes of the
// open ones, and its own share mode must allow the access they already have.
TEST_F(Files, ShareModesAreHonouredBetweenHandles) {
  Put("f", "abc");
  HANDLE log = Open(L"f", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
  ASSERT_NE(log, INVALID_HANDLE_VALUE);
  // Shares writing as well, which it must because log holds write access. The next open shares
  // only reading and is refused.
  HANDLE reader = Open(L"f", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);
  EXPECT_EQ(Open(L"f", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);  // log writes
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // Asking for the size only takes no part in sharing.
  HANDLE size = Open(L"f", FILE_READ_EA, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(size, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileSize(size, nullptr), 3u);
  // The size handle is still open and shares only reading, yet a writer gets in: a handle without
  // access to the content does not restrict others.
  HANDLE writer = Open(L"f", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  CloseHandle(writer);
  CloseHandle(size);
  // An open file without delete sharing can be neither deleted nor replaced.
  EXPECT_FALSE(DeleteFileW(W(L"f").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  Put("g", "new");
  EXPECT_FALSE(MoveFileExW(W(L"g").c_str(), W(L"f").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(log);
  // The same call that failed above succeeds once log is closed, so the open handle was the only
  // obstacle.
  EXPECT_TRUE(DeleteFileW(W(L"f").c_str()));
  EXPECT_FALSE(fs::exists(N("f")));
}

TEST_F(Files, SizeBeyondFourGigabytesUsesTheHighWord) {
  { std::ofstream(N("big")); }
  ASSERT_EQ(truncate(N("big").c_str(), 5LL << 30), 0);  // sparse: costs no disk space
  HANDLE h = Open(L"big", FILE_READ_EA, FILE_SHARE_READ, OPEN_EXISTING);
  DWORD high = 0;
  // 5 << 30 is 2^32 + 2^30, so the high word is 1 and the low word 2^30.
  EXPECT_EQ(GetFileSize(h, &high), static_cast<DWORD>(1u << 30));
  EXPECT_EQ(high, 1u);
  CloseHandle(h);
}

TEST_F(Files, DirectoriesAndAttributes) {
  EXPECT_TRUE(CreateDirectoryW(W(L"d").c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryW(W(L"d").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(CreateDirectoryW(W(L"x\\y").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_TRUE(CreateDirectoryA(Ansi("d\\e\\").c_str(), nullptr));  // trailing separator tolerated
  Put("d/e/f.txt", "1");

  EXPECT_EQ(GetFileAttributesW(W(L"d").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  // An ordinary file carries the archive attribute, so its attributes are not zero.
  EXPECT_EQ(GetFileAttributesA(Ansi("d/e/f.txt").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  // Without write permission the file shows as read-only to Windows callers.
  chmod(N("d/e/f.txt").c_str(), 0444);
  EXPECT_EQ(GetFileAttributesW(W(L"d\\e\\f.txt").c_str()),
            static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY));
  // Only the last part is missing here, which gives ERROR_FILE_NOT_FOUND; a missing parent, as
  // below, gives ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(GetFileAttributesW(W(L"d\\nothing").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesW(W(L"no\\nothing").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  // POSIX unlink looks at the folder's permissions, not the file's, so the layer itself has to
  // refuse a read-only file as Windows does.
  EXPECT_FALSE(DeleteFileW(W(L"d\\e\\f.txt").c_str()));  // read-only
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(DeleteFileW(W(L"d").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(RemoveDirectoryW(W(L"d\\e").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  // Gives the write permission back; the deletion below would otherwise be refused again.
  chmod(N("d/e/f.txt").c_str(), 0644);
  EXPECT_TRUE(DeleteFileA(Ansi("d\\e\\f.txt").c_str()));
  EXPECT_FALSE(DeleteFileA(Ansi("d\\e\\f.txt").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(RemoveDirectoryW(W(L"d\\e").c_str()));
  EXPECT_TRUE(RemoveDirectoryA(Ansi("d").c_str()));
  EXPECT_FALSE(fs::exists(N("d")));
}

// Whatever the umask, what the layer creates is its user's alone, as under
// the per-user folders of Windows: folders 0700, files 0600.
TEST_F(Files, WhatTheLayerCreatesIsPrivateWhateverTheUmask) {
  // 022 is a common umask that leaves files readable by others, and 0 removes nothing from the
  // requested mode, so 0600 and 0700 must come from the layer.
  for (const mode_t mask : {mode_t{022}, mode_t{0}}) {
    SCOPED_TRACE(mask);
    const mode_t old = umask(mask);
    fs::remove_all(N("p"));
    ASSERT_TRUE(CreateDirectoryW(W(L"p").c_str(), nullptr));
    HANDLE h = Open(L"p\\created", GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    FILE* f = _wfopen(W(L"p\\stream").c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    f = _wfopen(W(L"p\\appended").c_str(), L"a+");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_TRUE(WritePrivateProfileStringW(L"s", L"k", L"v", W(L"p\\profile.ini").c_str()));
    Put("open", "x");
    chmod(N("open").c_str(), 0644);
    // The source is 0644, so the copy's 0600 shows that its mode is not carried over.
    EXPECT_TRUE(CopyFileW(W(L"open").c_str(), W(L"p\\copied").c_str(), TRUE));
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, W(L"p\\deep\\er").c_str(), nullptr), ERROR_SUCCESS);
    // Takes a native path and returns a plain descriptor, negative on failure, not a Windows
    // handle.
    const int fd = win32::crashsafe::CreateFileAnew(N("p/crash.txt").c_str());
    ASSERT_GE(fd, 0);
    win32::crashsafe::CloseFile(fd);
    umask(old);

    const struct {
      const char* path;
      unsigned mode;
    } made[] = {{"p", 0700},          {"p/created", 0600}, {"p/stream", 0600}, {"p/appended", 0600},
                {"p/profile.ini", 0600}, {"p/copied", 0600}, {"p/deep", 0700}, {"p/deep/er", 0700},
                {"p/crash.txt", 0600}};
    for (const auto& m : made) {
      struct stat st;
      // lstat does not follow links, so the mode is that of the entry itself. The mask 07777 also
      // catches stray setuid, setgid and sticky bits.
      ASSERT_EQ(lstat(N(m.path).c_str(), &st), 0) << m.path;
      EXPECT_EQ(st.st_mode & 07777, m.mode) << m.path;
    }
  }
}

// A folder that other users can reach loses their access; a private one, a
// file or a link is left as it is.
TEST_F(Files, AFolderOpenToOthersIsMadePrivate) {
  fs::create_directories(N("open"));
  chmod(N("open").c_str(), 0755);
  unsigned former = 0;
  // Returns true only if it changed the folder, and stores the mode it had before. The trailing
  // separator is accepted.
  EXPECT_TRUE(winfs::MakeFolderPrivate(W(L"open\\"), &former));
  EXPECT_EQ(former, 0755u);
  struct stat st;
  ASSERT_EQ(stat(N("open").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_FALSE(winfs::MakeFolderPrivate(W(L"open"), &former));  // private already
  Put("file", "x");
  chmod(N("file").c_str(), 0644);
  EXPECT_FALSE(winfs::MakeFolderPrivate(W(L"file"), &former));
  fs::create_directories(N("target"));
  chmod(N("target").c_str(), 0755);
  fs::create_directory_symlink(N("target"), N("link"));
  EXPECT_FALSE(winfs::MakeFolderPrivate(W(L"link"), &former));
  // The target keeps 0755, so the call did not reach through the link.
  ASSERT_EQ(stat(N("target").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_FALSE(winfs::MakeFolderPrivate(W(L"missing"), &former));
}

TEST_F(Files, CopyAndMoveRefuseExistingTargetsUnlessAsked) {
  Put("a", "AAA");
  Put("b", "B");
  // The last argument of CopyFileW means "fail if the target exists"; with FALSE the target is
  // overwritten.
  EXPECT_FALSE(CopyFileW(W(L"a").c_str(), W(L"b").c_str(), TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(Get("b"), "B");
  EXPECT_TRUE(CopyFileW(W(L"a").c_str(), W(L"b").c_str(), FALSE));
  EXPECT_EQ(Get("b"), "AAA");
  EXPECT_TRUE(CopyFileA(Ansi("a").c_str(), Ansi("c").c_str(), TRUE));
  EXPECT_EQ(Get("c"), "AAA");
  EXPECT_FALSE(CopyFileW(W(L"missing").c_str(), W(L"d").c_str(), FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  Put("b", "B");
  // POSIX rename would replace b silently, so without the flag the layer must refuse. The code is
  // ERROR_ALREADY_EXISTS, where CopyFileW gives ERROR_FILE_EXISTS.
  EXPECT_FALSE(MoveFileExW(W(L"a").c_str(), W(L"b").c_str(), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(Get("a"), "AAA");
  EXPECT_EQ(Get("b"), "B");
  EXPECT_TRUE(MoveFileExW(W(L"a").c_str(), W(L"b").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(fs::exists(N("a")));
  EXPECT_EQ(Get("b"), "AAA");
  EXPECT_TRUE(MoveFileExW(W(L"b").c_str(), W(L"fresh").c_str(), 0));
  EXPECT_EQ(Get("fresh"), "AAA");
  fs::create_directory(N("dir"));
  // The replace flag covers files only: a folder as the target is refused even when it is empty.
  EXPECT_FALSE(MoveFileExW(W(L"fresh").c_str(), W(L"dir").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(MoveFileExW(W(L"dir").c_str(), W(L"dir2").c_str(), 0));  // folders move too
  EXPECT_TRUE(fs::is_directory(N("dir2")));
}

TEST_F(Files, FindListsDotEntriesAndMatchesWildcards) {
  fs::create_directory(N("sub"));
  Put("a.log", "12345");
  Put("b.LOG", "");
  Put("info_20240101(120000).log", "");
  Put("noext", "");
  fs::create_directory(N("sub/inner"));

  // Returns the names in the order found, and none if the search cannot start. The last error is
  // checked before FindClose, which could change it.
  auto list = [&](const std::wstring& pattern) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(W(pattern).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do names.push_back(fd.cFileName);
    while (FindNextFileW(h, &fd));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(h));
    return names;
  };
  using V = std::vector<std::wstring>;
  // Compared as vectors, so the order counts too: the dot entries first, then the names sorted.
  EXPECT_EQ(list(L"*"), (V{L".", L"..", L"a.log", L"b.LOG", L"info_20240101(120000).log", L"noext", L"sub"}));
  // "*.*" also matches names without a dot, such as noext.
  EXPECT_EQ(list(L"*.*"), list(L"*"));
  // Matching ignores case, so b.LOG is found as well.
  EXPECT_EQ(list(L"*.log"), (V{L"a.log", L"b.LOG", L"info_20240101(120000).log"}));
  // One ? stands for one character here, which leaves out the long info_ name.
  EXPECT_EQ(list(L"?.log"), (V{L"a.log", L"b.LOG"}));
  EXPECT_EQ(list(L"info_*(?\?\?\?\?\?).log"), (V{L"info_20240101(120000).log"}));
  EXPECT_EQ(list(L"noext.*"), (V{L"noext"}));
  EXPECT_EQ(list(L"a.log"), (V{L"a.log"}));
  EXPECT_EQ(list(L"sub\\*"), (V{L".", L"..", L"inner"}));
  EXPECT_EQ(list(L"sub/*"), list(L"sub\\*"));

  WIN32_FIND_DATAW fd;
  // The folder exists but nothing matches, hence "file not found"; the missing folder below gives
  // "path not found".
  EXPECT_EQ(FindFirstFileW(W(L"*.txt").c_str(), &fd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(FindFirstFileW(W(L"missing\\*").c_str(), &fd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
}

TEST_F(Files, FindReportsAttributesAndSizes) {
  fs::create_directory(N("sub"));
  Put("f.bin", "12345");
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(Ansi("*").c_str(), &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  int seen = 0;
  do {
    std::string name = fd.cFileName;
    if (name == "." || name == ".." || name == "sub") {
      EXPECT_TRUE(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) << name;
      ++seen;
    } else if (name == "f.bin") {
      EXPECT_EQ(fd.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
      EXPECT_EQ(fd.nFileSizeLow, 5u);
      EXPECT_EQ(fd.nFileSizeHigh, 0u);
      ++seen;
    }
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  // Three folders (., .. and sub) and f.bin. Without the count, entries that never turned up would
  // go unnoticed.
  EXPECT_EQ(seen, 4);
}

TEST_F(Files, DriveRootListsNoDotEntries) {
  // Makes the temporary folder the root of drive D:, where Windows lists neither . nor .. entries.
  setenv("TAVRO_DRIVE_D", dir.path().c_str(), 1);
  Put("x", "");
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(L"D:\\*", &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // x is both the first and the only entry, so no dot entry came before or after it.
  EXPECT_STREQ(fd.cFileName, L"x");
  EXPECT_FALSE(FindNextFileW(h, &fd));
  FindClose(h);
  unsetenv("TAVRO_DRIVE_D");
}

TEST_F(Files, AnsiNamesFollowTheAnsiCodePage) {
  ASSERT_TRUE(win32test::SetAnsiCodePage(936));
  const std::string gbkName = "\xd6\xd0\xce\xc4.log";  // 中文.log
  HANDLE h = CreateFileA(Ansi(gbkName).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(fs::exists(N("\xe4\xb8\xad\xe6\x96\x87.log")));  // stored as UTF-8
  WIN32_FIND_DATAA fd;
  h = FindFirstFileA(Ansi("*.log").c_str(), &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The name is stored as UTF-8 and converted back to code page 936 for the ANSI caller.
  EXPECT_EQ(std::string(fd.cFileName), gbkName);
  FindClose(h);
  win32test::SetAnsiCodePage(CP_UTF8);
}

TEST(Module, ExecutableIsReportedAsZPath) {
  wchar_t path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  ASSERT_GT(n, 0u);
  // Z: stands for the root of the host's file system, so each absolute native path has a Windows
  // form.
  EXPECT_EQ(std::wstring(path, 3), L"Z:\\");
  EXPECT_EQ(winfs::ToFsPath(std::wstring(path)), fs::read_symlink("/proc/self/exe"));
  // The empty wide literal in front makes the whole concatenated string wide, as the macro itself
  // is a narrow one.
  EXPECT_NE(std::wstring(path).find(L"" TAVRO_TEST_EXE_NAME), std::wstring::npos);

  wchar_t small[5];
  // Room for four characters and the NUL. A result equal to the buffer size, together with the
  // last error, signals the truncation.
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::wstring(small), std::wstring(path, 4));  // truncated and terminated
  char narrow[MAX_PATH];
  EXPECT_EQ(GetModuleFileNameA(nullptr, narrow, MAX_PATH), n);

  win32test::SetModuleFileName(L"Z:\\opt\\tavro\\tavro.exe");
  // The count leaves out the NUL: 3 for the drive root, 4 for opt, 6 for the folder and 9 for the
  // file name.
  EXPECT_EQ(GetModuleFileNameW(nullptr, path, MAX_PATH), 22u);
  EXPECT_STREQ(path, L"Z:\\opt\\tavro\\tavro.exe");
  win32test::SetModuleFileName(L"");
}

TEST(Module, TempAndCurrentFolders) {
  wchar_t buf[MAX_PATH];
  setenv("TMPDIR", "/var/tmp", 1);
  // TMPDIR has no trailing slash, but the result must end in a backslash: 3 + 4 + 4 characters,
  // NUL not counted.
  EXPECT_EQ(GetTempPathW(MAX_PATH, buf), 11u);
  EXPECT_STREQ(buf, L"Z:\\var\\tmp\\");
  EXPECT_EQ(GetTempPathW(3, buf), 12u);  // the size needed, NUL included
  unsetenv("TMPDIR");
  DWORD n = GetCurrentDirectoryW(MAX_PATH, buf);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(winfs::ToFsPath(std::wstring(buf)), fs::current_path());
}
