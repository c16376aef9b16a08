/*
 * Checks Win32 system-information calls that run on a POSIX host: Windows version, processor,
 * locale, network adapters, process snapshots, graphics adapters and the virtual machine answer.
 * Some tests compare the answers with what the host itself says, through /sys/class/net, the
 * environment or a forked child. Others first install made-up facts or forced failures through the
 * win32test setters and then call the ordinary API. Those settings outlive the call that makes
 * them, so the order of setters within a test matters, and the shared fixture resets them after
 * each test.
 */
#include <arpa/inet.h>
#include <dxgi.h>
#include <gtest/gtest.h>
#include <iphlpapi.h>
#include <signal.h>
#include <sys/wait.h>
#include <tlhelp32.h>
#include <unistd.h>
#include <win32/test/sysinfo.h>
#include <windows.h>
#include <winternl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace {

class SystemFactsStandIn : public ::testing::Test {
 protected:
  // GoogleTest runs this even when a failed ASSERT has ended the test body early, so a forced
  // failure or fake list does not reach the next test.
  void TearDown() override { win32test::ResetSystemFacts(); }
};

// Gives the first line without its newline. A file that cannot be opened gives an empty string
// instead of an error, so a comparison with it fails in the calling test.
std::string SysFile(const std::string& iface, const char* name) {
  std::ifstream in(std::filesystem::path("/sys/class/net") / iface / name);
  std::string line;
  std::getline(in, line);
  return line;
}

// The size field tells GetVersionExW that the longer EX structure is passed, which is what makes
// the product type and service pack fields available. EXPECT is used because ASSERT cannot appear
// in a function that returns a value.
OSVERSIONINFOEXW Reported() {
  OSVERSIONINFOEXW v{};
  v.dwOSVersionInfoSize = sizeof v;
  EXPECT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&v)));
  return v;
}

TEST_F(SystemFactsStandIn, VersionExReportsSixTwoAboveWindows8WhileThePebAndNtdllKnowBetter) {
  win32test::SetWindowsVersion(win32test::Windows11());
  OSVERSIONINFOEXW v = Reported();
  EXPECT_EQ(v.dwMajorVersion, 6u);
  EXPECT_EQ(v.dwMinorVersion, 2u);
  EXPECT_EQ(v.dwBuildNumber, 9200u);
  EXPECT_EQ(v.wProductType, VER_NT_WORKSTATION);

  // The process environment block is not subject to the compatibility answer, so it holds 10.0
  // while GetVersionExW says 6.2.
  PPEB peb = NtCurrentPeb();
  EXPECT_EQ(peb->OSMajorVersion, 10u);
  EXPECT_EQ(peb->OSMinorVersion, 0u);
  EXPECT_EQ(peb->OSBuildNumber, 22621);

  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  ASSERT_NE(ntdll, nullptr);
  // Looked up by name, as programs do for this ntdll export. The cast has to match its shape:
  // three output pointers and no result.
  auto fn = reinterpret_cast<void (*)(LPDWORD, LPDWORD, LPDWORD)>(GetProcAddress(ntdll, "RtlGetNtVersionNumbers"));
  ASSERT_NE(fn, nullptr);
  DWORD major = 0, minor = 0, build = 0;
  fn(&major, &minor, &build);
  EXPECT_EQ(major, 10u);
  EXPECT_EQ(minor, 0u);
  // The call may set flag bits at the top of the build number, so only the low word is compared:
  // 0xF000585D & 0xFFFF is 0x585D, which is 22621.
  EXPECT_EQ(build & 0xFFFF, 22621u);

  // The same version with only the manifest flag changed: GetVersionExW now gives 10 and 22621
  // where it gave 6 and 9200 above.
  auto manifested = win32test::Windows11();
  manifested.manifested = true;
  win32test::SetWindowsVersion(manifested);
  EXPECT_EQ(Reported().dwMajorVersion, 10u);
  EXPECT_EQ(Reported().dwBuildNumber, 22621u);
}

