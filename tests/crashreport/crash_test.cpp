// Crash reporting: the real client, started in a child process with the
// test-only fault switch, crashes on one of its threads; the crash path
// leaves the report text, the dump and the ini entry and starts the reporter
// (this program again), whose dialog answers as scripted, sends the report to
// the loopback service and object storage and restarts the client when asked.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <win32/fspath.h>
#include <win32/test/crashsafe.h>
#include <windows.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Main.h"
#include "common/ProcessLifetime.h"
#include "common/commonfun/StrConvert.h"
#include "common/http_server/HttpServerTestPeer.h"
#include "common/json/CJsonObject.h"
#include "common/path_mgr/PathMgr.h"
#include "common/sql/Sql.h"
#include "crashreport/BugReport.h"
#include "crashreport/CrashDump.h"
#include "crashreport/CrashReport.h"
#include "crashreport/CrashText.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/Files.h"
#include "support/SettingsStore.h"
#include "support/TempDir.h"
#include "upload/UploadPeers.h"
#include "upload/uploadlogs.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The started clients' screenshot servers start from 27186, as app_tests'
// do: the server's own cases probe the ports from 17186 beside these.
const bool g_clientServersAwayFromTheProbedPorts = [] {
  HttpServerTestPeer::SetFirstPort(27186);
  return true;
}();

