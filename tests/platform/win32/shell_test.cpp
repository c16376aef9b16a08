/*
 * Exercises the shell side of the platform layer against a temporary home: known folders, path
 * helpers, file and folder dialogs, COM activation, shortcuts, file information and GUIDs. Dialogs
 * are never answered by a person: a test queues outcomes first, shows the dialogs, then reads back
 * a record of what was asked. The fixture initialises COM around each test and afterwards requires
 * that no COM object is left alive, so every interface a test obtains must be released.
 */
#include <commdlg.h>
#include <gtest/gtest.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <win32/fspath.h>
#include <win32/test/shell.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {
// Points the XDG locations at a temporary home for the test's duration.
class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    // This changes the environment of the whole process and TearDown does not restore it; the next
    // SetUp overwrites it instead.
    setenv("HOME", home.path().c_str(), 1);
    // With these unset, folder lookups fall back to their defaults under HOME. It also clears what
    // an earlier test may have set.
    for (const char* v : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR"}) unsetenv(v);
    win32test::ResetShell();
    CoInitialize(nullptr);
  }
  void TearDown() override {
    CoUninitialize();
    // Fails the test if an interface was not released, whichever test body forgot it.
    EXPECT_EQ(win32test::LiveComObjects(), 0);
  }
  // Turns a host path into the Windows form the shell calls return, for use as the expected value.
  std::wstring Win(const fs::path& p) const { return winfs::FromFsPath(p); }

  tavro_test::TempDir home;
};

std::wstring FolderPath(int csidl, DWORD type, HRESULT* hr = nullptr) {
  // The buffer starts out filled so that an empty result proves the call cleared it on failure,
  // and was not just left untouched.
  wchar_t path[MAX_PATH] = L"junk";
  HRESULT r = SHGetFolderPathW(nullptr, csidl, nullptr, type, path);
  if (hr) *hr = r;
  return path;
}
}  // namespace

TEST_F(Shell, KnownFoldersComeFromXdgLocations) {
  EXPECT_EQ(FolderPath(CSIDL_APPDATA, SHGFP_TYPE_CURRENT), Win(home.path() / ".local/share"));
  EXPECT_TRUE(fs::is_directory(home.path() / ".local/share"));  // made on request, as XDG asks
  EXPECT_EQ(FolderPath(CSIDL_LOCAL_APPDATA, SHGFP_TYPE_CURRENT), Win(home.path() / ".cache"));
  // The default location is a matter of naming and is given even though the folder does not exist
  // yet, as the next check shows.
  EXPECT_EQ(FolderPath(CSIDL_PERSONAL, SHGFP_TYPE_DEFAULT), Win(home.path() / "Documents"));

  // Documents is not made up: its current location fails while it is missing.
  HRESULT hr;
  EXPECT_EQ(FolderPath(CSIDL_PERSONAL, SHGFP_TYPE_CURRENT, &hr), L"");
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // The create flag makes the missing folder, so the current location then succeeds.
  EXPECT_EQ(FolderPath(CSIDL_PERSONAL | CSIDL_FLAG_CREATE, SHGFP_TYPE_CURRENT, &hr), Win(home.path() / "Documents"));
  EXPECT_EQ(hr, S_OK);

  tavro_test::TempDir other;
  // Set after the first lookups on purpose: the new value must be picked up by the next call, so
  // locations cannot be cached.
  setenv("XDG_DATA_HOME", other.path().c_str(), 1);
  setenv("XDG_DOCUMENTS_DIR", "relative/ignored", 1);  // XDG takes absolute paths only
  EXPECT_EQ(FolderPath(CSIDL_APPDATA, SHGFP_TYPE_CURRENT), Win(other.path()));
  // The relative setting is passed over and the default under HOME is used again.
  EXPECT_EQ(FolderPath(CSIDL_PERSONAL, SHGFP_TYPE_DEFAULT), Win(home.path() / "Documents"));
  EXPECT_EQ(FolderPath(0x0026, SHGFP_TYPE_CURRENT, &hr), L"");  // a folder not kept here
  EXPECT_EQ(hr, E_INVALIDARG);
}