TEST_F(SystemFactsStandIn, VersionExReportsOlderVersionsAsTheyAre) {
  // 6.1 lies below the 6.2 at which an unmanifested program is capped, so it comes through
  // unchanged without the manifest flag.
  win32test::SetWindowsVersion(win32test::Windows7());
  OSVERSIONINFOEXW v = Reported();
  EXPECT_EQ(v.dwMajorVersion, 6u);
  EXPECT_EQ(v.dwMinorVersion, 1u);
  EXPECT_EQ(v.dwBuildNumber, 7601u);
  EXPECT_EQ(v.wServicePackMajor, 1);
  EXPECT_STREQ(v.szCSDVersion, L"Service Pack 1");
  EXPECT_EQ(v.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));

  OSVERSIONINFOW basic{};
  basic.dwOSVersionInfoSize = sizeof basic;
  EXPECT_TRUE(GetVersionExW(&basic));
  // Twelve bytes is shorter than either version structure, so the call has to refuse it.
  basic.dwOSVersionInfoSize = 12;
  EXPECT_FALSE(GetVersionExW(&basic));
  win32test::FailGetVersionEx(true);
  // The valid size is put back so that the refusal below can come only from the forced failure,
  // not from the 12 left in the field.
  basic.dwOSVersionInfoSize = sizeof basic;
  EXPECT_FALSE(GetVersionExW(&basic));

  // R2 has the same version number, 5.2, as the server release before it, so a program tells them
  // apart by SM_SERVERR2. The forced GetVersionExW failure is still on here and must not affect
  // this metric.
  auto server = win32test::WindowsXP();
  server.minor = 2;
  server.productType = VER_NT_SERVER;
  server.serverR2 = true;
  win32test::SetWindowsVersion(server);
  EXPECT_EQ(GetSystemMetrics(SM_SERVERR2), 1);
}

TEST_F(SystemFactsStandIn, ProcessorArchitectureComesFromTheMachine) {
  SYSTEM_INFO si{};
  GetNativeSystemInfo(&si);
#if defined(__x86_64__)
  EXPECT_EQ(si.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
#elif defined(__aarch64__)
  EXPECT_EQ(si.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_ARM64);
#endif
  EXPECT_GE(si.dwNumberOfProcessors, 1u);
  EXPECT_GT(si.dwPageSize, 0u);

  // Module names are matched without regard to case, and the .dll ending may be left out.
  HMODULE kernel32 = GetModuleHandleW(L"KERNEL32");
  auto native = reinterpret_cast<void (*)(LPSYSTEM_INFO)>(GetProcAddress(kernel32, "GetNativeSystemInfo"));
  ASSERT_NE(native, nullptr);
  // The 32-bit value differs from what either branch above expects of the host, so seeing it
  // proves that the looked-up function honours the setting.
  win32test::SetProcessorArchitecture(PROCESSOR_ARCHITECTURE_INTEL);
  native(&si);
  EXPECT_EQ(si.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_INTEL);
}

TEST_F(SystemFactsStandIn, LocaleNameFollowsTheEnvironment) {
  // The tables pair LC_ALL and LANG with the Windows name expected. LC_ALL goes before LANG, the
  // part from the dot or @ on is dropped, and the underscore becomes a hyphen: de_DE@euro gives
  // de-DE. C, POSIX and malformed values give en-US.
  struct Case {
    const char* lcAll;
    const char* lang;
    const wchar_t* expected;
  } cases[] = {
      {"", "zh_CN.UTF-8", L"zh-CN"},
      {"", "en_GB.utf8", L"en-GB"},
      {"de_DE@euro", "zh_CN.UTF-8", L"de-DE"},
      {"", "C", L"en-US"},
      {"", "POSIX", L"en-US"},
      {"", "C.UTF-8", L"en-US"},
      {"", "", L"en-US"},
      {"", "ja", L"ja"},
      {"", "bogus_value!", L"en-US"},
  };
  // Copied into strings because setenv may invalidate the pointers getenv returned.
  std::string oldAll = std::getenv("LC_ALL") ? std::getenv("LC_ALL") : "";
  std::string oldLang = std::getenv("LANG") ? std::getenv("LANG") : "";
  for (const auto& c : cases) {
    setenv("LC_ALL", c.lcAll, 1);
    setenv("LANG", c.lang, 1);
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {0};
    int n = GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
    // EXPECT, not ASSERT, so that a failing case does not skip the lines after the loop that
    // restore the environment.
    EXPECT_STREQ(name, c.expected) << c.lcAll << " / " << c.lang;
    // The returned length counts the terminating null: zh-CN gives 6.
    EXPECT_EQ(n, static_cast<int>(wcslen(c.expected)) + 1);
  }
  setenv("LC_ALL", oldAll.c_str(), 1);
  setenv("LANG", oldLang.c_str(), 1);

  // Three characters cannot hold the six that zh-CN needs, and the call reports that by returning
  // 0.
  wchar_t tiny[3];
  win32test::SetUserLocaleName(L"zh-CN");
  EXPECT_EQ(GetUserDefaultLocaleName(tiny, 3), 0);
  win32test::SetUserLocaleName(L"");
  wchar_t name[LOCALE_NAME_MAX_LENGTH];
  EXPECT_EQ(GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH), 0);
}