const char* FileNameOfModule(const char* path) {
  const char* slash = strrchr(path, '\\');
  return slash ? slash + 1 : path;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

// ---- pieces of the report ----

TEST(CrashNamesTest, ExceptionNames) {
  const std::pair<DWORD, const char*> cases[] = {
      {0x80000001, "EXCEPTION_GUARD_PAGE"},          {0x80000003, "EXCEPTION_BREAKPOINT"},
      {0xC0000005, "EXCEPTION_ACCESS_VIOLATION"},    {0xC000001D, "EXCEPTION_ILLEGAL_INSTRUCTION"},
      {0xC000008C, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"}, {0xC0000094, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
      {0xC0000096, "EXCEPTION_PRIV_INSTRUCTION"},    {0xC00000FD, "EXCEPTION_STACK_OVERFLOW"},
      {0x40000015, "Unknown exception"},             {0, "Unknown exception"},
  };
  for (const auto& [code, name] : cases) EXPECT_STREQ(GetExceptionName(code), name) << std::hex << code;
}

TEST(CrashNamesTest, WindowsVersionNames) {
  struct Case {
    DWORD platform, major, minor, build;
    BYTE product;
    bool r2;
    const char* name;
  } cases[] = {
      {1, 4, 0, 950, 0, false, "Windows 95"},
      {1, 4, 0, 1080, 0, false, "Windows 95 SP1"},
      {1, 4, 0, 1081, 0, false, "Windows 95 OSR2"},
      {1, 4, 10, 1998, 0, false, "Windows 98"},
      {1, 4, 10, 2182, 0, false, "Windows 98 SP1"},
      {1, 4, 10, 0x10000 + 2222, 0, false, "Windows 98 SE"},  // only the low 16 bits count
      {1, 4, 90, 0, 0, false, "Windows ME"},
      {2, 3, 51, 0, 1, false, "Windows NT 3.51"},
      {2, 5, 1, 2600, 1, false, "Windows XP"},
      {2, 5, 2, 0, 3, true, "Windows 2003 Server R2"},
      {2, 5, 2, 0, 3, false, "Windows 2003 Server"},
      {2, 6, 0, 0, 1, false, "Windows Vista"},
      {2, 6, 0, 0, 3, false, "Windows Server 2008"},
      {2, 6, 1, 0, 1, false, "Windows 7"},
      {2, 6, 1, 0, 3, false, "Windows Server 2008 R2"},
      {3, 7, 0, 0, 0, false, "Windows CE"},
      {2, 10, 0, 19045, 1, false, "unknown Windows version"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(GetWindowsVersionName(c.platform, c.major, c.minor, c.build, c.product, c.r2), c.name) << c.name;
  EXPECT_EQ(GetOsVersionText(), "unknown Windows version (6.2.9200\tosbit 32)");
}

TEST(CrashTextTest, FormatsAsTheReportsPrintfFormats) {
  char buffer[128];
  CrashText text(buffer, sizeof buffer);
  text.Hex(0xc0000005, 8).Add(",").Hex(0x1f, 8).Add(",").Dec(7, 2).Add(",").Fixed2(103.654).Add(",");
  text.Left("tavro", 8).Add("|").Signed(-42);
  EXPECT_STREQ(text.c_str(), "c0000005,0000001f,07,103.65,tavro   |-42");
  char small[8];
  CrashText cut(small, sizeof small);
  cut.Add("0123456789");
  EXPECT_STREQ(cut.c_str(), "0123456");
  EXPECT_TRUE(cut.full());
}

// Files of earlier processes with the same id on the same day stay: the
// counter takes the first value no file uses, whatever its extension.
TEST(CrashFileBaseTest, TheCounterSkipsEveryNameInUse) {
  tavro_test::TempDir dir;
  SYSTEMTIME now;
  GetLocalTime(&now);
  char date[32];
  snprintf(date, sizeof date, "%04d-%02d-%02d", now.wYear, now.wMonth, now.wDay);
  const std::string stem = std::string(date) + " crash 4242_";
  for (const std::string& name : {stem + "0.txt", stem + "0.dmp", stem + "1.dmp", stem + "10.txt"})
    tavro_test::WriteFileBytes(dir.path() / name, "old");
  const std::string folder = tavro_test::NarrowWinPath(dir.path()) + "\\";
  char base[MAX_PATH + 8], native[1024];
  ASSERT_TRUE(MakeCrashFileBase(folder.c_str(), dir.path().c_str(), 4242, base, native, sizeof base));
  EXPECT_EQ(std::string(base), folder + stem + "2");
  EXPECT_EQ(std::string(native), (dir.path() / (stem + "2")).string());
  EXPECT_EQ(tavro_test::ReadFileBytes(dir.path() / (stem + "0.txt")), "old");
}

TEST(CrashEventTest, BodyKeyAndCaption) {
  CrashReportJob job;
  job.reportText = "line\r\n\x01 text";
  job.version = "1.0.10";
  job.productName = L"Tavro";
  job.stamp = "2026-12-14-10-11-12";
  job.userName = "";
  job.userId = "u-7";
  job.user = "u-7";
  neb::CJsonObject event;
  ASSERT_TRUE(event.Parse(CrashEventBody(job, "dump-log-2026-12-14-10-11-12.zip")));
  EXPECT_EQ(event.GetString("data"), job.reportText);
  EXPECT_EQ(event.GetString("app_name"), "4");
  EXPECT_EQ(event.GetString("user_name"), "");
  EXPECT_EQ(event.GetString("user_id"), "u-7");
  EXPECT_EQ(event.GetString("version"), "1.0.10");
  EXPECT_EQ(event.GetString("file_name"), "dump-log-2026-12-14-10-11-12.zip");
  EXPECT_EQ(CrashZipKey("", "z.zip"), "pc-client-log/z.zip");
  EXPECT_EQ(CrashZipKey("ann", "z.zip"), "pc-client-log/ann/z.zip");
  EXPECT_EQ(CrashDialogCaption(job), L"Tavro(1.0.10) 错误汇报(2026-12-14-10-11-12)(u-7)");
  job.user.clear();
  EXPECT_EQ(CrashDialogCaption(job), L"Tavro(1.0.10) 错误汇报(2026-12-14-10-11-12)()");
}

// A crash while the client closes writes nothing and starts no reporter, but
// the cache folders go.
TEST(CrashClosingTest, NothingIsWrittenWhileTheClientCloses) {
  tavro_test::TempDir root;
  setenv("XDG_DATA_HOME", root.path().c_str(), 1);
  PathMgr::Instance()->CreateAppDirs();
  fs::create_directories(root.path() / "mornvel" / "cache" / "sub");
  SetUpCrashReport();
  g_appClosing = true;
  EXCEPTION_RECORD record{};
  record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  CONTEXT context{};
  context.Rip = reinterpret_cast<uintptr_t>(&GetExceptionName) + 1;
  EXCEPTION_POINTERS pointers{&record, &context};
  EXPECT_EQ(CrashReportExceptionFilter(&pointers), EXCEPTION_CONTINUE_SEARCH);
  g_appClosing = false;
  SetUnhandledExceptionFilter(nullptr);
  EXPECT_FALSE(fs::exists(root.path() / "mornvel" / "cache"));
  for (const auto& e : fs::directory_iterator(winfs::ToFsPath(PathMgr::Instance()->GetLogPath())))
    EXPECT_EQ(e.path().extension(), ".db") << e.path();
  EXPECT_STREQ(FileNameOfModule(g_crashInfo.crashModulePath), TAVRO_TEST_EXE_NAME);
}

// A crash on another thread waits until the one being handled is done; a
// crash inside the crash path ends the process at once instead of recursing.
TEST(CrashLockTest, ASecondCrashWaitsAndACrashInTheCrashPathDoesNotRecurse) {
  g_appClosing = true;  // nothing is written
  ASSERT_TRUE(EnterCrashLock());
  EXPECT_EQ(CrashReportExceptionFilter(nullptr), EXCEPTION_EXECUTE_HANDLER);
  std::atomic<bool> done{false};
  const uint64_t pauses = win32test::CrashSafePausesBegun();
  std::thread second([&done] {
    CrashReportExceptionFilter(nullptr);
    done = true;
  });
  // It found the lock taken, paused and found it taken again.
  EXPECT_TRUE(tavro_test::Eventually([&] { return win32test::CrashSafePausesBegun() >= pauses + 2; }));
  EXPECT_FALSE(done.load());
  LeaveCrashLock();
  second.join();
  EXPECT_TRUE(done.load());
  // Free again: this thread takes it at once.
  EXPECT_TRUE(EnterCrashLock());
  LeaveCrashLock();
  g_appClosing = false;
}

// ---- the real client crashing in a child process ----

// The client as its executable runs it, with this process's command line.
TAVRO_CHILD_ROLE(crash_client) {
  new CMainApp;
  const wchar_t* p = GetCommandLineW();
  if (*p == L'"') {
    const wchar_t* close = wcschr(p + 1, L'"');
    p = close ? close + 1 : p + wcslen(p);
  }
  while (*p == L' ') ++p;
  static std::wstring arguments(p);
  std::exit(AfxWinMain(GetModuleHandleW(nullptr), nullptr, arguments.data(), SW_SHOWDEFAULT));
}

// What the crash dump reader finds.
struct Dump {
  bool opened = false;
  CrashDumpHeader header{};
  std::map<std::string, uint64_t> registers;
  std::vector<std::string> modules;
  std::string stack;
};

Dump ReadDump(const fs::path& path) {
  Dump dump;
  const std::string bytes = tavro_test::ReadFileBytes(path);
  if (bytes.size() < sizeof(CrashDumpHeader)) return dump;
  std::memcpy(&dump.header, bytes.data(), sizeof dump.header);
  if (std::memcmp(dump.header.magic, kCrashDumpMagic, sizeof kCrashDumpMagic) != 0) return dump;
  size_t at = sizeof dump.header;
  for (uint32_t i = 0; i < dump.header.registerCount && at + sizeof(CrashDumpRegister) <= bytes.size(); ++i) {
    CrashDumpRegister r;
    std::memcpy(&r, bytes.data() + at, sizeof r);
    dump.registers[std::string(r.name, strnlen(r.name, sizeof r.name))] = r.value;
    at += sizeof r;
  }
  for (uint32_t i = 0; i < dump.header.moduleCount && at + sizeof(CrashDumpModule) <= bytes.size(); ++i) {
    CrashDumpModule m;
    std::memcpy(&m, bytes.data() + at, sizeof m);
    dump.modules.emplace_back(m.path, strnlen(m.path, sizeof m.path));
    at += sizeof m;
  }
  if (at + dump.header.stackSize != bytes.size()) return dump;
  dump.stack = bytes.substr(at);
  dump.opened = true;
  return dump;
}

// A data root, the loopback service (credential, object storage and the crash
// event), and the settings the client reads from its store.
class CrashClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", (m_root.path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_root.path() / "config").c_str(), 1);
    setenv("TAVRO_OBJECTS_DIR", (m_root.path() / "objects").c_str(), 1);
    setenv("TAVRO_DPAPI_DIR", (m_root.path() / "protect").c_str(), 1);
    setenv("TAVRO_REGISTRY_FILE", (m_root.path() / "registry.reg").c_str(), 1);
    setenv("TAVRO_VERSION_SERVICE", "http://127.0.0.1:9", 1);
    setenv("TAVRO_RESOURCE_HOST", "http://127.0.0.1:9", 1);
    fs::create_directories(m_root.path() / "data" / "tavro" / "web" / "web");
    std::ofstream(m_root.path() / "data" / "tavro" / "web" / "web" / "index.html") << "<html></html>";
    // The roaming cache folders the crash path removes.
    fs::create_directories(m_root.path() / "data" / "Telmora" / "cache" / "deep");
    tavro_test::WriteFileBytes(m_root.path() / "data" / "Telmora" / "cache" / "deep" / "f", "x");
    tavro_test::WriteFileBytes(m_root.path() / "outside", "kept");
    fs::create_symlink(m_root.path() / "outside", m_root.path() / "data" / "Telmora" / "cache" / "link");

    m_peers.server.server().Post("/pc_daily_log", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> g(m_eventsLock);
      m_events.push_back(req.body);
      res.set_content("{\"code\":0}", "application/json");
    });
    PathMgr::Instance()->CreateAppDirs();
    ASSERT_TRUE(Sql::Instance()->Open(""));
    ASSERT_TRUE(m_peers.Start());
    ASSERT_EQ(Sql::Instance()->Set("user-name", "ann"), 0);
    Sql::Instance()->Close();
    setenv("TAVRO_EVENT_HOST", m_peers.server.Url("", "https").c_str(), 1);
    m_logDir = winfs::ToFsPath(PathMgr::Instance()->GetLogPath());
  }
  void TearDown() override {
    // A client started again by the reporter goes with the test.
    if (HWND restarted = FindWindowW(nullptr, kMainWindowTitle)) {
      PostMessageW(restarted, WM_COMMAND, IDCANCEL, 0);
      tavro_test::Eventually([&] { return !IsWindow(restarted); }, 60s);
    }
    unsetenv("TAVRO_EVENT_HOST");
    m_peers.storage.Release();
    // The folders named above go with the test.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "TAVRO_REGISTRY_FILE", "TAVRO_VERSION_SERVICE",
                             "TAVRO_RESOURCE_HOST"})
      unsetenv(name);
    tavro_test::UseProcessFolders();
  }

  // Starts the client with the fault and the dialog's answer; its exit code
  // (128 + the signal that ended it), or -1 when it did not end in time and
  // was killed: a client that never faults fails the case instead of hanging it.
  int CrashClient(const std::string& fault, const std::string& answer) {
    const pid_t child = tavro_test::StartChildWithCommandLine(
        "crash_client", {"--test-crash=" + fault, "--test-crash-answer=" + answer});
    EXPECT_GT(child, 0);
    m_crashedPid = child;
    const int status = tavro_test::WaitChildStatus(child, kClientLimit);
    EXPECT_NE(status, -1) << "the client did not end within " << kClientLimit.count() << " s";
    if (status == -1) return -1;
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  }
  std::vector<fs::path> Files(const std::string& extension) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(m_logDir))
      if (e.path().extension() == extension) out.push_back(e.path());
    return out;
  }
  std::string InfoLog() {
    std::string all;
    for (const auto& e : fs::directory_iterator(m_logDir))
      if (e.path().filename().string().rfind("info_", 0) == 0) all += tavro_test::ReadFileBytes(e.path());
    return all;
  }
  std::wstring IniValue(const wchar_t* key) {
    wchar_t value[MAX_PATH] = {};
    GetPrivateProfileStringW(L"need_upload_dump", key, L"", value, MAX_PATH,
                             (PathMgr::Instance()->GetLogPath() + L"uploaddump.ini").c_str());
    return value;
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> g(m_eventsLock);
    return m_events;
  }
  std::map<std::string, std::string> Stored() {
    std::map<std::string, std::string> out;
    for (const auto& [key, bytes] : m_peers.storage.objects())
      if (key.rfind("pc-client-log/", 0) == 0) out[key] = bytes;
    return out;
  }

  tavro_test::TempDir m_root;
  tavro_test::UploadPeers m_peers;
  std::mutex m_eventsLock;
  std::vector<std::string> m_events;
  fs::path m_logDir;
  pid_t m_crashedPid = 0;
  // Start-up, fault and report of one client under ThreadSanitizer on a loaded machine.
  static constexpr std::chrono::seconds kClientLimit{120};
};