TEST_F(Shell, ItemIdListsCarryThePath) {
  PIDLIST_ABSOLUTE pidl = nullptr;
  ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_APPDATA, &pidl), S_OK);
  wchar_t path[MAX_PATH];
  ASSERT_TRUE(SHGetPathFromIDListW(pidl, path));
  EXPECT_EQ(std::wstring(path), Win(home.path() / ".local/share"));
  // The list belongs to the caller, and the path was copied out of it before it is freed.
  ILFree(pidl);
  EXPECT_FALSE(SHGetPathFromIDListW(nullptr, path));
}

TEST_F(Shell, ShortPathIsTheLongPathOfAnExistingFile) {
  const std::wstring dir = Win(home.path());
  wchar_t out[MAX_PATH];
  // On success the count leaves out the terminator; when the buffer is too small it includes it. A
  // directory path of 10 characters therefore gives 10 here and 11 for the two-character buffer
  // below.
  EXPECT_EQ(GetShortPathNameW(dir.c_str(), out, MAX_PATH), dir.size());
  EXPECT_EQ(std::wstring(out), dir);
  EXPECT_EQ(GetShortPathNameW(dir.c_str(), out, 2), dir.size() + 1);  // size needed
  // Zero means failure, and the reason has to be fetched before another call can replace it.
  EXPECT_EQ(GetShortPathNameW((dir + L"\\missing").c_str(), out, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Shell, CreateDirectoryExMakesEveryMissingLevel) {
  const std::wstring deep = Win(home.path() / "a/b/c");
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, deep.c_str(), nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(fs::is_directory(home.path() / "a/b/c"));
  // An existing folder is told apart from a newly made one, so callers that only want it to exist
  // must accept both codes.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, deep.c_str(), nullptr), ERROR_ALREADY_EXISTS);
  // The temporary stream creates an empty file and closes it at the end of the statement.
  std::ofstream(home.path() / "file");
  // A parent that is a regular file cannot hold a folder, which is reported as a missing path.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, Win(home.path() / "file/sub").c_str(), nullptr), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, L"relative\\dir", nullptr), ERROR_BAD_PATHNAME);
}

TEST_F(Shell, FileDialogsFollowTheScript) {
  // Outcomes are used up in the order they are queued, one for each Show. Two are queued for three
  // shows, so the last finds none.
  win32test::ScriptDialogResult(L"Z:\\picked\\folder");
  win32test::ScriptDialogCancel();
  // A made-up handle, good enough because it is only compared with the recorded owner.
  HWND owner = reinterpret_cast<HWND>(0x1234);

  IFileOpenDialog* dialog = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog)), S_OK);
  FILEOPENDIALOGOPTIONS options = 0;
  ASSERT_EQ(dialog->GetOptions(&options), S_OK);
  // Options are read first and added to, since SetOptions replaces the whole set and would
  // otherwise drop the defaults.
  EXPECT_EQ(dialog->SetOptions(options | FOS_PICKFOLDERS), S_OK);
  IShellItem* item = nullptr;
  EXPECT_EQ(dialog->GetResult(&item), E_UNEXPECTED);  // nothing chosen yet
  ASSERT_EQ(dialog->Show(owner), S_OK);
  ASSERT_EQ(dialog->GetResult(&item), S_OK);
  LPWSTR path = nullptr;
  ASSERT_EQ(item->GetDisplayName(SIGDN_FILESYSPATH, &path), S_OK);
  EXPECT_STREQ(path, L"Z:\\picked\\folder");
  // The name was allocated for the caller, who frees it with the COM task allocator; the item is a
  // separate reference.
  CoTaskMemFree(path);
  item->Release();

  EXPECT_EQ(dialog->Show(owner), HRESULT_FROM_WIN32(ERROR_CANCELLED));
  // A cancelled Show also discards the result of the earlier successful one.
  EXPECT_EQ(dialog->GetResult(&item), E_UNEXPECTED);
  EXPECT_EQ(dialog->Show(nullptr), HRESULT_FROM_WIN32(ERROR_CANCELLED));  // unscripted: cancelled
  dialog->Release();

  auto shown = win32test::DialogsShown();
  // Cancelled and unscripted dialogs are recorded as well as the successful one.
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].owner, owner);
  EXPECT_TRUE(shown[0].options & FOS_PICKFOLDERS);
  // Looks at the options as first read, before folders were asked for, so it checks the default
  // set of a new dialog.
  EXPECT_TRUE(options & FOS_FILEMUSTEXIST);
}

