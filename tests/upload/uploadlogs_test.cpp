// Log shipping against the loopback upload peers (credential service and
// object storage): the archive that arrives is opened with libzip.
#include "upload/uploadlogs.h"

#include <gtest/gtest.h>
#include <qv_core.h>
#include <win32/fspath.h>
#include <windows.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/commonfun/StrConvert.h"
#include "common/json/CJsonObject.h"
#include "common/path_mgr/PathMgr.h"
#include "support/Eventually.h"
#include "support/Files.h"
#include "support/TempDir.h"
#include "upload/UploadPeers.h"

namespace {
namespace fs = std::filesystem;
using tavro_test::ReadFileBytes;
using tavro_test::WriteFileBytes;

// Entry names and contents of a zip archive held in memory.
std::vector<std::pair<std::string, std::string>> ZipEntries(const std::string& bytes) {
  std::vector<std::pair<std::string, std::string>> out;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  if (!archive) {
    ADD_FAILURE() << "not a zip archive: " << zip_error_strerror(&error);
    if (source) zip_source_free(source);
    zip_error_fini(&error);
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    zip_stat_index(archive, index, 0, &stat);
    std::string content(stat.size, '\0');
    zip_file_t* entry = zip_fopen_index(archive, index, 0);
    EXPECT_EQ(zip_fread(entry, content.data(), stat.size), static_cast<zip_int64_t>(stat.size));
    zip_fclose(entry);
    out.emplace_back(zip_get_name(archive, index, 0), content);
  }
  zip_discard(archive);
  zip_error_fini(&error);
  return out;
}

// Each test ends with the job's thread joined (the fixture's StopAndJoinUploadWork).
class UploadLogsTest : public tavro_test::UploadTest {
 protected:
  void SetUp() override {
    UploadTest::SetUp();
    for (const std::string& name : LogFolderNames()) fs::remove(logDir / name);
  }

  // The "data" of every "upload-log" message, in order.
  std::vector<neb::CJsonObject> States() { return page.Data("upload-log"); }
  // Waits for the job's "complete" message and returns it.
  neb::CJsonObject WaitForComplete() {
    neb::CJsonObject complete;
    const bool came = tavro_test::Eventually([&] {
      for (const auto& data : States()) {
        if (data.GetString("state") == "complete") {
          complete = data;
          return true;
        }
      }
      return false;
    });
    if (!came) ADD_FAILURE() << "no complete message";
    return complete;
  }

  static std::string Today() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char text[32];
    snprintf(text, sizeof text, "%04d-%02d-%02d", now.wYear, now.wMonth, now.wDay);
    return text;
  }
  // The core library, given the log folder, writes its log of the day there;
  // the name it should have.
  static std::string StartCore() {
    qv_core_init(WideToAnsi(PathMgr::Instance()->GetLogPath()).c_str());
    return "qv-sdk-core_" + Today() + ".log";
  }
  // A crash report left for shipping: both files and the ini entries.
  void LeaveCrashReport() {
    WriteFileBytes(crashDir.path() / "crash.txt", "crash report text");
    WriteFileBytes(crashDir.path() / "crash.dmp", std::string(5000, '\x7f'));
    for (const auto& [key, name] : {std::pair{L"log_path", "crash.txt"}, {L"dump_path", "crash.dmp"}})
      WritePrivateProfileStringW(L"need_upload_dump", key, (crashDir.winPath() + Utf8ToWide(name)).c_str(),
                                 IniPath().c_str());
  }
  std::wstring IniPath() { return PathMgr::Instance()->GetLogPath() + L"uploaddump.ini"; }
  std::wstring IniValue(const wchar_t* key) {
    wchar_t value[260] = {};
    GetPrivateProfileStringW(L"need_upload_dump", key, L"", value, 260, IniPath().c_str());
    return value;
  }
  // The objects stored under the user's log prefix.
  std::map<std::string, std::string> Shipped(const std::string& user) {
    std::map<std::string, std::string> out;
    for (const auto& [key, bytes] : peers.storage.objects())
      if (key.rfind("pc-client-log/" + user + "/", 0) == 0) out[key] = bytes;
    return out;
  }
  // What the log folder holds besides the settings store, which lives there.
  std::vector<std::string> LogFolderNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(logDir))
      if (entry.path().filename().string().rfind("config.db", 0) != 0)
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  tavro_test::TempDir crashDir;
  fs::path logDir = winfs::ToFsPath(PathMgr::Instance()->GetLogPath());
};