struct FaultCase {
  const char* fault;
  int signal;
  DWORD code;
  const char* module;  // where the faulting instruction lies
};

// One case a fault: each starts two processes of the test program (the
// client and its reporter), which under ThreadSanitizer take most of a case's time.
class CrashFaultTest : public CrashClientTest, public ::testing::WithParamInterface<FaultCase> {};

// Each fault leaves the report text, a dump and the ini entry, and the
// reporter starts; the crashed process ends with a non-zero exit code.
TEST_P(CrashFaultTest, LeavesReportDumpAndIniEntryAndStartsTheReporter) {
  const FaultCase& c = GetParam();
  const int exitCode = CrashClient(c.fault, "ok:00");  // neither send nor restart
  EXPECT_EQ(exitCode, 128 + c.signal);

  // The reporter, a process of its own, reads the crash's settings and logs.
  ASSERT_TRUE(tavro_test::Eventually([&] { return InfoLog().find("preocess crash") != std::string::npos; }, 60s));
  const auto txt = Files(".txt"), dmp = Files(".dmp");
  ASSERT_EQ(txt.size(), 1u);
  ASSERT_EQ(dmp.size(), 1u);
  EXPECT_EQ(txt[0].stem(), dmp[0].stem());
  EXPECT_NE(txt[0].filename().string().find(" crash " + std::to_string(m_crashedPid) + "_0.txt"),
            std::string::npos);

  const std::vector<std::string> lines = Lines(tavro_test::ReadFileBytes(txt[0]));
  ASSERT_GT(lines.size(), 30u);
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "Exception:");
  EXPECT_EQ(lines[3], std::string("Module=") + c.module);
  char code[64];
  snprintf(code, sizeof code, "ExceptionCode=0x%08x, %s", c.code, GetExceptionName(c.code));
  EXPECT_EQ(lines[4], code);
  EXPECT_EQ(lines[5].rfind("eip=0x", 0), 0u) << lines[5];
  EXPECT_NE(lines[5].find(", edi=0x"), std::string::npos);
  EXPECT_EQ(lines[7], "Summary:");
  const char* summary[] = {"WorkingSetSize=", "PagefileUsage=", "UserName=",     "ComputerName=",
                           "OSVer=",          "CPU=",           "MemoryLoad=",   "TotalPhys=",
                           "AvailPhys=",      "TotalVirtual=",  "AvailVirtual=", "DriveType="};
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(lines[8 + i].rfind(summary[i], 0), 0u) << lines[8 + i];
  EXPECT_EQ(lines[20], "ProductVer=1.0.10");
  const char* system[] = {"System=", "Cpu=", "Motherboard=", "Memory=", "Screen=", "Graphics=", "OpenGL="};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(lines[21 + i].rfind(system[i], 0), 0u) << lines[21 + i];
  EXPECT_EQ(lines[28], "");
  EXPECT_EQ(lines[29], "Call Stack:");
  // The first frame is the faulting instruction (the C library's own
  // frames keep no frame pointer, so a walk from there ends early).
  const std::string firstFrame = std::string(c.module) + std::string(20 - strlen(c.module), ' ');
  EXPECT_EQ(lines[30].rfind(firstFrame + " 0x", 0), 0u) << lines[30];

  const Dump dump = ReadDump(dmp[0]);
  ASSERT_TRUE(dump.opened);
  EXPECT_EQ(dump.header.exceptionCode, c.code);
  EXPECT_EQ(dump.header.processId, static_cast<uint32_t>(m_crashedPid));
  EXPECT_EQ(dump.header.dumpType, 0x164u);
  EXPECT_EQ(dump.registers.at("rip"), dump.header.exceptionAddress);
  // The stack bytes start at the stack pointer, or where the stack begins
  // when an overflow left the pointer in the guard below it.
  if (c.code == EXCEPTION_STACK_OVERFLOW)
    EXPECT_GE(dump.header.stackStart, dump.registers.at("rsp"));
  else
    EXPECT_EQ(dump.header.stackStart, dump.registers.at("rsp"));
  EXPECT_GT(dump.stack.size(), 0u);
  ASSERT_FALSE(dump.modules.empty());
  EXPECT_EQ(dump.modules[0].substr(dump.modules[0].rfind('\\') + 1), TAVRO_TEST_EXE_NAME);

  const std::wstring base = PathMgr::Instance()->GetLogPath() + txt[0].stem().wstring();
  EXPECT_EQ(IniValue(L"log_path"), base + L".txt");
  EXPECT_EQ(IniValue(L"dump_path"), base + L".dmp");
  // The cache folder is gone, the file its link named is not.
  EXPECT_FALSE(fs::exists(m_root.path() / "data" / "Telmora" / "cache"));
  EXPECT_EQ(tavro_test::ReadFileBytes(m_root.path() / "outside"), "kept");
  // Nothing was sent.
  EXPECT_TRUE(Events().empty());
  EXPECT_TRUE(Stored().empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, CrashFaultTest,
                         ::testing::Values(FaultCase{"null", SIGSEGV, EXCEPTION_ACCESS_VIOLATION, TAVRO_TEST_EXE_NAME},
                                           FaultCase{"abort", SIGABRT, STATUS_FATAL_APP_EXIT, "libc.so.6"},
                                           FaultCase{"stack", SIGSEGV, EXCEPTION_STACK_OVERFLOW, TAVRO_TEST_EXE_NAME},
                                           FaultCase{"divide", SIGFPE, EXCEPTION_INT_DIVIDE_BY_ZERO,
                                                     TAVRO_TEST_EXE_NAME}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.fault); });

