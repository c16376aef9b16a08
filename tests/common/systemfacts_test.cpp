/*
 * Checks the PC id, MAC address, GPU memory level, Windows version, locale and child process
 * queries against machine facts that the tests set. The fixture sends the PC id file to a
 * temporary directory and clears the caches before and after each test. The PC id and the GPU
 * level are kept once found, so a test that wants a new value must reset the caches after changing
 * the facts. The other queries are repeated after a change without a reset. Two tests look at the
 * real machine instead, one at its adapters and one at a forked child.
 */
#include "common/commonfun/SystemFacts.h"

#include <gtest/gtest.h>
#include <iphlpapi.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <win32/test/sysinfo.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/ChildProcess.h"

namespace fs = std::filesystem;
using win32test::FakeNetworkAdapter;

namespace {

const wchar_t kCurrentVersion[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// The name comes from the last address byte, so Mac(0x02) gives "{2}" and an empty address "{0}".
// It has to be built before mac is moved away. Adapters with the same last byte share a name.
FakeNetworkAdapter Adapter(const std::wstring& description, DWORD ifType, bool up, std::vector<BYTE> mac,
                           std::vector<std::string> gateways = {}) {
  FakeNetworkAdapter a;
  a.name = "{" + std::to_string(mac.empty() ? 0 : mac.back()) + "}";
  a.description = description;
  a.ifType = ifType;
  a.up = up;
  a.mac = std::move(mac);
  a.gateways = std::move(gateways);
  return a;
}

// Only the last byte varies, so it alone decides the sort order; Mac(0x01) is printed as
// 00AA00000001.
std::vector<BYTE> Mac(BYTE last) { return {0x00, 0xAA, 0x00, 0x00, 0x00, last}; }

class SystemFacts : public ::testing::Test {
 protected:
  // The data directory must be redirected before the first GetPcId call, which would otherwise
  // read or write the id file elsewhere. An id or GPU level cached by an earlier test has to go as
  // well.
  void SetUp() override {
    setenv("XDG_DATA_HOME", m_tmp.path().c_str(), 1);
    m_pcidFile = m_tmp.path() / "tavro" / "users" / "pcid.data";
    ResetSystemFactCaches();
  }
  // Runs before the members are destroyed, so the temporary directory still exists while the
  // variable and the caches are cleared.
  void TearDown() override {
    unsetenv("XDG_DATA_HOME");
    ResetSystemFactCaches();
    win32test::ResetSystemFacts();
  }

  // Binary mode keeps line ends as they are, and a missing file reads as empty text.
  std::string PcIdFile() {
    std::ifstream in(m_pcidFile, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  tavro_test::TempDir m_tmp;
  tavro_test::LogCapture m_log;
  fs::path m_pcidFile;
};

TEST_F(SystemFacts, PcIdOfTwoAdaptersIsTheCountAndTheDigestOfTheSortedAddresses) {
  // The addresses are given in reverse order to show the sorting. The all-zero address enters
  // neither the digest nor the count, so three adapters give the prefix 2.
  win32test::SetNetworkAdapters({Adapter(L"B", 6, true, Mac(0x02)), Adapter(L"A", 6, true, Mac(0x01)),
                                 Adapter(L"no address", 6, true, {0, 0, 0, 0, 0, 0})});
  // md5 of "00AA00000001|00AA00000002"
  const std::string expected = "2-8d397dc28dfab8c405a5f6e665d57676";
  EXPECT_EQ(GetPcId(), expected);
  EXPECT_EQ(PcIdFile(), expected);
  EXPECT_EQ(m_log.Count("calculate pcid: " + expected), 1);
  EXPECT_EQ(m_log.Count("calculate pcid write succ"), 1);

  // Computed once per process: a changed machine does not change it.
  win32test::SetNetworkAdapters({Adapter(L"A", 6, true, Mac(0x01))});
  EXPECT_EQ(GetPcId(), expected);
}

TEST_F(SystemFacts, PcIdOfOneAdapterHasNoCountPrefix) {
  win32test::SetNetworkAdapters({Adapter(L"A", 6, true, Mac(0x01))});
  EXPECT_EQ(GetPcId(), "4defd522718cc0ce0674167da3e15fe7");  // md5 of "00AA00000001"
}

TEST_F(SystemFacts, PcIdFileIsUsedUnchanged) {
  // Opening the stream creates the file but not its directories, so these must be made first.
  fs::create_directories(m_pcidFile.parent_path());
  // The temporary stream is closed at the end of the statement, so the text is on disk before
  // GetPcId reads it. The newline must come back too, since the id is neither trimmed nor
  // recomputed from the adapter.
  std::ofstream(m_pcidFile, std::ios::binary) << "kept-id\n";
  win32test::SetNetworkAdapters({Adapter(L"A", 6, true, Mac(0x01))});
  EXPECT_EQ(GetPcId(), "kept-id\n");
  EXPECT_EQ(m_log.Count("got cache pcid from file: kept-id"), 1);
  EXPECT_EQ(PcIdFile(), "kept-id\n");
}

TEST_F(SystemFacts, PcIdWithoutAdaptersIsEmptyAndComputedAgainLater) {
  win32test::SetNetworkAdapters({});
  EXPECT_EQ(GetPcId(), "");
  EXPECT_EQ(GetMacAddress(), "");
  // The empty id was not cached, so this works without a reset and the file is written now.
  win32test::SetNetworkAdapters({Adapter(L"A", 6, true, Mac(0x01))});
  EXPECT_EQ(GetPcId(), "4defd522718cc0ce0674167da3e15fe7");
  EXPECT_EQ(PcIdFile(), "4defd522718cc0ce0674167da3e15fe7");
}

TEST_F(SystemFacts, MacAddressOfTheBestScoredAdapter) {
  const DWORD kOther = 1, kEthernet = 6, kWireless = 71, kLoopback = 24;
  struct Case {
    const char* what;
    std::vector<FakeNetworkAdapter> adapters;
    std::string expected;
  } cases[] = {
      {"ethernet that is down beats connected wireless",
       {Adapter(L"Wireless LAN", kWireless, true, Mac(0x02), {"192.168.1.1"}),
        Adapter(L"Realtek PCIe GbE", kEthernet, false, Mac(0x01))},
       "00AA00000001"},
      {"a virtual description loses its 10 points",
       {Adapter(L"VMware Virtual Ethernet Adapter", kEthernet, true, Mac(0x01), {"10.0.0.1"}),
        Adapter(L"Intel Ethernet", kEthernet, true, Mac(0x02))},
       "00AA00000002"},
      {"USB with its blank is a penalty word",
       {Adapter(L"Realtek USB GbE Family Controller", kEthernet, true, Mac(0x01)),
        Adapter(L"USB-less Ethernet", kEthernet, true, Mac(0x02))},
       "00AA00000002"},
      {"equal scores keep the first",
       {Adapter(L"Eth A", kEthernet, true, Mac(0x05)), Adapter(L"Eth B", kEthernet, true, Mac(0x04))},
       "00AA00000005"},
      {"an adapter without physical address is passed over",
       {Adapter(L"Loopback", kLoopback, true, {}), Adapter(L"Remote NDIS", kOther, true, Mac(0x03))},
       "00AA00000003"},
      {"no adapter scores above zero: all addresses sorted and joined",
       {Adapter(L"Virtual B", kOther, false, Mac(0x02)), Adapter(L"Virtual A", kOther, false, Mac(0x01))},
       "00AA00000001_00AA00000002"},
  };
  // No reset is needed between cases, because the address is worked out again on each call.
  for (const auto& c : cases) {
    win32test::SetNetworkAdapters(c.adapters);
    EXPECT_EQ(GetMacAddress(), c.expected) << c.what;
  }

  // Eight-byte addresses are given whole.
  win32test::SetNetworkAdapters({Adapter(L"Firewire", kEthernet, true, {1, 2, 3, 4, 5, 6, 7, 0xAB})});
  EXPECT_EQ(GetMacAddress(), "01020304050607AB");

  // The adapter set above is still there, so the empty result comes from the failed listing.
  win32test::FailNetworkAdapterListing(true);
  EXPECT_EQ(GetMacAddress(), "");
}

TEST_F(SystemFacts, MacAddressFailsWhenTheListDoesNotFitItsBuffer) {
  std::vector<FakeNetworkAdapter> many;
  // Every entry has a usable address, so an empty result means that a list too long for the buffer
  // is dropped whole and not read in part.
  for (int i = 0; i < 200; ++i) many.push_back(Adapter(L"Ethernet adapter with a long description", 6, true, Mac(1)));
  win32test::SetNetworkAdapters(many);
  EXPECT_EQ(GetMacAddress(), "");
}

TEST_F(SystemFacts, RealAdaptersGiveHexDigitsOrNothing) {
  // No adapters are set here, so the result depends on the machine running the test. Empty text
  // passes as well, and the underscore is allowed for the joined form.
  std::string mac = GetMacAddress();
  EXPECT_TRUE(std::all_of(mac.begin(), mac.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '_';
  })) << mac;
}

TEST_F(SystemFacts, GpuLevelFollowsTheLargestDedicatedMemory) {
  struct Case {
    std::vector<uint64_t> dedicatedMb;
    int level;
  } cases[] = {
      {{512}, 10}, {{128}, 4}, {{129}, 5}, {{511}, 5}, {{1023}, 10}, {{1024}, 20}, {{0, 2048, 256}, 20}, {{}, 4},
  };
  for (const auto& c : cases) {
    std::vector<win32test::FakeGpu> gpus;
    // The shift by 20 turns megabytes into bytes. Each adapter also has 4096 MB of shared memory,
    // which must not raise the level.
    for (uint64_t mb : c.dedicatedMb) gpus.push_back({L"GPU", mb << 20, 0, 4096ull << 20, 0, 0});
    win32test::SetGpuAdapters(gpus);
    // Without this each case after the first would get the level cached by the first.
    ResetSystemFactCaches();
    EXPECT_EQ(GetGpuMemoryLevel(), c.level) << (c.dedicatedMb.empty() ? 0 : c.dedicatedMb[0]);
  }
}

TEST_F(SystemFacts, GpuLevelIsComputedOnceAndLogsEachAdapter) {
  // The three sizes differ, so each log line shows that it reports its own field, in megabytes.
  win32test::SetGpuAdapters({{L"显卡 Radeon", 512ull << 20, 64ull << 20, 4096ull << 20, 0x1002, 1}});
  EXPECT_EQ(GetGpuMemoryLevel(), 10);
  EXPECT_EQ(m_log.Count("设备描述:显卡 Radeon"), 1);
  EXPECT_EQ(m_log.Count("系统视频内存:64"), 1);
  EXPECT_EQ(m_log.Count("专用视频内存:512"), 1);
  EXPECT_EQ(m_log.Count("共享系统内存:4096"), 1);

  // An empty list would give 4 if it were looked at, so 10 shows the cached level.
  win32test::SetGpuAdapters({});
  EXPECT_EQ(GetGpuMemoryLevel(), 10);

  ResetSystemFactCaches();
  // Having no DXGI factory gives level 10, unlike an empty adapter list, which gives 4.
  win32test::FailCreateDXGIFactory(true);
  EXPECT_EQ(GetGpuMemoryLevel(), 10);  // no DXGI
}

TEST_F(SystemFacts, VersionCodesAndNames) {
  auto server = [](win32test::WindowsVersion v) {
    v.productType = VER_NT_SERVER;
    return v;
  };
  auto build = [](DWORD b) {
    auto v = win32test::Windows10();
    v.build = b;
    return v;
  };
  // The same Windows 11 with and without the manifest flag must give the same code and names.
  auto w11Manifested = win32test::Windows11();
  w11Manifested.manifested = true;
  auto xp64 = win32test::WindowsXP();
  xp64.minor = 2;
  // Copied from the 5.2 workstation, so only the product type and the R2 flag separate Server 2003
  // R2 from XP x64.
  auto srv2003r2 = server(xp64);
  srv2003r2.serverR2 = true;
  auto ancient = win32test::WindowsXP();
  ancient.major = 3;
  ancient.minor = 51;

  // The narrow and the wide name are separate expectations because they can differ: Windows 8 is
  // "8" in one and "8.0" in the other, and Server 2012 is named as a server only in the narrow
  // one. Code 81 stands for both 8.1 and Server 2012, so a code does not always identify one
  // system.
  struct Case {
    const char* what;
    win32test::WindowsVersion version;
    int code;
    const char* name;
    const wchar_t* wideName;
  } cases[] = {
      {"11", win32test::Windows11(), 110, "Microsoft Windows 11", L"Microsoft Windows 11"},
      {"11 manifested", w11Manifested, 110, "Microsoft Windows 11", L"Microsoft Windows 11"},
      {"10", win32test::Windows10(), 100, "Microsoft Windows 10", L"Microsoft Windows 10"},
      {"10 build 21999", build(21999), 100, "Microsoft Windows 10", L"Microsoft Windows 10"},
      {"10 build 22000", build(22000), 110, "Microsoft Windows 11", L"Microsoft Windows 11"},
      {"8.1", win32test::Windows81(), 81, "Microsoft Windows 8.1", L"Microsoft Windows 8.1"},
      {"8", win32test::Windows8(), 80, "Microsoft Windows 8", L"Microsoft Windows 8.0"},
      {"2012", server(win32test::Windows8()), 81, "Microsoft Windows Server 2012", L"Microsoft Windows 8.0"},
      {"7", win32test::Windows7(), 70, "Microsoft Windows 7", L"Microsoft Windows 7"},
      {"2008 R2", server(win32test::Windows7()), 71, "Microsoft Windows Server 2008 R2",
       L"Microsoft Windows Server 2008 R2"},
      {"XP", win32test::WindowsXP(), 51, "Microsoft Windows XP", L"Microsoft Windows XP"},
      {"XP x64", xp64, 52, "Microsoft Windows XP Professional x64 Edition",
       L"Microsoft Windows XP Professional x64 Edition"},
      {"2003 R2", srv2003r2, 54, "Microsoft Windows Server 2003 R2", L"Microsoft Windows Server 2003 R2"},
      {"3.51", ancient, 0, "unknown", L"未知操作系统"},
  };
  // Held fixed so that the cases differ only in their version data.
  win32test::SetProcessorArchitecture(PROCESSOR_ARCHITECTURE_AMD64);
  for (const auto& c : cases) {
    win32test::SetWindowsVersion(c.version);
    // Filled beforehand to show that the name is overwritten in every case, the unknown one
    // included.
    std::string name = "stale";
    EXPECT_EQ(GetOsVersionName(name), c.code) << c.what;
    EXPECT_EQ(name, c.name) << c.what;
    EXPECT_EQ(GetOsNameW(), c.wideName) << c.what;
  }

  win32test::SetWindowsVersion(win32test::Windows7());
  win32test::FailGetVersionEx(true);
  std::string name;
  EXPECT_EQ(GetOsVersionName(name), 0);
  EXPECT_EQ(name, "unknown");
}

TEST_F(SystemFacts, Windows11IsToldFromWindows10ByTheCurrentBuildValue) {
  win32test::SetWindowsVersion(win32test::Windows11());
  // The version stays Windows 11 throughout; only the registry value changes. Without it the
  // answer falls back to Windows 10, and 22000 is the first build taken as 11.
  win32test::RemoveMachineRegistryValue(kCurrentVersion, L"CurrentBuild");
  EXPECT_EQ(GetOsNameW(), L"Microsoft Windows 10");
  win32test::SetMachineRegistryString(kCurrentVersion, L"CurrentBuild", L"21999");
  EXPECT_EQ(GetOsNameW(), L"Microsoft Windows 10");
  win32test::SetMachineRegistryString(kCurrentVersion, L"CurrentBuild", L"22000");
  EXPECT_EQ(GetOsNameW(), L"Microsoft Windows 11");
}

TEST_F(SystemFacts, DisplayVersionIsReadIntoA32ByteBuffer) {
  EXPECT_EQ(GetOsDisplayVersion(), L"22H2");
  // At two bytes a character, 32 bytes hold fifteen characters and the terminator. One character
  // more gives empty text, not a shortened version.
  win32test::SetMachineRegistryString(kCurrentVersion, L"DisplayVersion", L"fifteen chars..");
  EXPECT_EQ(GetOsDisplayVersion(), L"fifteen chars..");
  win32test::SetMachineRegistryString(kCurrentVersion, L"DisplayVersion", L"sixteen chars...");
  EXPECT_EQ(GetOsDisplayVersion(), L"");
  win32test::SetWindowsVersion(win32test::Windows81());
  // Drops the value set above, so that Windows 8.1 is seen without a display version.
  win32test::ResetMachineRegistry();
  EXPECT_EQ(GetOsDisplayVersion(), L"");
}

TEST_F(SystemFacts, SixtyFourBitMeansX64OrItanium) {
  // ARM64 is expected to give false, so a false result does not mean a 32-bit processor.
  const std::pair<WORD, bool> cases[] = {{PROCESSOR_ARCHITECTURE_AMD64, true},
                                         {PROCESSOR_ARCHITECTURE_IA64, true},
                                         {PROCESSOR_ARCHITECTURE_INTEL, false},
                                         {PROCESSOR_ARCHITECTURE_ARM64, false}};
  for (const auto& [arch, expected] : cases) {
    win32test::SetProcessorArchitecture(arch);
    EXPECT_EQ(IsOs64Bit(), expected) << arch;
  }
}

TEST_F(SystemFacts, LocaleAndVirtualMachineComeFromThePlatform) {
  win32test::SetUserLocaleName(L"zh-CN");
  EXPECT_EQ(GetUserLocaleName(), L"zh-CN");
  win32test::SetUserLocaleName(L"");
  EXPECT_EQ(GetUserLocaleName(), L"");

  win32test::SetVirtualMachine(true);
  EXPECT_TRUE(IsRunningInVirtualMachine());
  win32test::SetVirtualMachine(false);
  EXPECT_FALSE(IsRunningInVirtualMachine());
}

TEST_F(SystemFacts, ChildProcessesAreThoseWithTheGivenParent) {
  // Process 104 is a grandchild of 100 and must be left out. Process 103 has the same name as its
  // parent, which makes no difference, since only the parent id is compared.
  win32test::SetProcessList({{1, 0, L"init"},
                             {100, 1, L"tavro.exe"},
                             {101, 100, L"aapt.exe"},
                             {102, 1, L"x"},
                             {103, 100, L"tavro.exe"},
                             {104, 101, L"grandchild"}});
  EXPECT_EQ(GetChildProcessIds(100), (std::vector<DWORD>{101, 103}));
  EXPECT_TRUE(GetChildProcessIds(999).empty());
  // The list still holds two children of 100, so the empty result comes from the failed snapshot.
  win32test::FailProcessSnapshot(true);
  EXPECT_TRUE(GetChildProcessIds(100).empty());
}

TEST_F(SystemFacts, ARealChildOfThisProcessIsFound) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child waits here so that it is still alive when the parent takes the list. Should it
    // wake, _exit ends it without running the test program's exit handlers a second time.
    pause();
    _exit(0);
  }
  std::vector<DWORD> children = GetChildProcessIds(GetCurrentProcessId());
  // The child is killed and reaped before the check, so none is left behind when the check fails.
  tavro_test::SignalChild(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_NE(std::find(children.begin(), children.end(), static_cast<DWORD>(child)), children.end());
}

}  // namespace