// The save dialog gives the scripted path; without an answer, with an
// existing file whose replacement was not confirmed, or into a buffer too
// small, it is cancelled.
TEST_F(Shell, SaveDialogGivesTheAnsweredPathAndReplacesOnlyWhenConfirmed) {
  const fs::path existing = home.path() / "old.txt";
  std::ofstream(existing) << "old";
  const std::wstring fresh = Win(home.path() / "new.txt");
  // One row holds the queued user action, the flags and buffer size passed in, the path expected
  // back (none when cancelled) and the extended error expected afterwards.
  struct Case {
    std::function<void()> script;
    DWORD flags;
    DWORD size;
    std::optional<std::wstring> chosen;
    DWORD error;
  };
  // Choosing the old file by plain result is turned down while OFN_OVERWRITEPROMPT is set,
  // accepted when the script confirms replacement, and accepted without question when the flag is
  // absent. An ordinary cancel leaves error 0; a buffer of 4 cannot hold the path and gives
  // FNERR_BUFFERTOOSMALL, which is how callers tell the two apart.
  const std::vector<Case> cases = {
      {[] {}, OFN_OVERWRITEPROMPT, MAX_PATH, std::nullopt, 0},
      {[&] { win32test::ScriptDialogCancel(); }, OFN_OVERWRITEPROMPT, MAX_PATH, std::nullopt, 0},
      {[&] { win32test::ScriptDialogResult(fresh); }, OFN_OVERWRITEPROMPT, MAX_PATH, fresh, 0},
      {[&] { win32test::ScriptDialogResult(Win(existing)); }, OFN_OVERWRITEPROMPT, MAX_PATH, std::nullopt, 0},
      {[&] { win32test::ScriptDialogReplacing(Win(existing)); }, OFN_OVERWRITEPROMPT, MAX_PATH, Win(existing), 0},
      {[&] { win32test::ScriptDialogResult(Win(existing)); }, 0, MAX_PATH, Win(existing), 0},
      {[&] { win32test::ScriptDialogResult(fresh); }, OFN_OVERWRITEPROMPT, 4, std::nullopt, FNERR_BUFFERTOOSMALL},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // Adds the row index to failure messages, since the rows share the same checks.
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    c.script();
    std::vector<wchar_t> file(c.size, L'\0');
    // The copy stops one short of the buffer and the vector is zero-filled, so the text stays
    // terminated: with size 4 it becomes "a.t".
    wcsncpy(file.data(), L"a.txt", c.size - 1);
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = c.size;
    ofn.lpstrTitle = L"保存";
    ofn.Flags = c.flags;
    EXPECT_EQ(GetSaveFileNameW(&ofn) == TRUE, c.chosen.has_value());
    if (c.chosen) {
      EXPECT_EQ(std::wstring(file.data()), *c.chosen);
    }
    EXPECT_EQ(CommDlgExtendedError(), c.error);
    EXPECT_EQ(win32test::DialogsShown().back().title, L"保存");
  }
  // The first row had room for the whole suggested name; the last one, with its buffer of 4, would
  // show it cut off.
  EXPECT_EQ(win32test::DialogsShown().front().fileName, L"a.txt");
  std::ifstream in(existing);
  // The dialog only hands back a path. Even after a confirmed replacement the old content is
  // intact, and writing is left to the caller.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "old");
}