// The answer "send and restart": the zip goes to the event service and the
// object storage, the ini entry goes once the put succeeded, and the client
// runs again.
TEST_F(CrashClientTest, SendAndRestartShipTheReportAndStartTheClientAgain) {
  EXPECT_EQ(CrashClient("null", "ok:11"), 128 + SIGSEGV);
  ASSERT_TRUE(tavro_test::Eventually([&] { return !Stored().empty(); }, 90s)) << InfoLog();
  const auto stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  const std::string key = stored.begin()->first;
  EXPECT_EQ(key.rfind("pc-client-log/ann/dump-log-", 0), 0u) << key;
  EXPECT_EQ(key.substr(key.size() - 4), ".zip");
  const std::string zipName = key.substr(std::string("pc-client-log/ann/").size());

  const auto txt = Files(".txt");
  ASSERT_EQ(txt.size(), 1u);
  const std::string report = tavro_test::ReadFileBytes(txt[0]);
  std::map<std::string, std::string> entries;
  {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(stored.begin()->second.data(), stored.begin()->second.size(), 0, &error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr);
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
      zip_stat_t st;
      zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
      std::string content(st.size, '\0');
      zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
      zip_fread(f, content.data(), st.size);
      zip_fclose(f);
      entries[zip_get_name(archive, static_cast<zip_uint64_t>(i), 0)] = content;
    }
    zip_discard(archive);
    zip_error_fini(&error);
  }
  EXPECT_EQ(entries[txt[0].filename().string()], report);
  EXPECT_TRUE(ReadDump(Files(".dmp")[0]).opened);
  EXPECT_EQ(entries.count(Files(".dmp")[0].filename().string()), 1u);
  bool hasInfoLog = false;
  for (const auto& [name, content] : entries) hasInfoLog |= name.rfind("info_", 0) == 0;
  EXPECT_TRUE(hasInfoLog);
  // No ".bak" copy is left behind.
  EXPECT_TRUE(Files(".bak").empty());

  const auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  neb::CJsonObject event;
  ASSERT_TRUE(event.Parse(events[0]));
  EXPECT_EQ(event.GetString("data"), report);
  EXPECT_EQ(event.GetString("app_name"), "4");
  EXPECT_EQ(event.GetString("user_name"), "ann");
  EXPECT_EQ(event.GetString("version"), "1.0.10");
  EXPECT_EQ(event.GetString("file_name"), zipName);

  ASSERT_TRUE(tavro_test::Eventually([&] { return IniValue(L"log_path").empty() && IniValue(L"dump_path").empty(); }, 30s));
  const std::string log = InfoLog();
  EXPECT_NE(log.find("has restart: "), std::string::npos);
  EXPECT_NE(log.find("upload dump file succ: "), std::string::npos);

  // The client started again: its main window shows, and is ended here.
  HWND restarted = nullptr;
  DWORD owner = 0;
  ASSERT_TRUE(tavro_test::Eventually(
      [&] {
        restarted = FindWindowW(nullptr, kMainWindowTitle);
        return restarted && GetWindowThreadProcessId(restarted, &owner) != 0;
      },
      90s));
  EXPECT_NE(owner, static_cast<DWORD>(m_crashedPid));
  PostMessageW(restarted, WM_COMMAND, IDCANCEL, 0);
  EXPECT_TRUE(tavro_test::Eventually([&] { return !IsWindow(restarted); }, 60s));
}