TEST_F(SystemFactsStandIn, RealAdaptersAreListedWithWellFormedAddresses) {
  std::set<std::string> interfaces;
  for (const auto& e : std::filesystem::directory_iterator("/sys/class/net")) interfaces.insert(e.path().filename());

  ULONG size = 0;
  DWORD rc = GetAdaptersInfo(nullptr, &size);
  // Both results are valid: a host whose only interface is the loopback has nothing for this older
  // listing, which leaves it out.
  ASSERT_TRUE(rc == ERROR_BUFFER_OVERFLOW || rc == ERROR_NO_DATA) << rc;
  if (rc == ERROR_BUFFER_OVERFLOW) {
    std::vector<BYTE> buf(size);
    auto* info = reinterpret_cast<PIP_ADAPTER_INFO>(buf.data());
    ASSERT_EQ(GetAdaptersInfo(info, &size), static_cast<DWORD>(ERROR_SUCCESS));
    for (auto* a = info; a; a = a->Next) {
      EXPECT_TRUE(interfaces.count(a->AdapterName)) << a->AdapterName;
      EXPECT_LE(a->AddressLength, static_cast<UINT>(MAX_ADAPTER_ADDRESS_LENGTH));
      EXPECT_NE(a->Type, static_cast<UINT>(MIB_IF_TYPE_LOOPBACK));
      in_addr parsed{};
      // inet_pton accepts only a complete dotted address, so an adapter without an address or
      // gateway must still carry text such as 0.0.0.0.
      EXPECT_EQ(inet_pton(AF_INET, a->IpAddressList.IpAddress.String, &parsed), 1);
      EXPECT_EQ(inet_pton(AF_INET, a->GatewayList.IpAddress.String, &parsed), 1);
    }
  }

  // One generous buffer replaces the usual sizing call, so success is required at the first
  // attempt.
  std::vector<BYTE> buf(48128);
  size = static_cast<ULONG>(buf.size());
  auto* list = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buf.data());
  ASSERT_EQ(GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_GATEWAYS, nullptr, list, &size),
            static_cast<ULONG>(ERROR_SUCCESS));
  size_t count = 0;
  for (auto* a = list; a; a = a->Next, ++count) {
    EXPECT_TRUE(interfaces.count(a->AdapterName)) << a->AdapterName;
    ASSERT_NE(a->Description, nullptr);
    ASSERT_NE(a->FriendlyName, nullptr);
    EXPECT_LE(a->PhysicalAddressLength, static_cast<ULONG>(MAX_ADAPTER_ADDRESS_LENGTH));
    if (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) {
      EXPECT_EQ(a->PhysicalAddressLength, 0u);
    }
    if (a->PhysicalAddressLength == 6) {
      // Six pairs of hex digits, five colons and the terminating null make 18. The digits are
      // lower case because the kernel writes them so.
      char mac[18];
      const BYTE* p = a->PhysicalAddress;
      snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", p[0], p[1], p[2], p[3], p[4], p[5]);
      EXPECT_EQ(mac, SysFile(a->AdapterName, "address"));
    }
    // The operational states are consecutive enum values, so the two bounds cover the whole set.
    EXPECT_GE(a->OperStatus, IfOperStatusUp);
    EXPECT_LE(a->OperStatus, IfOperStatusLowerLayerDown);
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      ASSERT_NE(u->Address.lpSockaddr, nullptr);
      int family = u->Address.lpSockaddr->sa_family;
      EXPECT_TRUE(family == AF_INET || family == AF_INET6);
    }
    for (auto* g = a->FirstGatewayAddress; g; g = g->Next) ASSERT_NE(g->Address.lpSockaddr, nullptr);
  }
  // Unlike the older listing, this one includes the loopback, so its length must equal the number
  // of interfaces in /sys/class/net.
  EXPECT_EQ(count, interfaces.size());
}