TEST_F(Shell, FileDialogHandsEveryChosenItemWithItsTitleAndFilter) {
  // Both paths belong to a single dialog, unlike two separate results, which would answer two
  // dialogs.
  win32test::ScriptDialogResults({L"Z:\\a\\one.txt", L"Z:\\b\\two.apk"});
  IFileOpenDialog* dialog = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog)), S_OK);
  const COMDLG_FILTERSPEC filters[] = {{L"ALL Files(*.*)", L"*.*"}};
  EXPECT_EQ(dialog->SetFileTypes(1, filters), S_OK);
  EXPECT_EQ(dialog->SetTitle(L"选择"), S_OK);
  // The defaults are not read first here, so the record at the end can be compared with exactly
  // these two flags.
  EXPECT_EQ(dialog->SetOptions(FOS_ALLOWMULTISELECT | FOS_FILEMUSTEXIST), S_OK);
  IShellItemArray* items = nullptr;
  EXPECT_EQ(dialog->GetResults(&items), E_UNEXPECTED);  // nothing chosen yet
  ASSERT_EQ(dialog->Show(nullptr), S_OK);
  ASSERT_EQ(dialog->GetResults(&items), S_OK);
  DWORD count = 0;
  ASSERT_EQ(items->GetCount(&count), S_OK);
  std::vector<std::wstring> paths;
  for (DWORD i = 0; i < count; ++i) {
    IShellItem* item = nullptr;
    ASSERT_EQ(items->GetItemAt(i, &item), S_OK);
    LPWSTR path = nullptr;
    ASSERT_EQ(item->GetDisplayName(SIGDN_FILESYSPATH, &path), S_OK);
    // Copied into the vector before the allocation is freed on the next line.
    paths.emplace_back(path);
    CoTaskMemFree(path);
    item->Release();
  }
  IShellItem* beyond = nullptr;
  // Valid indexes run from 0 to count - 1, so count itself is the first one refused.
  EXPECT_EQ(items->GetItemAt(count, &beyond), E_INVALIDARG);
  items->Release();
  EXPECT_EQ(paths, (std::vector<std::wstring>{L"Z:\\a\\one.txt", L"Z:\\b\\two.apk"}));
  IShellItem* first = nullptr;
  ASSERT_EQ(dialog->GetResult(&first), S_OK);  // the first of them
  first->Release();
  dialog->Release();

  const auto shown = win32test::DialogsShown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, L"选择");
  // The filter is recorded as name and pattern, each followed by a bar.
  EXPECT_EQ(shown[0].filter, L"ALL Files(*.*)|*.*|");
  EXPECT_EQ(shown[0].options, static_cast<DWORD>(FOS_ALLOWMULTISELECT | FOS_FILEMUSTEXIST));
}

// The folder browser takes its outcome from the same script and hears the
// start folder its callback selects.
TEST_F(Shell, FolderBrowserFollowsTheScriptAndHearsTheStartFolder) {
  win32test::ScriptDialogResult(L"Z:\\picked\\shots");
  win32test::ScriptDialogCancel();
  static const wchar_t kStart[] = L"Z:\\start\\";
  // It captures nothing, which lets it convert to the plain function pointer lpfn needs. The start
  // folder therefore travels through lParam and arrives as data.
  auto callback = [](HWND hwnd, UINT message, LPARAM, LPARAM data) -> int {
    // TRUE says that data is a path string and not an item id list.
    if (message == BFFM_INITIALIZED) ::SendMessageW(hwnd, BFFM_SETSELECTIONW, TRUE, data);
    return 0;
  };
  wchar_t name[MAX_PATH] = L"";
  BROWSEINFOW bi{};
  bi.hwndOwner = reinterpret_cast<HWND>(0x1234);
  bi.pszDisplayName = name;
  bi.lpszTitle = L"pick";
  bi.ulFlags = BIF_RETURNONLYFSDIRS;
  bi.lpfn = callback;
  bi.lParam = reinterpret_cast<LPARAM>(kStart);
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&bi);
  ASSERT_TRUE(chosen);
  wchar_t path[MAX_PATH] = L"";
  EXPECT_TRUE(SHGetPathFromIDListW(chosen, path));
  EXPECT_STREQ(path, L"Z:\\picked\\shots");
  // The display name is just the last part of the chosen path; the full path comes from the id
  // list.
  EXPECT_STREQ(name, L"shots");
  ILFree(chosen);
  EXPECT_EQ(SHBrowseForFolderW(&bi), nullptr);  // cancelled
  bi.lpfn = nullptr;
  EXPECT_EQ(SHBrowseForFolderW(&bi), nullptr);  // unscripted: cancelled

  const auto shown = win32test::FolderBrowsesShown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].owner, bi.hwndOwner);
  EXPECT_EQ(shown[0].title, L"pick");
  EXPECT_EQ(shown[0].flags, static_cast<UINT>(BIF_RETURNONLYFSDIRS));
  // The selection is recorded as sent, trailing backslash included.
  EXPECT_EQ(shown[0].selection, kStart);
  EXPECT_EQ(shown[2].selection, L"");  // no callback, no selection
  win32test::ResetShell();
  EXPECT_TRUE(win32test::FolderBrowsesShown().empty());
}

