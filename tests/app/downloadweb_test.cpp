#include "DownloadWeb.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <win32/test/clock.h>
#include <win32/test/module.h>
#include <windows.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/commonfun/ArchiveEntryName.h"
#include "common/commonfun/StrConvert.h"
#include "common/path_mgr/PathMgr.h"
#include "common/sql/Sql.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/Files.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/SettingsStore.h"
#include "support/TempDir.h"
#include "support/TestCertificate.h"

namespace fs = std::filesystem;
using tavro_test::ReadFileBytes;
using tavro_test::WriteFileBytes;

namespace {

// Z:\ form of a native folder, with its trailing backslash.
std::wstring WinDir(const fs::path& p) {
  std::wstring w = L"Z:";
  for (char c : p.string()) w += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
  if (w.back() != L'\\') w += L'\\';
  return w;
}

using Entries = std::vector<std::pair<std::string, std::string>>;  // name, content ("/" ends a folder)

// A zip archive as bytes, built with libzip; stored entries when store is set,
// so their bytes can be found and damaged.
std::string MakeZip(const fs::path& scratch, const Entries& entries, bool store = false) {
  const fs::path file = scratch / "built.zip";
  fs::remove(file);
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) return "";
  for (const auto& [name, content] : entries) {
    if (!name.empty() && name.back() == '/') {
      zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (store && index >= 0) zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  if (zip_close(archive) != 0) return "";
  return ReadFileBytes(file);
}

// The archive with the entry's uncompressed size set to size in its local and
// central headers, as a hostile archive may declare it.
std::string WithDeclaredSize(std::string zip, const std::string& name, uint32_t size) {
  const auto patch = [&](const std::string& signature, size_t sizeAt, size_t nameAt) {
    for (size_t at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 1)) {
      if (zip.compare(at + nameAt, name.size(), name) != 0) continue;
      for (int i = 0; i < 4; ++i) zip[at + sizeAt + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    }
  };
  patch(std::string("PK\x03\x04", 4), 22, 30);
  patch(std::string("PK\x01\x02", 4), 24, 46);
  return zip;
}

class DownloadWebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", (tmp.path() / "data").c_str(), 1);
    fs::create_directories(tmp.path() / "data");
    // The package shipped beside the executable.
    exeDir = tmp.path() / "exe";
    WriteFileBytes(exeDir / "web" / "version.ini", "[webinfo]\r\nversion=1.0.0\r\n");
    WriteFileBytes(exeDir / "web" / "web" / "index.html", "shipped");
    win32test::SetModuleFileName(WinDir(exeDir) + L"tavro.exe");

    // The package comes from an https peer, trusted through the CA bundle.
    setenv("TAVRO_CA_BUNDLE", (certDir.path() / "package.pem").c_str(), 1);
    auto& s = srv.server();
    s.Post("/api/rest/sys/version-json", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> g(lock);
      ++versionRequests;
      versionQuery = req.get_param_value("system");
      versionContentType = req.get_header_value("Content-Type");
      versionBody = req.body;
      res.set_content(versionReply, "application/json");
    });
    // The same package over plain http, which is never to be fetched.
    s.Get("/web.zip", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> g(lock);
      if (req.method == "GET") ++plainZipGets;
      res.set_content(zipBytes, "application/zip");
    });
    auto& p = pkg.server();
    p.Get("/web.zip", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> g(lock);
      if (req.method == "GET") ++zipGets;  // not the client's HEAD probe
      res.set_content(zipBytes, "application/zip");
    });
    // The held package: a GET that comes while holdZip is set waits until
    // zipReleased.
    p.Get("/held.zip", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.method == "GET") {
        ++heldGets;
        if (holdZip.exchange(false))
          tavro_test::Eventually([this] { return zipReleased.load(); }, 2 * tavro_test::kEventuallyLimit);
      }
      res.set_content(heldZipBytes, "application/zip");
    });
    p.Get("/hop",
          [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(PackageUrl("/web.zip")); });
    p.Get("/down", [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(srv.Url("/web.zip")); });
    p.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not found", "text/plain");
    });
    p.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("server error", "text/plain");
    });
    // Announces 1 MB, sends 64 KB and drops the connection.
    p.Get("/dropped", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1 << 20, "application/zip", [](size_t offset, size_t, httplib::DataSink& sink) {
        static const std::string chunk(65536, 'z');
        return offset < chunk.size() && sink.write(chunk.data(), chunk.size());
      });
    });
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(pkg.Start());
    setenv("TAVRO_VERSION_SERVICE", srv.Url("").c_str(), 1);
    root = tmp.path() / "data" / "tavro";
  }
  void TearDown() override {
    win32test::SetModuleFileName(L"");
    unsetenv("TAVRO_VERSION_SERVICE");
    unsetenv("XDG_DATA_HOME");
    unsetenv("TAVRO_CA_BUNDLE");
  }

  std::string PackageUrl(const std::string& path) const { return pkg.Url(path, "https"); }

  // The service's answer for this client's version: the package at path on
  // the https peer.
  void Offer(const std::string& version, const std::string& path) {
    OfferUrl(version, path.empty() ? "" : PackageUrl(path));
  }
  void OfferUrl(const std::string& version, const std::string& url) {
    versionReply = R"({"forceInfo":[{"pcClientVersion":"1.0.9","pcClientWebVersion":"0.1","pcClientWebDownload":")" +
                   PackageUrl("/other.zip") + R"("},{"pcClientVersion":"1.0.10","pcClientWebVersion":")" + version +
                   R"(","pcClientWebDownload":")" + url + R"("}]})";
  }
  // An installed package of that version.
  void Install(const std::string& version) {
    WriteFileBytes(root / "web" / "version.ini", "[webinfo]\r\nversion=" + version + "\r\n");
    WriteFileBytes(root / "web" / "web" / "index.html", "old " + version);
    WriteFileBytes(root / "web" / "web" / "js" / "old.js", "old script");
  }
  std::string Version() {
    wchar_t value[64] = {0};
    const std::wstring ini = WinDir(root / "web") + L"version.ini";
    GetPrivateProfileStringW(L"webinfo", L"version", L"", value, 64, ini.c_str());
    return std::string(value, value + std::wcslen(value));
  }
  std::string Index() { return ReadFileBytes(root / "web" / "web" / "index.html"); }
  // What R\web holds besides the package and its version.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root / "web"))
      if (e.path().filename() != "web" && e.path().filename() != "version.ini")
        names.push_back(e.path().filename().string());
    // Archives and their partial downloads beside the package folder.
    for (const auto& e : fs::directory_iterator(root))
      if (e.is_regular_file() && e.path().filename().string().rfind("web", 0) == 0)
        names.push_back(e.path().filename().string());
    return names;
  }

  // An update of the held package on a thread of its own, returned once
  // its download is held; ok receives its result.
  std::thread HeldUpdate(bool* ok) {
    holdZip = true;
    std::thread update([this, ok] { *ok = DownloadWeb().DownloadWebPackage(PackageUrl("/held.zip")); });
    EXPECT_TRUE(tavro_test::Eventually([this] { return heldGets == 1; }));
    return update;
  }

  // The main window's loading task: check, then download when asked to.
  struct Outcome {
    bool checked = false, needUpgrade = false, downloaded = false;
    std::string url;
  };
  Outcome RunLoadingTask() {
    Outcome out;
    DownloadWeb web;
    out.checked = web.CheckWebVersion(&out.needUpgrade, &out.url);
    if (out.needUpgrade && !out.url.empty()) out.downloaded = web.DownloadWebPackage(out.url);
    return out;
  }

  tavro_test::TempDir tmp;
  tavro_test::LogCapture log;
  tavro_test::LoopbackServer srv;
  tavro_test::TempDir certDir;
  tavro_test::TestCertificate cert{"IP:127.0.0.1", certDir.path() / "package.pem"};
  tavro_test::LoopbackServer pkg{std::make_unique<httplib::SSLServer>(cert.cert, cert.key)};
  fs::path exeDir, root;
  std::mutex lock;
  std::string versionReply, zipBytes, versionQuery, versionContentType, versionBody;
  int versionRequests = 0, zipGets = 0, plainZipGets = 0;
  std::string heldZipBytes;
  std::atomic<int> heldGets{0};
  std::atomic<bool> holdZip{false}, zipReleased{false};
};

