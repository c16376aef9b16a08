// Export of macro records into ".rcd" archives and their import, against a
// recording host, the shell's scripted dialogs, a real data root and settings
// store, and archives that libzip writes and reads.
#include <gtest/gtest.h>
#include <win32/fspath.h>
#include <win32/test/shell.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "bridge_fixture.h"
#include "common/cef/MacroArchives.h"
#include "common/commonfun/StrConvert.h"
#include "common/path_mgr/PathMgr.h"
#include "common/sql/Sql.h"
#include "common/task/TaskThreadPool.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/Files.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/SettingsStore.h"
#include "support/TaskPool.h"
#include "upload/UploadPeers.h"

using cefbridge::FakeHost;
using cefbridge::Json;
namespace fs = std::filesystem;

namespace {

// The password that archives are expected to carry while the "macro-record-password" setting holds
// no other one. Exports must open with it here, and archives the tests build with it must import.
constexpr char kPassword[] = "quorvat582";

std::wstring WinPath(const fs::path& p) { return Utf8ToWide(tavro_test::NarrowWinPath(p)); }

// Every byte value, so nothing is lost in a text conversion.
std::string Binary(size_t size, int seed) {
  // The factor 131 is odd, so 256 consecutive positions give 256 different bytes; with seed 1 the
  // run begins 1, 132, 7. A block shorter than 256 bytes would miss some values. Different seeds
  // shift the run, so mixed-up files show as unequal.
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) & 0xff);
  return bytes;
}

// The entries of an archive by name, read with the password; "" for an entry
// that does not read.
std::map<std::string, std::string> ReadArchive(const fs::path& path, const char* password, bool* allEncrypted) {
  std::map<std::string, std::string> out;
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!archive) return out;
  // Applies to encrypted entries that are opened without a password of their own; plain entries
  // read the same with or without it.
  zip_set_default_password(archive, password);
  // Starts true and is cleared by the first entry under another method, so an archive without
  // entries would report true. When the archive does not open, the flag keeps the caller's value,
  // which is why a caller should start it at false.
  if (allEncrypted) *allEncrypted = true;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    if (allEncrypted && stat.encryption_method != ZIP_EM_TRAD_PKWARE) {
      *allEncrypted = false;
    }
    std::string content;
    // A wrong password usually fails here, on the check byte of the entry's encryption header. One
    // that passes by chance fails in zip_fread on the CRC, and both ways end as "".
    if (zip_file_t* entry = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0)) {
      char buffer[4096];
      zip_int64_t n;
      while ((n = zip_fread(entry, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<size_t>(n));
      // Drops the blocks read before the error, so a damaged entry never looks like a shortened
      // good one.
      if (n < 0) content.clear();
      zip_fclose(entry);
    }
    out[stat.name] = content;
  }
  // Closes without writing anything back. The entry names belong to the archive, so the map must
  // have copied them as keys before this.
  zip_discard(archive);
  return out;
}

// An archive of the test's own: entries (name, content), encrypted with the
// password when it is given.
void MakeArchive(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries,
                 const char* password) {
  int code = 0;
  // ZIP_TRUNCATE discards an earlier archive at the same path, which lets loops build one file
  // name again and again.
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_TRUE(archive);
  for (const auto& [name, content] : entries) {
    // The last argument 0 leaves the buffer with the caller, and libzip does not copy it. The
    // content is read in zip_close, so the entries must live until then; the loop binds references
    // to the caller's strings, not copies.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    // An ASSERT returns from this helper alone, which is why it returns void; the calling test
    // runs on with the failure recorded.
    ASSERT_GE(index, 0) << name;
    if (password) {
      ASSERT_EQ(zip_file_set_encryption(archive, index, ZIP_EM_TRAD_PKWARE, password), 0);
    }
  }
  // The archive reaches the disk here, so a test may read or import it after this call and not
  // before.
  ASSERT_EQ(zip_close(archive), 0);
}

// Every file below the folder, as paths relative to it.
std::set<std::string> FilesBelow(const fs::path& folder) {
  // The iterator yields folders as well as files, so even an empty work folder left behind breaks
  // the exact comparisons in the tests. Names inside a folder keep it as a prefix, as in "sub/x".
  std::set<std::string> out;
  // Lexical: a file the code under test removes meanwhile must not throw.
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    out.insert(entry.path().lexically_relative(folder).string());
  return out;
}