TEST_F(Shell, ComNeedsInitialisationAndKnownClasses) {
  IUnknown* unknown = nullptr;
  const CLSID other = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&unknown)),
            REGDB_E_CLASSNOTREG);
  IShellItem* wrong = nullptr;
  // The class is known but does not offer IShellItem, which is a different error from an unknown
  // class. The output pointer must be null on such a failure.
  EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&wrong)), E_NOINTERFACE);
  EXPECT_EQ(wrong, nullptr);
  // S_FALSE is still a success that must be balanced by its own CoUninitialize. The refused change
  // of mode below adds nothing to balance.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);  // nested
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  // Two calls undo the one from SetUp and the nested one; only after both is COM really off for
  // this thread.
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&unknown)),
            CO_E_NOTINITIALIZED);
  CoInitialize(nullptr);  // for TearDown
}

TEST_F(Shell, ShortcutThatIsASymbolicLinkResolvesToItsTarget) {
  fs::create_directory(home.path() / "app");
  std::ofstream(home.path() / "app/tool.exe");
  // The target is relative, so it has to be resolved from the folder that holds the link, not from
  // the current directory.
  fs::create_symlink("app/tool.exe", home.path() / "tool.lnk");
  fs::create_symlink(home.path() / "gone.exe", home.path() / "dangling.lnk");
  std::ofstream(home.path() / "plain.lnk");

  // Load, Resolve and GetPath run in that order and stop at the first failure, leaving the marker
  // text. A case that expects "<failed>" therefore does not say which step refused. QueryInterface
  // adds a reference, so both pointers are released.
  auto resolve = [&](const std::string& name) -> std::wstring {
    IShellLinkW* link = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link)), S_OK);
    IPersistFile* file = nullptr;
    EXPECT_EQ(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)), S_OK);
    std::wstring result = L"<failed>";
    wchar_t target[MAX_PATH];
    if (SUCCEEDED(file->Load(Win(home.path() / name).c_str(), STGM_READ)) &&
        SUCCEEDED(link->Resolve(nullptr, SLR_NO_UI)) &&
        SUCCEEDED(link->GetPath(target, MAX_PATH, nullptr, SLGP_SHORTPATH)))
      result = target;
    file->Release();
    link->Release();
    return result;
  };
  EXPECT_EQ(resolve("tool.lnk"), Win(home.path() / "app/tool.exe"));
  EXPECT_EQ(resolve("dangling.lnk"), L"<failed>");
  EXPECT_EQ(resolve("plain.lnk"), L"<failed>");
  EXPECT_EQ(resolve("missing.lnk"), L"<failed>");
}