TEST_F(UploadLogsTest, ShipsTheCoreLogTheProgramLogsAndTheCrashReport) {
  const std::string core = StartCore();
  const std::string live = "info_20261214(101010).log";
  const std::map<std::string, std::string> files = {
      {live, "live program log"},
      {"info_20261213(235959)xlog", "any character before log"},
      {live + ".bak", "stale copy of an earlier job"},
      {"info_2026121(101010).log", "too few digits"},
      {"other.txt", "not a log"},
  };
  for (const auto& [name, content] : files) WriteFileBytes(logDir / name, content);
  LeaveCrashReport();
  // The logger holds its file open for writing while the job copies it.
  HANDLE writer =
      CreateFileW((PathMgr::Instance()->GetLogPath() + Utf8ToWide(live)).c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);

  uploadLogs::GetInstance()->StartUploadLogs("alice");
  const neb::CJsonObject complete = WaitForComplete();
  CloseHandle(writer);

  EXPECT_TRUE(complete.GetBool("success", false));
  const auto states = States();
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(states.front().GetString("state"), "ready");
  std::vector<int> percents;
  for (size_t i = 1; i + 1 < states.size(); ++i) {
    EXPECT_EQ(states[i].GetString("state"), "uploading");
    percents.push_back(states[i].GetInt("progress", -1));
  }
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));

  const auto shipped = Shipped("alice");
  ASSERT_EQ(shipped.size(), 1u);
  const std::string key = shipped.begin()->first;
  EXPECT_EQ(key.size(), std::string("pc-client-log/alice/log_2026-12-14-10-10-10.zip").size()) << key;
  const auto entries = ZipEntries(shipped.begin()->second);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].first, core);
  const std::vector<std::string> programLogs{entries[1].first, entries[2].first};
  EXPECT_TRUE(std::is_permutation(programLogs.begin(), programLogs.end(),
                                  std::vector<std::string>{live, "info_20261213(235959)xlog"}.begin()));
  EXPECT_EQ(entries[3].first, "crash.txt");
  EXPECT_EQ(entries[4].first, "crash.dmp");
  for (const auto& [name, content] : entries) {
    const fs::path source = name.rfind("crash.", 0) == 0 ? crashDir.path() / name : logDir / name;
    EXPECT_TRUE(content == ReadFileBytes(source)) << name;  // the stale copy is not what went
  }

  // The archive and this job's copies are gone; the stale copy, the crash
  // files and the other logs stay; the shipped entries are removed.
  std::vector<std::string> expected{core, "uploaddump.ini"};
  for (const auto& [name, content] : files) expected.push_back(name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(LogFolderNames(), expected);
  EXPECT_TRUE(fs::exists(crashDir.path() / "crash.dmp"));
  EXPECT_EQ(IniValue(L"log_path"), L"");
  EXPECT_EQ(IniValue(L"dump_path"), L"");
  for (const char* secret : {tavro_test::kAk, tavro_test::kSk, tavro_test::kToken}) EXPECT_EQ(log.Count(secret), 0);
}

