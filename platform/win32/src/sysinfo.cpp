/*
 * Answers Windows' questions about the system (version, processor, locale, virtual machine) on
 * Linux, with values a test can put in place of the real ones. The version is simulated
 * throughout: one locked settings object holds it, and the PEB is a second copy refilled on each
 * change. Architecture, locale and the virtual machine answer each have a slot: a call reads the
 * slot first and asks the machine only when it is empty. ResetSystemFacts undoes the settings made
 * here along with those of other modules.
 */
#include <sys/utsname.h>
#include <unistd.h>
#include <win32/sysinfo.h>
#include <win32/test/sysinfo.h>
#include <windows.h>
#include <winternl.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include "fakeslot.h"
#include "sysfs.h"
#include "winversion.h"

namespace {

using win32::detail::ReadFirstLine;

using win32::detail::FakeSlot;

// The lock guards version and failVersion. The peb repeats version in the PEB's own layout, so
// whoever changes version must call FillPeb before releasing the lock.
struct VersionSettings {
  std::mutex lock;
  win32test::WindowsVersion version;
  bool failVersion = false;
  PEB peb{};
};
void FillPeb(VersionSettings& s);
// All of these outlive static destructors.
VersionSettings& Settings() {
  // Runs once, at the first use from whichever thread. The PEB is filled before the pointer is
  // handed out, so NtCurrentPeb shows the default version even when no version was ever set.
  static auto* s = [] {
    auto* settings = new VersionSettings;
    FillPeb(*settings);
    return settings;
  }();
  return *s;
}
FakeSlot<WORD>& FakeArchitecture() {
  static auto* s = new FakeSlot<WORD>;
  return *s;
}
FakeSlot<std::wstring>& FakeLocale() {
  static auto* s = new FakeSlot<std::wstring>;
  return *s;
}
FakeSlot<bool>& FakeVirtualMachine() {
  static auto* s = new FakeSlot<bool>;
  return *s;
}

// Takes no lock itself: SetWindowsVersion calls it with the lock held, and Settings while no other
// thread can reach the object yet.
void FillPeb(VersionSettings& s) {
  s.peb.OSMajorVersion = s.version.major;
  s.peb.OSMinorVersion = s.version.minor;
  s.peb.OSBuildNumber = static_cast<USHORT>(s.version.build);
  // Major in the high byte, minor in the low one: service pack 3 with minor 0 gives 0x0300.
  s.peb.OSCSDVersion = static_cast<USHORT>((s.version.servicePackMajor << 8) | s.version.servicePackMinor);
  s.peb.OSPlatformId = VER_PLATFORM_WIN32_NT;
}

WORD RealArchitecture() {
  utsname u{};
  if (uname(&u) != 0) return PROCESSOR_ARCHITECTURE_UNKNOWN;
  std::string m = u.machine;
  if (m == "x86_64") return PROCESSOR_ARCHITECTURE_AMD64;
  // Has to come before the "arm" prefix test below, which would take "arm64" for 32-bit ARM. A
  // name such as "armv7l" is left for that test.
  if (m == "aarch64" || m == "arm64") return PROCESSOR_ARCHITECTURE_ARM64;
  if (m == "ia64") return PROCESSOR_ARCHITECTURE_IA64;
  if (m.rfind("arm", 0) == 0) return PROCESSOR_ARCHITECTURE_ARM;
  // Matches i386 to i686: four characters, an 'i', any third character, then "86".
  if (m.size() == 4 && m[0] == 'i' && m.substr(2) == "86") return PROCESSOR_ARCHITECTURE_INTEL;
  return PROCESSOR_ARCHITECTURE_UNKNOWN;
}

DWORD ProcessorTypeOf(WORD arch) {
  switch (arch) {
    case PROCESSOR_ARCHITECTURE_AMD64:
      return 8664;  // PROCESSOR_AMD_X8664
    case PROCESSOR_ARCHITECTURE_INTEL:
      return 586;  // PROCESSOR_INTEL_PENTIUM
    case PROCESSOR_ARCHITECTURE_IA64:
      return 2200;  // PROCESSOR_INTEL_IA64
    default:
      return 0;
  }
}

// Locale names as Windows spells them: language, hyphen, region.
std::wstring LocaleFromPosix(const char* value) {
  // An unset variable arrives as null and is treated like an empty one, which ends in en-US.
  std::string s = value ? value : "";
  // Cuts off the character set and modifier: "pt_BR.UTF-8" becomes "pt_BR", and the result is then
  // "pt-BR".
  s = s.substr(0, s.find_first_of(".@"));
  if (s.empty() || s == "C" || s == "POSIX") return L"en-US";
  std::string lang = s.substr(0, s.find('_'));
  std::string region = s.find('_') == std::string::npos ? "" : s.substr(s.find('_') + 1);
  auto letters = [](const std::string& t) {
    return std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isalpha(c) != 0; });
  };
  // An empty region passes letters, so "de" alone gives "de". A region with digits, as in
  // "es_419", falls back to en-US as a whole; the language is not kept.
  if (lang.size() < 2 || lang.size() > 3 || !letters(lang) || !letters(region)) return L"en-US";
  std::wstring out;
  // The cast to unsigned char matters: tolower and toupper are undefined for negative char values.
  for (char c : lang) out += static_cast<wchar_t>(std::tolower(static_cast<unsigned char>(c)));
  if (!region.empty()) {
    out += L'-';
    for (char c : region) out += static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

std::wstring RealLocale() {
  // LC_ALL wins over LANG, as in POSIX, and counts as unset when it is empty.
  const char* all = std::getenv("LC_ALL");
  if (all && *all) return LocaleFromPosix(all);
  return LocaleFromPosix(std::getenv("LANG"));
}

// Looks for the names anywhere within the firmware's strings, so a product name with a version
// after it still matches. Files that cannot be read give "", which matches nothing and, for the
// hypervisor file, counts as no hypervisor.
bool FirmwareNamesVirtualPlatform() {
  std::string vendor = ReadFirstLine("/sys/class/dmi/id/sys_vendor");
  std::string product = ReadFirstLine("/sys/class/dmi/id/product_name");
  static const char* const kVendors[] = {"QEMU", "innotek GmbH", "VMware, Inc.", "Xen", "Parallels", "Bochs"};
  static const char* const kProducts[] = {"Virtual Machine", "VirtualBox", "VMware", "KVM", "QEMU",
                                          "Bochs",           "HVM domU"};
  for (const char* v : kVendors)
    if (vendor.find(v) != std::string::npos) return true;
  for (const char* p : kProducts)
    if (product.find(p) != std::string::npos) return true;
  return !ReadFirstLine("/sys/hypervisor/type").empty();
}

bool ProcessorReportsHypervisor() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Bit 31 of ECX in CPUID leaf 1 is the one hypervisors set for their guests. __get_cpuid returns
  // 0 when the processor lacks the leaf, and the registers are then not looked at.
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 31))) return true;
#endif
  return false;
}

}  // namespace