TEST_F(Shell, FileInfoMarksShortcutsAndFolders) {
  fs::create_directory(home.path() / "dir");
  std::ofstream(home.path() / "a.txt");
  fs::create_symlink("a.txt", home.path() / "a.lnk");
  struct InfoCase {
    std::string name;
    DWORD_PTR result;
    DWORD attributes;
    std::wstring typeName;
  };
  for (const InfoCase& c : {InfoCase{"a.txt", 1, SFGAO_FILESYSTEM, L"File"},
                            InfoCase{"a.lnk", 1, SFGAO_FILESYSTEM | SFGAO_LINK, L"Shortcut"},
                            InfoCase{"dir", 1, SFGAO_FILESYSTEM | SFGAO_FOLDER, L"File folder"},
                            InfoCase{"missing", 0, 0, L""}}) {
    // Zeroed first, so for the missing entry the empty fields can be compared like the others.
    SHFILEINFOW info{};
    const UINT flags = SHGFI_ATTRIBUTES | SHGFI_DISPLAYNAME | SHGFI_TYPENAME | SHGFI_ICON | SHGFI_SMALLICON;
    // The link points to a.txt yet must be reported as a shortcut itself, not as the file behind
    // it.
    EXPECT_EQ(SHGetFileInfoW(Win(home.path() / c.name).c_str(), 0, &info, sizeof(info), flags), c.result) << c.name;
    EXPECT_EQ(info.dwAttributes, c.attributes) << c.name;
    EXPECT_EQ(info.szTypeName, c.typeName) << c.name;
    // Widened one char at a time, which is right only for ASCII names like these.
    EXPECT_EQ(info.szDisplayName, c.result ? std::wstring(c.name.begin(), c.name.end()) : L"") << c.name;
    // An icon is asked for in the flags, yet none is handed out, so callers must cope with a null
    // icon.
    EXPECT_EQ(info.hIcon, nullptr);
  }
}

TEST_F(Shell, OpenFolderAndSelectItemsIsResolvedAtRunTimeAndRecorded) {
  std::ofstream(home.path() / "shot.png");
  IShellFolder* desktop = nullptr;
  ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
  // ParseDisplayName takes a non-const string, hence a named variable and data() instead of a
  // temporary.
  std::wstring path = Win(home.path() / "shot.png");
  PIDLIST_RELATIVE pidl = nullptr;
  ASSERT_EQ(desktop->ParseDisplayName(nullptr, nullptr, path.data(), nullptr, &pidl, nullptr), S_OK);
  std::wstring missing = Win(home.path() / "none.png");
  PIDLIST_RELATIVE none = nullptr;
  EXPECT_EQ(desktop->ParseDisplayName(nullptr, nullptr, missing.data(), nullptr, &none, nullptr),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(none, nullptr);

  // GetProcAddress gives an untyped pointer, so this type has to match the real signature and
  // calling convention for the call to work.
  typedef HRESULT(WINAPI * OpenFolderFn)(PCIDLIST_ABSOLUTE, UINT, PCUITEMID_CHILD_ARRAY, DWORD);
  HMODULE shell32 = LoadLibraryW(L"shell32.dll");
  ASSERT_NE(shell32, nullptr);
  auto open = reinterpret_cast<OpenFolderFn>(GetProcAddress(shell32, "SHOpenFolderAndSelectItems"));
  ASSERT_NE(open, nullptr);
  // With no child items listed, the id list names the item to select, not the folder to open.
  EXPECT_EQ(open(pidl, 0, nullptr, 0), S_OK);
  EXPECT_EQ(GetProcAddress(shell32, "NoSuchFunction"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_TRUE(FreeLibrary(shell32));
  // Folder, letter case and a missing extension make no difference: the same module handle comes
  // back. The handle freed above is only compared as a value.
  EXPECT_EQ(LoadLibraryA("C:\\Windows\\System32\\SHELL32"), shell32);
  EXPECT_EQ(LoadLibraryW(L"nosuch.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

  CoTaskMemFree(pidl);
  desktop->Release();
  // Exactly one entry: the failed parse and the failed lookups must leave no record.
  EXPECT_EQ(win32test::FolderSelections(), std::vector<std::wstring>{path});
}

TEST_F(Shell, GuidsAreRandomVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    GUID g;
    ASSERT_EQ(CoCreateGuid(&g), S_OK);
    // The version is the top four bits of Data3: 0x4ABC >> 12 is 4.
    EXPECT_EQ(g.Data3 >> 12, 4);
    // The two top bits must be 10, so this byte lies between 0x80 and 0xBF.
    EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
    // The length is given because the raw bytes may contain zeros, which would end a C string
    // early.
    seen.insert(std::string(reinterpret_cast<const char*>(&g), sizeof g));
  }
  EXPECT_EQ(seen.size(), 100u);
}