// A job that ships nothing keeps the crash-report entries for the next one,
// and "complete" says it failed.
TEST_F(UploadLogsTest, FailedJobKeepsTheCrashReportEntries) {
  struct Case {
    const char* name;
    int credentialCode;
    bool crashReport;
    bool success;
  } cases[] = {
      {"nothing to ship", 0, false, false},
      {"no credential", 1, true, false},
      {"shipped", 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peers.credentialCode = c.credentialCode;
    page.Clear();
    if (c.crashReport) LeaveCrashReport();
    uploadLogs::GetInstance()->StartUploadLogs("bob");
    EXPECT_EQ(WaitForComplete().GetBool("success", !c.success), c.success);
    EXPECT_EQ(Shipped("bob").size(), c.success ? 1u : 0u);
    const std::wstring kept = c.crashReport && !c.success ? crashDir.winPath() + L"crash.txt" : L"";
    EXPECT_EQ(IniValue(L"log_path"), kept);
    EXPECT_EQ(IniValue(L"dump_path").empty(), kept.empty());
    const auto names = LogFolderNames();
    EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const std::string& n) { return n.ends_with(".zip"); }));
    EXPECT_FALSE(tavro_test::IsOpenInProcess(crashDir.path() / "crash.dmp"));
  }
}

TEST_F(UploadLogsTest, RefusesUnplainUserNamesAndASecondJobWhileBusy) {
  struct Case {
    std::string user;
    const char* logLine;
  } cases[] = {
      {"", "upload logs err: user name is null"}, {"a/b", "user name is no plain name"},
      {"a\\b", "user name is no plain name"},     {"..", "user name is no plain name"},
      {"bell\x07", "user name is no plain name"}, {std::string(214, 'u'), "user name is no plain name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    const int before = log.Count(c.logLine);
    uploadLogs::GetInstance()->StartUploadLogs(c.user);
    EXPECT_EQ(log.Count(c.logLine), before + 1);
  }
  EXPECT_TRUE(States().empty());

  // The job waits for its credential; a second request changes nothing, not
  // even the user name the running job puts under.
  StartCore();
  peers.HoldCredential(true);
  uploadLogs::GetInstance()->StartUploadLogs(std::string(213, 'u'));
  ASSERT_TRUE(peers.WaitForCredentialRequests(1));
  uploadLogs::GetInstance()->StartUploadLogs("carol");
  EXPECT_EQ(log.Count("has uploading logs..."), 1);
  peers.HoldCredential(false);
  EXPECT_TRUE(WaitForComplete().GetBool("success", false));
  EXPECT_EQ(Shipped(std::string(213, 'u')).size(), 1u);
  EXPECT_TRUE(Shipped("carol").empty());
}

// The job has read the crash-report entries when it asks for the credential;
// a crash written meanwhile must still be offered to the next job.
TEST_F(UploadLogsTest, ANewerCrashReportWrittenDuringTheJobStays) {
  LeaveCrashReport();
  peers.HoldCredential(true);
  uploadLogs::GetInstance()->StartUploadLogs("dave");
  ASSERT_TRUE(peers.WaitForCredentialRequests(1));
  const std::wstring newer = crashDir.winPath() + L"crash2.txt";
  WritePrivateProfileStringW(L"need_upload_dump", L"log_path", newer.c_str(), IniPath().c_str());
  peers.HoldCredential(false);
  EXPECT_TRUE(WaitForComplete().GetBool("success", false));
  EXPECT_EQ(IniValue(L"log_path"), newer);
  EXPECT_EQ(IniValue(L"dump_path"), L"");
}

// With the main window gone the put breaks off, nothing is stored and no
// message goes out.
TEST_F(UploadLogsTest, GoneMainWindowEndsThePut) {
  StartCore();
  peers.HoldCredential(true);
  uploadLogs::GetInstance()->StartUploadLogs("erin");
  ASSERT_TRUE(peers.WaitForCredentialRequests(1));
  SetUploadPage(nullptr);
  peers.HoldCredential(false);
  tavro_test::Eventually([&] { return log.Count("put object failed(Interrupted)") != 0; });
  EXPECT_EQ(log.Count("put object failed(Interrupted)"), 1);
  EXPECT_TRUE(Shipped("erin").empty());
  ASSERT_EQ(States().size(), 1u);
  EXPECT_EQ(States()[0].GetString("state"), "ready");
}

}  // namespace
