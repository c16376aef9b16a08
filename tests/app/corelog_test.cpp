// The core library's log of the day: the simulated core writes it into the
// log folder it is given, and the two readers of that name, the crash-report
// set-up and log shipping, find the file it wrote.
#include <core/test/core_test.h>
#include <gtest/gtest.h>
#include <qv_core.h>
#include <win32/fspath.h>
#include <windows.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Main.h"
#include "common/commonfun/StrConvert.h"
#include "common/path_mgr/PathMgr.h"
#include "crashreport/CrashReport.h"
#include "support/Eventually.h"
#include "support/Files.h"
#include "support/LogCapture.h"
#include "upload/UploadPeers.h"
#include "upload/uploadlogs.h"

namespace {
namespace fs = std::filesystem;

// The "data" of the log job's "complete" message once it came.
bool WaitForComplete(tavro_test::RecordingPage& page, neb::CJsonObject* data) {
  return tavro_test::Eventually([&] {
    for (const auto& posted : page.Of("upload-log")) {
      neb::CJsonObject d = neb::CJsonObject(posted.message).GetSubObject("data");
      if (d.GetString("state") == "complete") {
        *data = d;
        return true;
      }
    }
    return false;
  });
}

// The bytes of one entry of a zip archive held in memory; false when the
// archive does not open or has no such entry.
bool ZipEntry(const std::string& archiveBytes, const std::string& name, std::string* content) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archiveBytes.data(), archiveBytes.size(), 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  zip_error_fini(&error);
  if (!archive) {
    if (source) zip_source_free(source);
    return false;
  }
  zip_stat_t stat;
  zip_file_t* entry = zip_stat(archive, name.c_str(), 0, &stat) == 0 ? zip_fopen(archive, name.c_str(), 0) : nullptr;
  if (entry) {
    content->assign(stat.size, '\0');
    if (zip_fread(entry, content->data(), stat.size) != static_cast<zip_int64_t>(stat.size)) content->clear();
    zip_fclose(entry);
  }
  zip_discard(archive);
  return entry != nullptr;
}

using CoreLogTest = tavro_test::UploadTest;

TEST_F(CoreLogTest, TheCoresLogOfTheDayIsRegisteredForCrashReportsAndShippedWithTheLogs) {
  // As the main window's set-up hands the core its folder.
  const std::wstring logPath = PathMgr::Instance()->GetLogPath();
  coretest::Reset();
  ASSERT_EQ(qv_core_init(WideToAnsi(logPath).c_str()), 0);

  InitCrashReport();
  std::vector<std::wstring> coreLogs;
  for (const std::wstring& file : CrashReportFiles())
    if (file.rfind(logPath + L"qv-sdk-core_", 0) == 0) coreLogs.push_back(file);
  ASSERT_EQ(coreLogs.size(), 1u);
  const fs::path coreLog = winfs::ToFsPath(coreLogs[0]);
  ASSERT_TRUE(fs::is_regular_file(coreLog)) << coreLog;
  const std::string written = tavro_test::ReadFileBytes(coreLog);
  EXPECT_NE(written.find("core init"), std::string::npos);

  uploadLogs::GetInstance()->StartUploadLogs("alice");
  neb::CJsonObject complete;
  ASSERT_TRUE(WaitForComplete(page, &complete));
  EXPECT_TRUE(complete.GetBool("success", false));
  std::vector<std::string> archives;
  for (const auto& [key, bytes] : peers.storage.objects())
    if (key.rfind("pc-client-log/alice/", 0) == 0) archives.push_back(bytes);
  ASSERT_EQ(archives.size(), 1u);
  std::string shipped;
  ASSERT_TRUE(ZipEntry(archives[0], coreLog.filename().string(), &shipped));
  EXPECT_EQ(shipped, written);
}

}  // namespace