// Export and Import script the answer of one dialog, call the bridge method and wait for the
// message box that ends the job. The host records the calls that the tests then compare as text.
class MacroArchivesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tavro_test::UseTaskPool(4);
    win32test::ResetShell();
    tavro_test::UseProcessFolders();
    PathMgr::Instance()->CreateAppDirs();
    ASSERT_TRUE(Sql::Instance()->Open(""));
    window = cefbridge::MakeTopWindow(L"main");
    host = std::make_unique<FakeHost>(window);
    // The bridge gets a bare pointer while the fixture keeps ownership, so TearDown has to
    // withdraw it before the host member is destroyed.
    SetBridgeHost(host.get());
    fs::create_directories(outDir);
  }
  void TearDown() override {
    // A job's notice runs on the pool and reaches the host: it ends before the host goes.
    cefbridge::DrainTaskPool(4);
    SetBridgeHost(nullptr);
    DestroyWindow(window);
    Sql::Instance()->Close();
  }
  fs::path MacroDir() const { return root.Root() / "macro"; }
  void Record(const std::string& name, const std::string& bytes) { tavro_test::WriteFileBytes(MacroDir() / name, bytes); }
  std::string InMacro(const std::string& name) const { return tavro_test::ReadFileBytes(MacroDir() / name); }

  // Waits for the toast that ends a job; returns every call of the host.
  std::vector<std::string> WaitForNotice() {
    // Each poll takes a new copy of the calls, and the copy that holds the notice is returned. A
    // notice from an earlier job satisfies the wait at once, so the calls must be cleared before a
    // second job in the same test.
    std::vector<std::string> calls;
    const bool came = tavro_test::Eventually([&] {
      calls = host->Calls();
      return std::any_of(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("RunMessageBox", 0) == 0; });
    });
    if (!came) ADD_FAILURE() << "no notice";
    return calls;
  }
  // The ids are JSON text for an array, while the configuration travels as one string that the
  // export should store unchanged. The default has a non-ASCII value, so its encoding is exercised
  // too.
  std::vector<std::string> Export(const std::string& ids, const std::string& config = "{\"k\":\"值\"}") {
    // The dialog returns a folder, not a file; the export chooses the file name itself, and
    // OnlyArchive finds it afterwards. The answer must be queued before the call that opens the
    // dialog.
    win32test::ScriptDialogResult(WinPath(outDir));
    neb::CJsonObject data;
    data.Add("ucid", Json(ids));
    data.Add("config_info", config);
    neb::CJsonObject message;
    message.Add("type", "output-macro-record");
    message.Add("data", data);
    CefWebClient::OutputMacroRecord(message, message.ToString());
    return WaitForNotice();
  }
  std::vector<std::string> Import(const fs::path& archive, const std::string& windowId = "") {
    // Without this the toast of an export earlier in the test would end the wait before the import
    // had run.
    host->ClearCalls();
    win32test::ScriptDialogResult(WinPath(archive));
    // The window id is pasted in without escaping, so it must be plain text such as w1, which
    // gives "data":{"windowId":"w1"}.
    const std::string text = R"({"type":"input-macro-record","data":{"windowId":")" + windowId + "\"}}";
    CefWebClient::InputMacroRecord(Json(text), text);
    return WaitForNotice();
  }
  fs::path OnlyArchive() const {
    // Expects one export in a folder that started empty. Another count fails the test, and an
    // empty path is returned when nothing was found.
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(outDir)) found.push_back(entry.path());
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? fs::path() : found[0];
  }

  cefbridge::DataRoot root;
  tavro_test::TempDir out;
  // Must stay declared after the temporary folder, because members are initialised in order of
  // declaration and this one reads its path.
  fs::path outDir = out.path() / "exports";
  HWND window = nullptr;
  std::unique_ptr<FakeHost> host;
};

// The start of each recorded notice: the title "main" of the owner window, then the text, then the
// kind of box. A success reads "RunMessageBox main |导出成功！ toast".
const std::string kToast = "RunMessageBox main |";

// Alive until the test ends it.
TAVRO_CHILD_ROLE(macro_idle) {
  // Far longer than the test needs, yet finite, so a child that is never killed still ends by
  // itself.
  std::this_thread::sleep_for(std::chrono::minutes(5));
  return 0;
}
TAVRO_CHILD_ROLE(macro_quit) { return 0; }