namespace win32::detail {
win32test::WindowsVersion CurrentWindowsVersion() {
  auto& s = Settings();
  std::lock_guard<std::mutex> g(s.lock);
  return s.version;
}

// Reached through GetProcAddress on ntdll. The build number carries the
// free-build mark in its top nibble, as on Windows.
void RtlGetNtVersionNumbers(LPDWORD major, LPDWORD minor, LPDWORD build) {
  auto v = CurrentWindowsVersion();
  if (major) *major = v.major;
  if (minor) *minor = v.minor;
  // Build 22621 (0x585D) comes out as 0xF000585D. Unlike GetVersionExW, this gives the set version
  // whether or not it is manifested.
  if (build) *build = 0xF0000000u | (v.build & 0xFFFF);
}
}  // namespace win32::detail

// Filled when the version is set, as Windows fills it at the start: callers
// read it without a lock, from any thread.
PPEB NtCurrentPeb() { return &Settings().peb; }

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
  // The caller must fill in the size beforehand: it alone tells which of the two structures info
  // points to, and so how much may be written.
  if (!info ||
      (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) && info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW))) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  win32test::WindowsVersion v;
  {
    auto& s = Settings();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.failVersion) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    v = s.version;
  }
  bool newerThan8 = v.major > 6 || (v.major == 6 && v.minor > 2);
  // As on Windows, a program without a manifest for newer versions is told 6.2.9200: 10.0 and 6.3
  // are both reported so, while 6.2 and 6.1 pass unchanged.
  if (newerThan8 && !v.manifested) {
    v.major = 6;
    v.minor = 2;
    v.build = 9200;
    v.servicePackMajor = v.servicePackMinor = 0;
  }
  info->dwMajorVersion = v.major;
  info->dwMinorVersion = v.minor;
  info->dwBuildNumber = v.build;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::wstring csd = v.servicePackMajor ? L"Service Pack " + std::to_wstring(v.servicePackMajor) : L"";
  std::wmemset(info->szCSDVersion, 0, 128);
  // At most 127 of the 128 characters just cleared are written, so the text stays terminated.
  std::wmemcpy(info->szCSDVersion, csd.c_str(), std::min<size_t>(csd.size(), 127));
  if (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW)) {
    auto* ex = reinterpret_cast<LPOSVERSIONINFOEXW>(info);
    ex->wServicePackMajor = v.servicePackMajor;
    ex->wServicePackMinor = v.servicePackMinor;
    ex->wSuiteMask = 0x0100;  // VER_SUITE_SINGLEUSERTS
    ex->wProductType = v.productType;
    ex->wReserved = 0;
  }
  return TRUE;
}