// A report whose put failed keeps its ini entry; the next log shipment packs
// it and removes the entry only once its own upload succeeded.
TEST_F(CrashClientTest, AFailedUploadLeavesTheEntryForTheNextLogShipment) {
  m_peers.credentialCode = 1;  // no storage credential
  EXPECT_EQ(CrashClient("divide", "ok:10"), 128 + SIGFPE);
  ASSERT_TRUE(tavro_test::Eventually([&] { return InfoLog().find("upload dump file fail: ") != std::string::npos; }, 90s))
      << InfoLog();
  EXPECT_EQ(Events().size(), 1u);  // the event went out all the same
  EXPECT_TRUE(Stored().empty());
  const auto txt = Files(".txt");
  ASSERT_EQ(txt.size(), 1u);
  const std::wstring base = PathMgr::Instance()->GetLogPath() + txt[0].stem().wstring();
  ASSERT_EQ(IniValue(L"log_path"), base + L".txt");

  // Log shipping in this process, on the crashed client's data root.
  ASSERT_TRUE(Sql::Instance()->Open(""));
  tavro_test::RecordingPage page;
  SetUploadPage(&page);
  auto ship = [&] {
    page.Clear();
    uploadLogs::GetInstance()->StartUploadLogs("ann");
    EXPECT_TRUE(page.WaitFor("upload-log", 2));
    uploadLogs::GetInstance()->Join();
  };
  ship();  // the credential is still refused: the entry stays
  EXPECT_EQ(IniValue(L"log_path"), base + L".txt");
  EXPECT_EQ(IniValue(L"dump_path"), base + L".dmp");
  m_peers.credentialCode = 0;
  ship();
  EXPECT_EQ(IniValue(L"log_path"), L"");
  EXPECT_EQ(IniValue(L"dump_path"), L"");
  const auto stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_NE(stored.begin()->second.find(txt[0].filename().string()), std::string::npos);
  StopAndJoinUploadWork();
  SetUploadPage(nullptr);
  Sql::Instance()->Close();
}

}  // namespace