// At start-up the work folders and partial downloads that processes now gone
// left in the macro folder go; a running process's partial file, and what
// is not named as theirs, stay.
TEST_F(MacroArchivesTest, LeftoversOfGoneProcessesGoAtStartUp) {
  tavro_test::LogCapture log;
  const pid_t running = tavro_test::StartChild("macro_idle");
  const pid_t gone = tavro_test::StartChild("macro_quit");
  ASSERT_GT(running, 0);
  // Waiting reaps the child. Until then its process id still exists, and its partial file could
  // count as one of a running process.
  ASSERT_EQ(tavro_test::WaitChild(gone), 0);
  const fs::path macro = winfs::ToFsPath(PathMgr::Instance()->GetMacroPath());
  fs::create_directories(macro);
  const std::string guid = "0123456789abcdef0123456789abcdef";
  const std::string partial = guid + ".rcd.";
  // Two shapes should go: "download-" with exactly 32 hex digits, and a 32-digit name with
  // ".rcd.", the id of a gone process, a dash, a number and ".part". The near misses stay: 31 or
  // 33 digits, a living process, no dash and number, or "record" in place of the digits.
  const struct {
    std::string name;
    bool folder;
    bool stays;
  } cases[] = {
      {"download-" + guid, true, false},
      {"download-" + guid.substr(1), true, true},
      {"download-" + guid + "0", true, true},
      {partial + std::to_string(gone) + "-1.part", false, false},
      {partial + std::to_string(running) + "-2.part", false, true},
      {partial + std::to_string(getpid()) + "-3.part", false, true},
      {partial + std::to_string(gone) + ".part", false, true},
      {"record.rcd." + std::to_string(gone) + "-1.part", false, true},
      {guid + ".rcd", false, true},
      {"rec1.macro", false, true},
  };
  for (const auto& c : cases) {
    if (c.folder) {
      // The nested file makes the folder non-empty, so a removal that is not recursive would fail
      // here.
      fs::create_directories(macro / c.name / "deep");
      tavro_test::WriteFileBytes(macro / c.name / "deep" / "rec1.macro", "half");
    } else {
      tavro_test::WriteFileBytes(macro / c.name, "part");
    }
  }
  // A work folder's name on a link: the link goes, what it names stays.
  const fs::path elsewhere = out.path() / "elsewhere";
  fs::create_directories(elsewhere);
  tavro_test::WriteFileBytes(elsewhere / "kept", "kept");
  // 32 times "f" is a valid work folder name, so the clean-up does take up the link. Following it
  // would delete the file "kept".
  fs::create_directory_symlink(elsewhere, macro / ("download-" + std::string(32, 'f')));

  RemoveMacroLeftovers();
  for (const auto& c : cases) EXPECT_EQ(fs::exists(macro / c.name), c.stays) << c.name;
  // symlink_status looks at the link itself. A plain exists would follow it, and a link left
  // behind with its target deleted would pass as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(macro / ("download-" + std::string(32, 'f')))));
  EXPECT_EQ(tavro_test::ReadFileBytes(elsewhere / "kept"), "kept");
  // One row of the table is a partial file of a gone process, hence one line.
  EXPECT_EQ(log.Count("LV_INFO] remove leftover partial file:"), 1);
  // Ends the idle child, which would otherwise sleep on after the test, and then reaps it.
  tavro_test::SignalChild(running, SIGKILL);
  tavro_test::WaitChild(running);
}

TEST_F(MacroArchivesTest, ExportedRecordsImportBackByteForByte) {
  // Three different seeds, so contents swapped between entries would show.
  const std::string aMacro = Binary(70000, 1), aVideo = Binary(300000, 2), bMacro = Binary(513, 3);
  Record("a.macro", aMacro);
  Record("a.wmv", aVideo);
  Record("b.macro", bMacro);  // no screen recording
  const std::string config = R"({"records":["a","b"],"name":"宏"})";
  // The empty id between the two real ones must be skipped without spoiling the export.
  const auto calls = Export(R"(["a","","b"])", config);
  EXPECT_EQ(calls.back(), kToast + "导出成功！ toast");
  const fs::path archive = OnlyArchive();
  EXPECT_EQ(archive.filename().string().rfind("宏录制_", 0), 0u) << archive;
  EXPECT_EQ(archive.extension(), ".rcd");
  // Starts false so that an archive which fails to open cannot pass as encrypted.
  bool encrypted = false;
  const auto entries = ReadArchive(archive, kPassword, &encrypted);
  EXPECT_TRUE(encrypted);
  EXPECT_EQ(entries, (std::map<std::string, std::string>{
                         {"a.macro", aMacro}, {"a.wmv", aVideo}, {"b.macro", bMacro}, {"config.mc", config}}));
  // No copy or configuration file stays behind.
  EXPECT_EQ(FilesBelow(MacroDir()), (std::set<std::string>{"a.macro", "a.wmv", "b.macro"}));

  // Empties the folder, so whatever is found there after the import can have come from the archive
  // alone.
  fs::remove_all(MacroDir());
  fs::create_directories(MacroDir());
  const auto imported = Import(archive, "w1");
  ASSERT_EQ(imported.size(), 2u);
  // The recorded call is a prefix with window id and number followed by the JSON answer, so the
  // answer starts at the first brace.
  const neb::CJsonObject answer = Json(imported[0].substr(imported[0].find('{')));
  EXPECT_EQ(imported[0].rfind("PostToWebWindow w1 11 ", 0), 0u) << imported[0];
  EXPECT_EQ(answer.GetString("type"), "response-input-macro-record");
  EXPECT_EQ(answer.GetSubObject("data").GetString("config_info"), config);
  EXPECT_EQ(imported[1], kToast + "导入成功！ toast");
  EXPECT_EQ(FilesBelow(MacroDir()), (std::set<std::string>{"a.macro", "a.wmv", "b.macro"}));
  EXPECT_EQ(InMacro("a.macro"), aMacro);
  EXPECT_EQ(InMacro("a.wmv"), aVideo);
  EXPECT_EQ(InMacro("b.macro"), bMacro);
}