void GetNativeSystemInfo(LPSYSTEM_INFO info) {
  if (!info) return;
  std::optional<WORD> fake;
  FakeArchitecture().Read(fake);
  WORD arch = fake ? *fake : RealArchitecture();
  *info = SYSTEM_INFO{};
  info->wProcessorArchitecture = arch;
  info->dwPageSize = static_cast<DWORD>(sysconf(_SC_PAGESIZE));
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(0x7FFFFFFEFFFFull);
  // sysconf gives -1 on failure, which becomes 1. The upper limit is 64 because the mask below has
  // one bit per processor.
  long cpus = std::clamp(sysconf(_SC_NPROCESSORS_ONLN), 1L, 64L);
  info->dwNumberOfProcessors = static_cast<DWORD>(cpus);
  // 4 processors give 0xF. 64 is handled apart because shifting a 64-bit value by 64 is undefined.
  info->dwActiveProcessorMask = cpus == 64 ? ~DWORD_PTR{0} : ((DWORD_PTR{1} << cpus) - 1);
  info->dwProcessorType = ProcessorTypeOf(arch);
  info->dwAllocationGranularity = 65536;
  info->wProcessorLevel = 6;
}

void GetSystemInfo(LPSYSTEM_INFO info) { GetNativeSystemInfo(info); }

int GetUserDefaultLocaleName(LPWSTR name, int cchName) {
  std::optional<std::wstring> fake;
  FakeLocale().Read(fake);
  std::wstring locale = fake ? *fake : RealLocale();
  // Only a name set by a test can be empty, since LocaleFromPosix falls back to en-US; setting an
  // empty name thus makes this call fail.
  if (locale.empty()) {
    SetLastError(ERROR_NOT_FOUND);
    return 0;
  }
  // The count includes the terminator, both here and in the result: "en-US" needs and returns 6.
  int needed = static_cast<int>(locale.size()) + 1;
  if (!name || cchName < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::wmemcpy(name, locale.c_str(), locale.size() + 1);
  return needed;
}

BOOL PlatformIsVirtualMachine() {
  std::optional<bool> fake;
  FakeVirtualMachine().Read(fake);
  // A set value decides alone, so false hides a real hypervisor too.
  if (fake) return *fake ? TRUE : FALSE;
  return (ProcessorReportsHypervisor() || FirmwareNamesVirtualPlatform()) ? TRUE : FALSE;
}

namespace win32test {
WindowsVersion Windows11() {
  WindowsVersion v;
  v.build = 22621;
  return v;
}
WindowsVersion Windows10() { return WindowsVersion{}; }
WindowsVersion Windows81() {
  WindowsVersion v;
  v.major = 6;
  v.minor = 3;
  v.build = 9600;
  // The older versions below start from this one and so inherit the cleared display version.
  v.displayVersion.clear();
  return v;
}
WindowsVersion Windows8() {
  WindowsVersion v = Windows81();
  v.minor = 2;
  v.build = 9200;
  return v;
}
WindowsVersion Windows7() {
  WindowsVersion v = Windows81();
  v.minor = 1;
  v.build = 7601;
  v.servicePackMajor = 1;
  return v;
}
WindowsVersion WindowsXP() {
  WindowsVersion v = Windows81();
  v.major = 5;
  v.minor = 1;
  v.build = 2600;
  v.servicePackMajor = 3;
  return v;
}

// Version and PEB change under one hold of the lock, so two setters at once cannot leave them
// disagreeing.
void SetWindowsVersion(const WindowsVersion& version) {
  auto& s = Settings();
  std::lock_guard<std::mutex> g(s.lock);
  s.version = version;
  FillPeb(s);
}
void UseDefaultWindowsVersion() { SetWindowsVersion(Windows10()); }
// Affects GetVersionExW alone; RtlGetNtVersionNumbers and the PEB go on answering.
void FailGetVersionEx(bool fail) {
  auto& s = Settings();
  std::lock_guard<std::mutex> g(s.lock);
  s.failVersion = fail;
}

void SetProcessorArchitecture(WORD architecture) { FakeArchitecture().Set(architecture); }
void UseRealProcessorArchitecture() { FakeArchitecture().Reset(); }

void SetUserLocaleName(const std::wstring& name) { FakeLocale().Set(name); }
void UseRealUserLocale() { FakeLocale().Reset(); }

void SetVirtualMachine(bool inVirtualMachine) { FakeVirtualMachine().Set(inVirtualMachine); }
void UseRealVirtualMachineProbe() { FakeVirtualMachine().Reset(); }

// A setting added to the test interface needs its reset here too, or it lasts into the next test.
void ResetSystemFacts() {
  UseDefaultWindowsVersion();
  FailGetVersionEx(false);
  ResetMachineRegistry();
  UseRealProcessorArchitecture();
  UseRealUserLocale();
  UseRealVirtualMachineProbe();
  UseRealNetworkAdapters();
  UseRealGpuAdapters();
  UseRealProcessList();
  SetMachineFactsRoot("");
  FailWmiConnect(false);
  FailWmiQuery(false);
}
}  // namespace win32test