TEST_F(DownloadWebTest, UpToDatePackageIsNotDownloaded) {
  Install("2.0.0");
  Offer("2.0.0", "/web.zip");
  const Outcome out = RunLoadingTask();
  EXPECT_TRUE(out.checked);
  EXPECT_FALSE(out.needUpgrade);
  EXPECT_EQ(out.url, PackageUrl("/web.zip"));
  EXPECT_EQ(zipGets, 0);
  EXPECT_EQ(Index(), "old 2.0.0");
  EXPECT_EQ(Version(), "2.0.0");
  // The request as the service expects it.
  EXPECT_EQ(versionRequests, 1);
  EXPECT_EQ(versionQuery, "2");
  EXPECT_EQ(versionContentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(versionBody, "");
  EXPECT_EQ(log.Count("check web version old_v:2.0.0,new_v:2.0.0,need:0,url:" + PackageUrl("/web.zip")), 1);
}

TEST_F(DownloadWebTest, NewerPackageReplacesTheOldOne) {
  // Nothing local yet: the shipped copy comes first and names the local version.
  zipBytes = MakeZip(tmp.path(), {{"web/", ""}, {"web/index.html", "new"}, {"web/js/app.js", "app"}});
  Offer("2.0.0", "/web.zip");
  const Outcome out = RunLoadingTask();
  EXPECT_TRUE(out.checked);
  EXPECT_TRUE(out.needUpgrade);
  EXPECT_TRUE(out.downloaded);
  EXPECT_EQ(log.Count("check web version old:1.0.0"), 1);
  EXPECT_EQ(log.Count("check version needUpgrade true, 1"), 1);
  EXPECT_EQ(zipGets, 1);
  EXPECT_EQ(Index(), "new");
  EXPECT_EQ(ReadFileBytes(root / "web" / "web" / "js" / "app.js"), "app");
  EXPECT_EQ(Version(), "2.0.0");
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_EQ(log.Count("downlod url succ:" + PackageUrl("/web.zip")), 1);
  EXPECT_EQ(log.Count("unzip succ:"), 1);

  // A download without a check (the load watchdog's) keeps the version.
  zipBytes = MakeZip(tmp.path(), {{"web/index.html", "again"}});
  EXPECT_TRUE(DownloadWeb().DownloadWebPackage(PackageUrl("/web.zip")));
  EXPECT_EQ(Index(), "again");
  EXPECT_FALSE(fs::exists(root / "web" / "web" / "js"));
  EXPECT_EQ(Version(), "2.0.0");
}

// An update's download runs outside the lock that puts packages in place:
// while one download is held, another update downloads, puts its package in
// place and returns; the held one then puts its own in place. Neither leaves
// its archive behind.
TEST_F(DownloadWebTest, AnUpdateDoesNotWaitForAnotherUpdatesDownload) {
  Install("2.0.0");
  heldZipBytes = MakeZip(tmp.path(), {{"web/index.html", "held"}});
  zipBytes = MakeZip(tmp.path(), {{"web/index.html", "quick"}});
  bool heldOk = false, quickOk = false;
  std::atomic<bool> quickDone{false};
  std::thread held = HeldUpdate(&heldOk);
  std::thread quick([&] {
    quickOk = DownloadWeb().DownloadWebPackage(PackageUrl("/web.zip"));
    quickDone = true;
  });
  EXPECT_TRUE(tavro_test::Eventually([&] { return quickDone.load(); }));
  EXPECT_EQ(Index(), "quick");
  zipReleased = true;
  held.join();
  quick.join();
  EXPECT_TRUE(heldOk);
  EXPECT_TRUE(quickOk);
  EXPECT_EQ(Index(), "held");
  EXPECT_EQ(Version(), "2.0.0");
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  EXPECT_EQ(heldGets, 1);
  EXPECT_EQ(zipGets, 1);
}

// Two updates of one address at once (the loading task's and the load
// watchdog's) share its archive: the second waits for the first one's
// transfer and finds the file there; both put the package in place from it,
// and the last to finish removes it.
TEST_F(DownloadWebTest, TwoUpdatesOfOneAddressAtOnceBothPutItInPlace) {
  Install("2.0.0");
  heldZipBytes = MakeZip(tmp.path(), {{"web/index.html", "held"}});
  bool firstOk = false, secondOk = false;
  std::thread first = HeldUpdate(&firstOk);
  std::thread second([&] { secondOk = DownloadWeb().DownloadWebPackage(PackageUrl("/held.zip")); });
  EXPECT_TRUE(tavro_test::Eventually([&] { return log.Count("has been downloading.") == 1; }));
  zipReleased = true;
  first.join();
  second.join();
  EXPECT_TRUE(firstOk);
  EXPECT_TRUE(secondOk);
  EXPECT_EQ(heldGets, 1);
  EXPECT_EQ(log.Count("HttpUnity, already exists"), 1);
  EXPECT_EQ(log.Count("unzip succ:"), 2);
  EXPECT_EQ(Index(), "held");
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// The update's last steps in their order: the pause, the archive deleted,
// the success line, and only then the offered version. While the pause
// holds, the archive is there and version.ini still names the old package;
// a failed extraction never names the new one.
TEST_F(DownloadWebTest, OfferedVersionIsWrittenOnlyOnceTheArchiveIsGone) {
  Install("2.0.0");
  struct Case {
    const char* name;
    std::string zip;
    bool installed;
  } cases[] = {
      {"damaged", "this is not a zip archive at all", false},
      {"good", MakeZip(tmp.path(), {{"web/index.html", "new"}}), true},
  };
  win32test::UseVirtualClock(1700000000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zipBytes = c.zip;
    Offer("3.0.0", "/web.zip");
    const uint64_t sleeps = win32test::SleepsBegun();
    Outcome out;
    std::thread task([&] { out = RunLoadingTask(); });
    EXPECT_TRUE(tavro_test::Eventually([&] { return win32test::SleepsBegun() > sleeps; }));
    EXPECT_TRUE(fs::exists(root / "web.zip"));
    EXPECT_EQ(Index(), c.installed ? "new" : "old 2.0.0");
    EXPECT_EQ(Version(), "2.0.0");
    EXPECT_EQ(log.Count("unzip succ:"), 0);
    win32test::AdvanceClock(1);
    task.join();
    EXPECT_EQ(out.downloaded, c.installed);
    EXPECT_FALSE(fs::exists(root / "web.zip"));
    EXPECT_EQ(log.Count("unzip succ:"), c.installed ? 1 : 0);
    EXPECT_EQ(Version(), c.installed ? "3.0.0" : "2.0.0");
  }
  win32test::UseRealClock();
}

// A further instance's update of the package at args[1]: args[0] is its number.
TAVRO_CHILD_ROLE(web_package_update) {
  if (args.size() != 2) return 2;
  g_instanceSuffix = Utf8ToWide(args[0]);
  return DownloadWeb().DownloadWebPackage(args[1]) ? 0 : 1;
}

// Instances share the data root. While this instance's update pauses with
// its archive still there, a further instance (another process) updates
// from another address: it neither replaces nor deletes that archive, and
// takes its own away.
TEST_F(DownloadWebTest, AFurtherInstancesUpdateLeavesThisInstancesArchiveAlone) {
  Install("2.0.0");
  heldZipBytes = MakeZip(tmp.path(), {{"web/index.html", "mine"}});
  zipBytes = MakeZip(tmp.path(), {{"web/index.html", "sibling"}});
  win32test::UseVirtualClock(1700000000);
  const uint64_t sleeps = win32test::SleepsBegun();
  bool ok = false;
  std::thread update([&] { ok = DownloadWeb().DownloadWebPackage(PackageUrl("/held.zip")); });
  EXPECT_TRUE(tavro_test::Eventually([&] { return win32test::SleepsBegun() > sleeps; }));
  EXPECT_EQ(ReadFileBytes(root / "web.zip"), heldZipBytes);

  const pid_t sibling = tavro_test::StartChild("web_package_update", {"1", PackageUrl("/web.zip")});
  const int status = tavro_test::WaitChildStatus(sibling, std::chrono::seconds(120));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  {
    std::lock_guard<std::mutex> g(lock);  // the sibling's download was answered under it
    EXPECT_EQ(zipGets, 1);
  }
  EXPECT_EQ(Index(), "sibling");
  EXPECT_EQ(ReadFileBytes(root / "web.zip"), heldZipBytes);
  EXPECT_FALSE(fs::exists(root / "web1.zip"));

  win32test::AdvanceClock(1);
  update.join();
  win32test::UseRealClock();
  EXPECT_TRUE(ok);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_F(DownloadWebTest, UpgradeReasons) {
  struct Case {
    const char* name;
    std::string local, offered;
    bool dropIndex;
    bool needUpgrade;
    const char* reason;
  } cases[] = {
      {"older offered", "2.0.0", "1.9.0", false, true, "check version needUpgrade true, 1"},
      {"same, index missing", "2.0.0", "2.0.0", true, true, "check version needUpgrade true, 4"},
      {"same, complete", "2.0.0", "2.0.0", false, false, nullptr},
  };
  zipBytes = MakeZip(tmp.path(), {{"web/index.html", "new"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root / "web");
    Install(c.local);
    if (c.dropIndex) fs::remove(root / "web" / "web" / "index.html");
    Offer(c.offered, "/web.zip");
    const int before = c.reason ? log.Count(c.reason) : 0;
    const Outcome out = RunLoadingTask();
    EXPECT_EQ(out.needUpgrade, c.needUpgrade);
    EXPECT_EQ(out.downloaded, c.needUpgrade);
    if (c.reason) {
      EXPECT_EQ(log.Count(c.reason), before + 1);
    }
    EXPECT_EQ(Version(), c.needUpgrade ? c.offered : c.local);
  }
}

TEST_F(DownloadWebTest, FailedDownloadKeepsTheOldPackage) {
  for (const char* path : {"/missing", "/broken", "/dropped"}) {
    SCOPED_TRACE(path);
    Install("1.0.0");
    Offer("2.0.0", path);
    const Outcome out = RunLoadingTask();
    EXPECT_TRUE(out.needUpgrade);
    EXPECT_FALSE(out.downloaded);
    EXPECT_EQ(Index(), "old 1.0.0");
    EXPECT_TRUE(fs::exists(root / "web" / "web" / "js" / "old.js"));
    EXPECT_EQ(Version(), "1.0.0");
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_EQ(log.Count("downlod url fail:" + PackageUrl(path) + ", last err:"), 1);
  }
}

TEST_F(DownloadWebTest, EntryOutsideTheFolderRefusesTheArchive) {
  for (const char* name :
       {"../evil.txt", "web/../../evil.txt", "web\\..\\..\\evil.txt", "/tmp/evil.txt", "C:/evil.txt", "web/js/.."}) {
    SCOPED_TRACE(name);
    Install("1.0.0");
    zipBytes = MakeZip(tmp.path(), {{"web/index.html", "new"}, {name, "evil"}});
    ASSERT_FALSE(zipBytes.empty());
    Offer("2.0.0", "/web.zip");
    const int refusals = log.Count("unzip refused");
    const Outcome out = RunLoadingTask();
    EXPECT_TRUE(out.needUpgrade);
    EXPECT_FALSE(out.downloaded);
    EXPECT_EQ(log.Count("unzip refused"), refusals + 1);
    EXPECT_EQ(Index(), "old 1.0.0");
    EXPECT_EQ(Version(), "1.0.0");
    EXPECT_TRUE(Leftovers().empty());
    for (const auto& e : fs::recursive_directory_iterator(tmp.path()))
      EXPECT_NE(e.path().filename(), "evil.txt") << e.path();
    EXPECT_FALSE(fs::exists("/tmp/evil.txt"));
  }
}

TEST_F(DownloadWebTest, DamagedArchiveKeepsTheOldPackage) {
  const std::string good = MakeZip(tmp.path(), {{"web/a.html", "first"}, {"web/index.html", "NEWCONTENT"}}, true);
  std::string badCrc = good;
  badCrc[badCrc.find("NEWCONTENT")] = 'X';
  const std::pair<const char*, std::string> archives[] = {
      {"not a zip", "this is not a zip archive at all"},
      {"cut short", good.substr(0, good.size() / 2)},
      {"bad checksum", badCrc},
      {"no web folder", MakeZip(tmp.path(), {{"index.html", "flat"}})},
  };
  for (const auto& [what, bytes] : archives) {
    SCOPED_TRACE(what);
    Install("1.0.0");
    zipBytes = bytes;
    Offer("2.0.0", "/web.zip");
    const Outcome out = RunLoadingTask();
    EXPECT_FALSE(out.downloaded);
    EXPECT_EQ(Index(), "old 1.0.0");
    EXPECT_EQ(Version(), "1.0.0");
    EXPECT_TRUE(Leftovers().empty());
  }
  EXPECT_EQ(log.Count("the old package is kept"), 4);
}

TEST_F(DownloadWebTest, ServiceReplies) {
  struct Case {
    const char* name;
    std::string reply;
    bool checked;
    const char* logged;
  } cases[] = {
      {"no entry for this client",
       R"({"forceInfo":[{"pcClientVersion":"1.0.9","pcClientWebVersion":"3","pcClientWebDownload":"x"}]})", true,
       "check web version old_v:1.0.0,new_v:,need:0,url:"},
      {"forceInfo not an array", R"({"forceInfo":{"pcClientVersion":"1.0.10"}})", true,
       "check web version old_v:1.0.0,new_v:,need:0,url:"},
      {"version without address", R"({"forceInfo":[{"pcClientVersion":"1.0.10","pcClientWebVersion":"3"}]})", true,
       "check web version old_v:1.0.0,new_v:3,need:0,url:"},
      {"not JSON", "<html>maintenance</html>", false, "check version fail, respone json error; or is not array"},
      {"empty", "", false, "check version fail, get respone fail; or respone is null statusCode:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install("1.0.0");
    versionReply = c.reply;
    const int before = log.Count(c.logged);
    const Outcome out = RunLoadingTask();
    EXPECT_EQ(out.checked, c.checked);
    EXPECT_FALSE(out.needUpgrade);
    EXPECT_EQ(out.url, "");
    EXPECT_EQ(log.Count(c.logged), before + 1);
  }
  EXPECT_EQ(zipGets, 0);
  EXPECT_EQ(Version(), "1.0.0");
}

// The offered version lands in version.ini and is read back at the next
// start: only digits and dots of a sane length are taken.
TEST_F(DownloadWebTest, AVersionThatIsNotDigitsAndDotsFailsTheCheckAndKeepsTheOldPackage) {
  zipBytes = MakeZip(tmp.path(), {{"web/index.html", "new"}});
  const std::string ini = "[webinfo]\r\nversion=1.0.0\r\n";
  const std::string refusal = "LV_ERR] check version fail, offered version is not digits and dots";
  // As the service's JSON writes them.
  for (const std::string& version : {std::string(R"(2.0.0\r\n[evil]\r\nrun=1)"), "1." + std::string(300, '9'),
                                     std::string("2.0.0;x"), std::string(".2"), std::string("2.0.0 ")}) {
    SCOPED_TRACE(version);
    Install("1.0.0");
    WriteFileBytes(root / "web" / "version.ini", ini);
    Offer(version, "/web.zip");
    const int refusals = log.Count(refusal);
    const Outcome out = RunLoadingTask();
    EXPECT_FALSE(out.checked);
    EXPECT_FALSE(out.needUpgrade);
    EXPECT_FALSE(out.downloaded);
    EXPECT_EQ(log.Count(refusal), refusals + 1);
    EXPECT_EQ(ReadFileBytes(root / "web" / "version.ini"), ini);
    EXPECT_EQ(Index(), "old 1.0.0");
  }
  EXPECT_EQ(zipGets, 0);
  // The longest that is taken still reads back whole.
  const std::string longest = "1." + std::string(30, '2');
  Offer(longest, "/web.zip");
  EXPECT_TRUE(RunLoadingTask().downloaded);
  EXPECT_EQ(Version(), longest);
}

TEST_F(DownloadWebTest, UnreachableServiceIsAFailure) {
  Install("1.0.0");
  setenv("TAVRO_VERSION_SERVICE", "http://127.0.0.1:1", 1);
  const Outcome out = RunLoadingTask();
  EXPECT_FALSE(out.checked);
  EXPECT_FALSE(out.needUpgrade);
  EXPECT_EQ(log.Count("check version fail, get respone fail; or respone is null statusCode:7"), 1);
  EXPECT_EQ(Index(), "old 1.0.0");
}

// The package is code the client runs: it comes over https only, and a
// redirect may not take it off https. A refusal keeps the old package.
TEST_F(DownloadWebTest, PackageComesOnlyOverHttps) {
  struct Case {
    const char* name;
    std::string url;
    bool installed;
    const char* refusal;  // the LV_ERR line of a refusal
  } cases[] = {
      {"https address", PackageUrl("/web.zip"), true, nullptr},
      {"https redirect to https", PackageUrl("/hop"), true, nullptr},
      {"https redirect to http", PackageUrl("/down"), false, "refused: it leaves https"},
      {"plain http address", srv.Url("/web.zip"), false, "not https, the old package is kept"},
  };
  zipBytes = MakeZip(tmp.path(), {{"web/index.html", "new"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install("1.0.0");
    OfferUrl("2.0.0", c.url);
    const int refusals = c.refusal ? log.Count(c.refusal) : 0;
    const Outcome out = RunLoadingTask();
    EXPECT_TRUE(out.needUpgrade);
    EXPECT_EQ(out.downloaded, c.installed);
    EXPECT_EQ(Index(), c.installed ? "new" : "old 1.0.0");
    EXPECT_EQ(Version(), c.installed ? "2.0.0" : "1.0.0");
    EXPECT_TRUE(Leftovers().empty());
    if (c.refusal) {
      EXPECT_EQ(log.Count(c.refusal), refusals + 1);
    }
  }
  EXPECT_EQ(log.Count("LV_ERR] refused web package address " + srv.Url("/web.zip")), 1);
  EXPECT_EQ(plainZipGets, 0);
  EXPECT_EQ(zipGets, 2);
}

// The installed version is the one the check found: a version.ini at the
// archive's root is not installed, whatever its case; other files beside the
// web folder still land in the package folder.
TEST_F(DownloadWebTest, ArchiveVersionIniDoesNotOverwriteTheInstalledVersion) {
  Install("1.0.0");
  zipBytes =
      MakeZip(tmp.path(),
              {{"version.ini", "[webinfo]\r\nversion=9.9.9\r\n"}, {"web/index.html", "new"}, {"notes.txt", "notes"}});
  Offer("2.0.0", "/web.zip");
  const Outcome out = RunLoadingTask();
  EXPECT_TRUE(out.downloaded);
  EXPECT_EQ(Index(), "new");
  EXPECT_EQ(Version(), "2.0.0");
  EXPECT_EQ(ReadFileBytes(root / "web" / "notes.txt"), "notes");

  // The watchdog's download writes no version at all.
  zipBytes = MakeZip(tmp.path(), {{"Version.INI", "[webinfo]\r\nversion=9.9.9\r\n"}, {"web/index.html", "again"}});
  EXPECT_TRUE(DownloadWeb().DownloadWebPackage(PackageUrl("/web.zip")));
  EXPECT_EQ(Index(), "again");
  EXPECT_EQ(Version(), "2.0.0");
  EXPECT_FALSE(fs::exists(root / "web" / "Version.INI"));
}

// A package that unpacks to more than "max-extract-size" allows is refused,
// also when its entries declare smaller sizes than they unpack to.
TEST_F(DownloadWebTest, PackageOverTheSizeBoundKeepsTheOldPackage) {
  tavro_test::UseProcessFolders();
  PathMgr::Instance()->CreateAppDirs();
  ASSERT_TRUE(Sql::Instance()->Open(""));
  ASSERT_EQ(Sql::Instance()->Set(kMaxExtractSizeSetting, "65536"), 0);
  const std::string bomb =
      MakeZip(tmp.path(), {{"web/index.html", "new"}, {"web/zeros.bin", std::string(1 << 20, '\0')}});
  ASSERT_LT(bomb.size(), 4096u);
  struct Case {
    const char* name;
    std::string archive;
    bool installed;
  } cases[] = {
      {"declared over the bound", bomb, false},
      {"declared sizes lie", WithDeclaredSize(bomb, "web/zeros.bin", 1000), false},
      {"within the bound", MakeZip(tmp.path(), {{"web/index.html", "new"}}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install("1.0.0");
    zipBytes = c.archive;
    Offer("2.0.0", "/web.zip");
    const int refusals = log.Count("it unpacks to more than 65536 bytes");
    const Outcome out = RunLoadingTask();
    EXPECT_EQ(out.downloaded, c.installed);
    EXPECT_EQ(Index(), c.installed ? "new" : "old 1.0.0");
    EXPECT_EQ(Version(), c.installed ? "2.0.0" : "1.0.0");
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_EQ(log.Count("it unpacks to more than 65536 bytes"), refusals + (c.installed ? 0 : 1));
  }
  Sql::Instance()->Close();
}

}  // namespace