TEST_F(MacroArchivesTest, ArchivesUseThePasswordSetting) {
  // The setting replaces the default in both directions: this export is written with it, and the
  // later import tries it on an archive made with the default.
  ASSERT_EQ(Sql::Instance()->Set("macro-record-password", "other-pw"), 0);
  Record("a.macro", "steps");
  tavro_test::LogCapture log;
  EXPECT_EQ(Export(R"(["a"])").back(), kToast + "导出成功！ toast");
  const fs::path archive = OnlyArchive();
  EXPECT_EQ(ReadArchive(archive, "other-pw", nullptr)["a.macro"], "steps");
  // ReadArchive gives "" for an entry that the password does not open, so this shows the default
  // is no longer accepted.
  EXPECT_EQ(ReadArchive(archive, kPassword, nullptr)["a.macro"], "");
  EXPECT_EQ(log.Count("other-pw"), 0);

  // An archive under the default password no longer imports.
  fs::remove(MacroDir() / "a.macro");
  MakeArchive(out.path() / "old.rcd", {{"a.macro", "steps"}, {"config.mc", "{}"}}, kPassword);
  EXPECT_EQ(Import(out.path() / "old.rcd").back(), kToast + "请导入正确的宏录制文件 toast");
  EXPECT_FALSE(fs::exists(MacroDir() / "a.macro"));
  ASSERT_EQ(Sql::Instance()->Set("macro-record-password", ""), 0);
}

TEST_F(MacroArchivesTest, CraftedNamesWriteNothingOutsideOrInsideTheMacroFolder) {
  // Where "../victim.macro" would land from the macro folder. The names below climb out with
  // either separator, are absolute, or carry a drive letter with and without a root;
  // "sub/../../victim.macro" goes down one level and up two, to this same place.
  const fs::path victim = root.Root() / "victim.macro";
  for (const std::string bad : {"../victim.macro", "..\\victim.macro", "/tmp/abs.macro", "\\abs.macro",
                                "C:\\abs.macro", "C:abs.macro", "sub/../../victim.macro", "a/..\\..\\victim.macro"}) {
    SCOPED_TRACE(bad);
    fs::remove_all(MacroDir());
    fs::create_directories(MacroDir());
    const fs::path archive = out.path() / "crafted.rcd";
    // The good record stands before the crafted one, and the folder must still end up empty. One
    // bad name therefore refuses the whole archive, and no entry may be put in place before the
    // names have been checked.
    MakeArchive(archive, {{"ok.macro", "fine"}, {bad, "evil"}, {"config.mc", "{}"}}, kPassword);
    tavro_test::LogCapture log;
    const auto calls = Import(archive);
    // The notice is the sole call: a refused archive sends no answer to the page.
    EXPECT_EQ(calls, (std::vector<std::string>{kToast + "请导入正确的宏录制文件 toast"}));
    EXPECT_TRUE(FilesBelow(MacroDir()).empty());
    EXPECT_FALSE(fs::exists(victim));
    EXPECT_FALSE(fs::exists("/tmp/abs.macro"));
    EXPECT_GT(log.Count("would be written outside the macro folder"), 0);
  }
  EXPECT_EQ(FilesBelow(root.Root()).count("victim.macro"), 0u);
}

// The user chose the archive: its records replace those of the same names.
TEST_F(MacroArchivesTest, ImportReplacesRecordsOfTheSameNames) {
  // Covers a record with new content, one with equal content and one not yet in the folder;
  // keep.macro is not in the archive and must survive.
  MakeArchive(out.path() / "r.rcd", {{"a.macro", "new"}, {"b.macro", "same"}, {"c.wmv", "video"}, {"config.mc", "cfg"}},
              kPassword);
  Record("a.macro", "old");
  Record("b.macro", "same");
  Record("keep.macro", "untouched");
  const auto calls = Import(out.path() / "r.rcd");
  ASSERT_EQ(calls.size(), 2u);
  // The two spaces are the place of the empty window id, which an import still passes on through
  // PostToWebWindow.
  EXPECT_EQ(calls[0].rfind("PostToWebWindow  11 ", 0), 0u) << calls[0];
  EXPECT_NE(calls[0].find("\"config_info\":\"cfg\""), std::string::npos) << calls[0];
  EXPECT_EQ(calls[1], kToast + "导入成功！ toast");
  EXPECT_EQ(InMacro("a.macro"), "new");
  EXPECT_EQ(InMacro("b.macro"), "same");
  EXPECT_EQ(InMacro("c.wmv"), "video");
  EXPECT_EQ(InMacro("keep.macro"), "untouched");
  EXPECT_EQ(FilesBelow(MacroDir()), (std::set<std::string>{"a.macro", "b.macro", "c.wmv", "keep.macro"}));
}