// The wired adapter comes first because the test reads it from the head of each list. Its
// interface type and subnet mask are left at their defaults, which the test expects to appear as
// Ethernet and 255.255.255.0.
std::vector<win32test::FakeNetworkAdapter> TwoFakes() {
  win32test::FakeNetworkAdapter wired;
  wired.name = "{wired}";
  wired.description = L"Intel(R) Ethernet Connection";
  wired.mac = {0x00, 0xAA, 0x00, 0x00, 0x00, 0x01};
  wired.ipv4 = {"192.168.1.5", "10.0.0.5"};
  wired.gateways = {"192.168.1.1"};
  win32test::FakeNetworkAdapter loop;
  loop.name = "{loop}";
  loop.description = L"Software Loopback Interface 1";
  loop.ifType = IF_TYPE_SOFTWARE_LOOPBACK;
  return {wired, loop};
}

TEST_F(SystemFactsStandIn, FakeAdaptersFillBothListingsAndSmallBuffersOverflow) {
  win32test::SetNetworkAdapters(TwoFakes());

  ULONG size = 0;
  ASSERT_EQ(GetAdaptersInfo(nullptr, &size), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
  // One byte less than the size asked for must be refused. The short length has its own variable
  // because the call writes the needed size back through the pointer.
  std::vector<BYTE> small(size - 1);
  ULONG smallSize = static_cast<ULONG>(small.size());
  EXPECT_EQ(GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(small.data()), &smallSize),
            static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
  std::vector<BYTE> buf(size);
  auto* info = reinterpret_cast<PIP_ADAPTER_INFO>(buf.data());
  ASSERT_EQ(GetAdaptersInfo(info, &size), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(info->Next, nullptr);  // the loopback adapter is not listed
  EXPECT_STREQ(info->Description, "Intel(R) Ethernet Connection");
  EXPECT_EQ(info->AddressLength, 6u);
  EXPECT_EQ(info->Address[5], 0x01);
  EXPECT_STREQ(info->IpAddressList.IpAddress.String, "192.168.1.5");
  EXPECT_STREQ(info->IpAddressList.IpMask.String, "255.255.255.0");
  ASSERT_NE(info->IpAddressList.Next, nullptr);
  EXPECT_STREQ(info->IpAddressList.Next->IpAddress.String, "10.0.0.5");
  EXPECT_STREQ(info->GatewayList.IpAddress.String, "192.168.1.1");

  size = 0;
  ASSERT_EQ(GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_GATEWAYS, nullptr, nullptr, &size),
            static_cast<ULONG>(ERROR_BUFFER_OVERFLOW));
  std::vector<BYTE> abuf(size);
  auto* list = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(abuf.data());
  ASSERT_EQ(GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_GATEWAYS, nullptr, list, &size),
            static_cast<ULONG>(ERROR_SUCCESS));
  EXPECT_STREQ(list->Description, L"Intel(R) Ethernet Connection");
  EXPECT_EQ(list->IfType, static_cast<IFTYPE>(IF_TYPE_ETHERNET_CSMACD));
  EXPECT_EQ(list->OperStatus, IfOperStatusUp);
  ASSERT_NE(list->FirstGatewayAddress, nullptr);
  // The cast holds because the fake's only gateway is an IPv4 address.
  auto* gw = reinterpret_cast<sockaddr_in*>(list->FirstGatewayAddress->Address.lpSockaddr);
  char text[INET_ADDRSTRLEN];
  EXPECT_STREQ(inet_ntop(AF_INET, &gw->sin_addr, text, sizeof text), "192.168.1.1");
  ASSERT_NE(list->Next, nullptr);
  EXPECT_EQ(list->Next->IfType, static_cast<IFTYPE>(IF_TYPE_SOFTWARE_LOOPBACK));
  EXPECT_EQ(list->Next->Next, nullptr);

  // Without the gateway flag no gateway is listed.
  size = static_cast<ULONG>(abuf.size());
  ASSERT_EQ(GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, list, &size), static_cast<ULONG>(ERROR_SUCCESS));
  EXPECT_EQ(list->FirstGatewayAddress, nullptr);

  // The forced failure takes precedence over the fakes still installed, even for a call that only
  // asks for the size.
  win32test::FailNetworkAdapterListing(true);
  EXPECT_EQ(GetAdaptersInfo(nullptr, &size), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  // With an empty list there is nothing to size, so the answer is ERROR_NO_DATA and not a buffer
  // overflow.
  win32test::SetNetworkAdapters({});
  win32test::FailNetworkAdapterListing(false);
  EXPECT_EQ(GetAdaptersInfo(nullptr, &size), static_cast<DWORD>(ERROR_NO_DATA));
}