TEST_F(MacroArchivesTest, ImportWithoutConfigurationOrWithAnotherPasswordIsNotAnImport) {
  struct Case {
    const char* password;
    bool withConfig;
    std::set<std::string> left;
    std::string notice;
    std::string logLine;  // an error line about the configuration file, with its path
  };
  // A missing configuration still leaves the unpacked a.macro in the folder, while a wrong
  // password leaves nothing. A null password builds a plain archive.
  const std::vector<Case> cases = {
      {kPassword, false, {"a.macro"}, "请导入正确的宏录制文件", "in put macro record err, config path not exist, path:"},
      {"wrong", true, {}, "请导入正确的宏录制文件", ""},
      {nullptr, true, {}, "请导入正确的宏录制文件",  // not encrypted: read as it is
       "in put macro record err, the config content is null, path:"},
  };
  for (const Case& c : cases) {
    fs::remove_all(MacroDir());
    fs::create_directories(MacroDir());
    std::vector<std::pair<std::string, std::string>> entries = {{"a.macro", "steps"}};
    // An encrypted empty entry is checked by one byte of the password alone,
    // which another password passes once in 256; a non-empty one also by its CRC.
    if (c.withConfig) entries.push_back({"config.mc", c.password ? "cfg" : ""});
    MakeArchive(out.path() / "c.rcd", entries, c.password);
    tavro_test::LogCapture log;
    const auto calls = Import(out.path() / "c.rcd");
    SCOPED_TRACE(c.password ? c.password : "none");
    if (!c.logLine.empty()) {
      // The line names the configuration file the import looked for, in the
      // import's own folder below the macro folder, not the archive.
      const std::string macroDir = WideToUtf8(WinPath(MacroDir())) + "\\";
      std::vector<std::string> paths;
      for (const std::string& line : log.Lines())
        if (const size_t at = line.find(c.logLine); at != std::string::npos) {
          // Cuts the line break off the path. For "x\r\n" the last other character is at 0, so one
          // character is kept; a rest of line breaks alone gives npos + 1, which is 0, and so an
          // empty string.
          const std::string rest = line.substr(at + c.logLine.size());
          paths.push_back(rest.substr(0, rest.find_last_not_of("\r\n") + 1));
        }
      // Guards the paths[0] below, and also catches an error that is logged twice.
      ASSERT_EQ(paths.size(), 1u);
      EXPECT_EQ(paths[0].rfind(macroDir + "import-", 0), 0u) << paths[0];
      EXPECT_EQ(paths[0].substr(paths[0].size() - std::string("\\config.mc").size()), "\\config.mc") << paths[0];
    }
    if (c.password == nullptr) {
      // A plain archive reads without a password; its empty configuration is said.
      EXPECT_EQ(calls, (std::vector<std::string>{kToast + "读取配置信息为空！ toast"}));
      EXPECT_EQ(FilesBelow(MacroDir()), (std::set<std::string>{"a.macro"}));
      continue;
    }
    EXPECT_EQ(calls, (std::vector<std::string>{kToast + c.notice + " toast"}));
    EXPECT_EQ(FilesBelow(MacroDir()), c.left);
  }
  // Not a zip archive at all.
  tavro_test::WriteFileBytes(out.path() / "text.rcd", "not a zip");
  EXPECT_EQ(Import(out.path() / "text.rcd"), (std::vector<std::string>{kToast + "请导入正确的宏录制文件 toast"}));
}

TEST_F(MacroArchivesTest, ExportPacksFreshCopiesAndLeavesAStaleBakAlone) {
  Record("a.macro", "current");
  Record("a.macro.bak", "stale copy of an earlier run");
  EXPECT_EQ(Export(R"(["a"])").back(), kToast + "导出成功！ toast");
  // "current" shows that the copy is made anew for each run; packing the existing .bak would give
  // the stale text.
  EXPECT_EQ(ReadArchive(OnlyArchive(), kPassword, nullptr)["a.macro"], "current");
  EXPECT_EQ(InMacro("a.macro.bak"), "stale copy of an earlier run");
  EXPECT_EQ(FilesBelow(MacroDir()), (std::set<std::string>{"a.macro", "a.macro.bak"}));
}

TEST_F(MacroArchivesTest, ExportOfNoUsableRecordSaysSoAndOpensNoDialog) {
  Record("a.macro", "x");
  // This file really exists where "../outside" points, so the ids are refused for their form and
  // not because nothing is found.
  tavro_test::WriteFileBytes(root.Root() / "outside.macro", "not a record");
  for (const char* ids : {R"(["missing"])", R"(["../outside"])", R"(["..\\outside"])"}) {
    SCOPED_TRACE(ids);
    host->ClearCalls();
    // Forgets the dialogs of the previous round, so the check at the end of the loop speaks for
    // this one.
    win32test::ResetShell();
    const std::string text = std::string(R"({"data":{"ucid":)") + ids + R"(,"config_info":"c"}})";
    CefWebClient::OutputMacroRecord(Json(text), text);
    EXPECT_EQ(WaitForNotice(), (std::vector<std::string>{kToast + "请选择需要导出的宏录制记录！ toast"}));
    // The records are sorted out before the user is asked for a folder, so a request with nothing
    // to export never opens the dialog.
    EXPECT_TRUE(win32test::DialogsShown().empty());
  }
}

TEST_F(MacroArchivesTest, ExportReportsFailureWhenTheArchiveCannotBeWritten) {
  Record("a.macro", "x");
  // The folder the dialog names does not exist: the archive opens but cannot be written.
  win32test::ScriptDialogResult(WinPath(out.path() / "gone" / "deeper"));
  const std::string text = R"({"data":{"ucid":["a"],"config_info":"c"}})";
  tavro_test::LogCapture log;
  CefWebClient::OutputMacroRecord(Json(text), text);
  EXPECT_EQ(WaitForNotice(), (std::vector<std::string>{kToast + "创建导出文件失败！ toast"}));
  EXPECT_EQ(log.Count("out put macro record succ"), 0);
  // The export must not create the missing target folder as a way round the failure.
  EXPECT_FALSE(fs::exists(out.path() / "gone"));
  EXPECT_EQ(FilesBelow(MacroDir()), (std::set<std::string>{"a.macro"}));

  // A cancelled folder dialog leaves no configuration file either.
  host->ClearCalls();
  win32test::ScriptDialogCancel();
  CefWebClient::OutputMacroRecord(Json(text), text);
  EXPECT_EQ(FilesBelow(MacroDir()), (std::set<std::string>{"a.macro"}));
}

TEST_F(MacroArchivesTest, ExportsAndImportsAtOnceKeepTheirOwnWorkFiles) {
  Record("a.macro", "steps of a");
  // Sized once, because the threads hold references to the elements and growing the vector would
  // leave them dangling. The jobs share the record a.macro, but each has its own configuration
  // file and target.
  std::vector<MacroExportJob> jobs(4);
  for (size_t i = 0; i < jobs.size(); ++i) {
    jobs[i].configPath = WinPath(MacroDir() / ("config-" + std::to_string(i) + ".mc"));
    tavro_test::WriteFileBytes(MacroDir() / ("config-" + std::to_string(i) + ".mc"), "config " + std::to_string(i));
    jobs[i].files = {WinPath(MacroDir() / "a.macro")};
    jobs[i].target = WinPath(outDir / ("e" + std::to_string(i) + ".rcd"));
    jobs[i].owner = window;
  }
  std::vector<std::thread> threads;
  std::atomic<int> succeeded{0};
  // Runs the jobs on threads of their own instead of the pool, so that the four can overlap. Each
  // must make its working copy of a.macro under a name no other job uses.
  for (auto& job : jobs) threads.emplace_back([&job, &succeeded] { succeeded += job.Run() ? 1 : 0; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(succeeded, 4);
  for (size_t i = 0; i < jobs.size(); ++i) {
    auto entries = ReadArchive(outDir / ("e" + std::to_string(i) + ".rcd"), kPassword, nullptr);
    // Whatever the file is called on disk, the archive holds it as "config.mc": config-2.mc
    // becomes that entry with the text "config 2".
    EXPECT_EQ(entries["config.mc"], "config " + std::to_string(i));
    EXPECT_EQ(entries["a.macro"], "steps of a");
  }
  // Run also deletes the configuration file it was given, so the record alone is left.
  EXPECT_EQ(FilesBelow(MacroDir()), (std::set<std::string>{"a.macro"}));

  // Two imports at once each answer their own configuration.
  fs::remove(MacroDir() / "a.macro");
  std::vector<MacroImportJob> imports(2);
  for (size_t i = 0; i < imports.size(); ++i) {
    imports[i].archivePath = jobs[i].target;
    imports[i].windowId = "w" + std::to_string(i);
  }
  host->ClearCalls();
  threads.clear();
  for (auto& job : imports) threads.emplace_back([&job, &succeeded] { succeeded += job.Run() ? 1 : 0; });
  for (auto& t : threads) t.join();
  // The counter runs on from the exports: 4 and 2 make 6.
  EXPECT_EQ(succeeded, 6);
  std::set<std::string> answers;
  // The two answers may arrive in either order, so they go into a set and are looked up by their
  // full text. Window w0 must get "config 0" and w1 "config 1"; a shared unpack folder could swap
  // them.
  for (const std::string& call : host->Calls())
    if (call.rfind("PostToWebWindow", 0) == 0) answers.insert(call);
  EXPECT_EQ(answers.size(), 2u);
  for (size_t i = 0; i < imports.size(); ++i)
    EXPECT_EQ(answers.count("PostToWebWindow w" + std::to_string(i) +
                            R"( 11 {"type":"response-input-macro-record","data":{"config_info":"config )" +
                            std::to_string(i) + "\"}}"),
              1u);
  EXPECT_EQ(FilesBelow(MacroDir()), (std::set<std::string>{"a.macro"}));
  EXPECT_EQ(InMacro("a.macro"), "steps of a");
}

TEST_F(MacroArchivesTest, DownloadedRecordsAreUnpackedSafelyAndAnswered) {
  tavro_test::LogCapture log;
  MakeArchive(out.path() / "d1.rcd", {{"d1.macro", Binary(5000, 7)}}, kPassword);
  MakeArchive(out.path() / "other.rcd", {{"other.macro", "x"}}, kPassword);
  MakeArchive(out.path() / "evil.rcd", {{"d4.macro", "x"}, {"../escape.macro", "evil"}}, kPassword);
  tavro_test::LoopbackServer server;
  std::atomic<int> requests{0};
  for (const char* name : {"d1.rcd", "other.rcd", "evil.rcd"}) {
    // The handler keeps its own copy of the bytes, since it runs on a server thread after this
    // loop variable is gone. The counter is atomic for the same reason.
    const std::string bytes = tavro_test::ReadFileBytes(out.path() / name);
    server.server().Get(std::string("/") + name, [bytes, &requests](const httplib::Request& req, httplib::Response& res) {
      // httplib answers HEAD through the same handler, so the method is checked to count real
      // downloads alone.
      if (req.method == "GET") ++requests;
      res.set_content(bytes, "application/octet-stream");
    });
  }
  ASSERT_TRUE(server.Start());
  Record("have.macro", "kept");

  // Parsing "[]" makes the object an array, so that Add with one argument appends to it.
  neb::CJsonObject records("[]");
  auto add = [&](const std::string& ucid, const std::string& path) {
    neb::CJsonObject record;
    record.Add("ucid", ucid);
    record.Add("url", path.empty() ? "" : server.Url(path));
    records.Add(record);
  };
  // One good record, then in turn: an address the server does not know, an archive without the
  // record asked for, an archive with an escaping name, a record already in place, an id that
  // leaves the folder, and an empty address.
  add("d1", "/d1.rcd");
  add("d2", "/missing.rcd");
  add("d3", "/other.rcd");
  add("d4", "/evil.rcd");
  add("have", "/d1.rcd");
  add("../x", "/d1.rcd");
  add("no-url", "");
  for (const std::string windowId : {"", "w5"}) {
    SCOPED_TRACE(windowId);
    // Removed so that the second round has to download d1 again; a record that is in place is not
    // fetched.
    fs::remove(MacroDir() / "d1.macro");
    Record("other.macro", "old");  // replaced by the archive of d3
    host->ClearCalls();
    neb::CJsonObject data;
    data.Add("windowId", windowId);
    data.Add("record", records);
    neb::CJsonObject message;
    message.Add("type", "download-macro-record");
    message.Add("data", data);
    CefWebClient().DownloadMacroRecord(message, message.ToString());
    // Downloads end without a toast, so the test waits for the pool to empty instead of calling
    // WaitForNotice.
    cefbridge::DrainTaskPool(4);
    std::map<std::string, bool> answers;
    // Without a window id the answer goes out through PostToWeb; with one it is addressed to that
    // window.
    const std::string prefix = windowId.empty() ? "PostToWeb 11 " : "PostToWebWindow w5 11 ";
    for (const std::string& call : host->Calls()) {
      ASSERT_EQ(call.rfind(prefix, 0), 0u) << call;
      const neb::CJsonObject answer = Json(call.substr(prefix.size()));
      EXPECT_EQ(answer.GetString("type"), "response-download-macro-record");
      const neb::CJsonObject data = answer.GetSubObject("data");
      // The two defaults differ, so the results agree when the member is really there as a
      // boolean; a missing one would give false and true.
      EXPECT_EQ(data.GetBool("downloadFlag", false), data.GetBool("downloadFlag", true)) << call;  // a boolean member
      answers[data.GetString("ucid")] = data.GetBool("downloadFlag", false);
    }
    // Seven records give six answers: the one without an address gets none, not even a failure.
    EXPECT_EQ(answers, (std::map<std::string, bool>{
                           {"d1", true}, {"d2", false}, {"d3", false}, {"d4", false}, {"have", true}, {"../x", false}}));
    EXPECT_EQ(InMacro("d1.macro"), Binary(5000, 7));
    EXPECT_EQ(InMacro("have.macro"), "kept");
    // The archive of d3 unpacks its record although d3 itself is answered with false, because
    // d3.macro was not in it.
    EXPECT_EQ(InMacro("other.macro"), "x");
    EXPECT_FALSE(fs::exists(root.Root() / "escape.macro"));
    // The harmless entry beside the escaping one is not kept either; the archive is refused as a
    // whole, as on import.
    EXPECT_FALSE(fs::exists(MacroDir() / "d4.macro"));
    // A downloaded archive may remain under its own name, 32 characters and ".rcd", which makes
    // 36. Work folders and partial files may not.
    for (const std::string& name : FilesBelow(MacroDir()))
      EXPECT_TRUE(name == "d1.macro" || name == "have.macro" || name == "other.macro" ||
                  (name.size() == 36 && name.ends_with(".rcd")))
          << name;
  }
  EXPECT_EQ(requests, 6);  // d1, d3 and d4 fetched twice; never for a record in place or a refused id
  EXPECT_GE(log.Count(R"(macro record download complete, ucid:d1,url:)"), 2);
  EXPECT_GE(log.Count(R"(,msg:{"type":"response-download-macro-record","data":{"ucid":"d1","downloadFlag":true}})"), 2);
}

// The upload runs against the loopback service and object storage.
class MacroUploadTest : public tavro_test::UploadTest {
 protected:
  void SetUp() override {
    UploadTest::SetUp();
    tavro_test::UseTaskPool(4);
    ASSERT_EQ(Sql::Instance()->Set("login-useruid", "uid-7"), 0);
    // The token carries a marker word that the test searches the log for at the end.
    ASSERT_EQ(Sql::Instance()->Set("login-usertoken", "tok-SECRET-7"), 0);
  }
  void TearDown() override {
    // The pool is emptied first, while what the base fixture has set up still stands for jobs that
    // are running.
    cefbridge::DrainTaskPool(4);
    UploadTest::TearDown();
  }
  fs::path MacroDir() const { return fs::path(winfs::ToFsPath(PathMgr::Instance()->GetMacroPath())); }
};

TEST_F(MacroUploadTest, EachRecordIsPackedAndUploadedWithoutHoldingAPoolThread) {
  const std::string steps = Binary(9000, 5);
  tavro_test::WriteFileBytes(MacroDir() / "u1.macro", steps);
  neb::CJsonObject records("[]");
  // One record that exists, one that does not, and one whose id points out of the macro folder;
  // the last two must cause no upload.
  for (const char* ucid : {"u1", "missing", "../u1"}) {
    neb::CJsonObject record;
    record.Add("ucid", ucid);
    record.Add("recordName", "连招");
    record.Add("loopCount", 3);
    records.Add(record);
  }
  neb::CJsonObject data;
  data.Add("windowId", "w9");
  data.Add("record", records);
  neb::CJsonObject message;
  message.Add("type", "upload-macro-record");
  message.Add("data", data);
  // The client is a temporary that dies at the end of this statement while the upload goes on, so
  // the job must not depend on it.
  CefWebClient().UploadMacroRecord(message, message.ToString());
  // The job returns once the upload started; the pool is free meanwhile.
  tavro_test::Eventually([&] { return !page.Of("upload-macro-record-complete").empty(); });
  const auto completions = page.Of("upload-macro-record-complete");
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].windowId, "w9");
  EXPECT_EQ(completions[0].message.GetSubObject("data").GetString("ucid"), "u1");
  const auto objects = peers.storage.objects();
  ASSERT_EQ(objects.size(), 1u);
  // Written into the macro folder itself, so it has to be removed again before that folder's
  // content is compared.
  const fs::path stored = MacroDir() / "stored.zip";
  tavro_test::WriteFileBytes(stored, objects.begin()->second);
  // An uploaded archive holds the record alone, without the "config.mc" entry an export has.
  EXPECT_EQ(ReadArchive(stored, kPassword, nullptr), (std::map<std::string, std::string>{{"u1.macro", steps}}));
  fs::remove(stored);
  const tavro_test::ServiceRequest save = peers.Requests(tavro_test::kMacroSavePath).back();
  neb::CJsonObject body;
  ASSERT_TRUE(body.Parse(save.body));
  EXPECT_EQ(body.GetString("recordName"), "连招");
  EXPECT_EQ(body.GetInt("loopCount", 0), 3);
  // The temporary archive goes with the upload.
  tavro_test::Eventually([&] { return FilesBelow(MacroDir()).size() <= 1; });
  EXPECT_EQ(FilesBelow(MacroDir()), (std::set<std::string>{"u1.macro"}));
  EXPECT_EQ(log.Count("macro path is null,ucid:missing"), 1);
  EXPECT_EQ(log.Count("SECRET"), 0);
}

TEST(MacroArchiveName, IsTheLocalTimeInFourteenDigits) {
  SYSTEMTIME t{};
  // The one-digit month shows the padding: 1 becomes 01, and the parts join to 2024 01 31 23 59 59
  // without separators.
  t.wYear = 2024;
  t.wMonth = 1;
  t.wDay = 31;
  t.wHour = 23;
  t.wMinute = 59;
  t.wSecond = 59;
  EXPECT_EQ(MacroExportArchiveName(t), L"宏录制_20240131235959.rcd");
}

}  // namespace