TEST_F(SystemFactsStandIn, SnapshotFindsAChildOfThisProcess) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pause();
    // _exit skips the exit handlers and buffered output that the child inherited from the test
    // process.
    _exit(0);
  }
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snap, INVALID_HANDLE_VALUE);
  PROCESSENTRY32W e{};
  // The caller must state the structure size before the first call. One byte less is refused, and
  // the same snapshot still works once the size is right.
  e.dwSize = sizeof e - 1;
  EXPECT_FALSE(Process32FirstW(snap, &e));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
  e.dwSize = sizeof e;
  bool foundChild = false, foundSelf = false;
  for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e)) {
    // The child counts as found only if its entry also names this process as the parent.
    if (e.th32ProcessID == static_cast<DWORD>(child)) foundChild = e.th32ParentProcessID == GetCurrentProcessId();
    if (e.th32ProcessID == GetCurrentProcessId()) foundSelf = e.szExeFile[0] != 0 && e.cntThreads >= 1;
  }
  // Read before CloseHandle, since a later call may replace the last error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(CloseHandle(snap));
  // The child is ended and reaped before the results are checked, so a failed expectation leaves
  // no process behind.
  tavro_test::SignalChild(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(foundChild);
  EXPECT_TRUE(foundSelf);

  win32test::FailProcessSnapshot(true);
  EXPECT_EQ(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0), INVALID_HANDLE_VALUE);
}

TEST_F(SystemFactsStandIn, GraphicsAdaptersEnumerateUntilNotFound) {
  // The second value is the dedicated video memory in bytes: 2048ull << 20 is 2147483648, one more
  // than a signed 32-bit integer holds.
  win32test::SetGpuAdapters(
      {{L"Card A", 512ull << 20, 0, 8ull << 30, 0x10de, 1}, {L"Card B", 2048ull << 20, 0, 8ull << 30, 0x1002, 2}});
  IDXGIFactory1* factory = nullptr;
  ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(&factory)), S_OK);
  std::vector<std::wstring> names;
  IDXGIAdapter1* adapter = nullptr;
  UINT i = 0;
  for (; factory->EnumAdapters1(i, &adapter) != DXGI_ERROR_NOT_FOUND; ++i) {
    DXGI_ADAPTER_DESC1 d{};
    EXPECT_EQ(adapter->GetDesc1(&d), S_OK);
    names.push_back(d.Description);
    if (i == 1) {
      EXPECT_EQ(d.DedicatedVideoMemory, SIZE_T{2048} << 20);
    }
    // Each successful EnumAdapters1 hands over a reference that the caller has to release.
    adapter->Release();
  }
  // The pointer last held the released Card B, so null here shows that the call that found nothing
  // cleared it.
  EXPECT_EQ(adapter, nullptr);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Card A", L"Card B"}));
  IUnknown* unknown = nullptr;
  EXPECT_EQ(factory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  // QueryInterface added a second reference, so this release leaves 1 and the next leaves 0, which
  // shows that nothing else still holds the factory.
  EXPECT_EQ(unknown->Release(), 1u);
  EXPECT_EQ(factory->Release(), 0u);

  win32test::FailCreateDXGIFactory(true);
  EXPECT_TRUE(FAILED(CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(&factory))));
  // The variable still held the factory released above, so null proves that a failing creation
  // clears its output.
  EXPECT_EQ(factory, nullptr);

  // This machine's own adapters: whatever there is, enumeration ends cleanly.
  win32test::UseRealGpuAdapters();
  ASSERT_EQ(CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(&factory)), S_OK);
  for (i = 0; factory->EnumAdapters1(i, &adapter) == S_OK; ++i) adapter->Release();
  // The index now stands one past the last adapter, or at 0 on a machine with none, and asking
  // again must give the same end.
  EXPECT_EQ(factory->EnumAdapters1(i, &adapter), DXGI_ERROR_NOT_FOUND);
  factory->Release();
}

TEST_F(SystemFactsStandIn, VirtualMachineAnswerCanBeFakedAndTheRealProbeAnswers) {
  // Asked before any fake is set. Either answer is accepted, since the tests may run on real or
  // virtual hardware, but it must be exactly TRUE or FALSE.
  BOOL real = PlatformIsVirtualMachine();
  EXPECT_TRUE(real == TRUE || real == FALSE);
  // Both answers are faked in turn, so one of them must differ from the host's own.
  win32test::SetVirtualMachine(true);
  EXPECT_TRUE(PlatformIsVirtualMachine());
  win32test::SetVirtualMachine(false);
  EXPECT_FALSE(PlatformIsVirtualMachine());
}

}  // namespace
