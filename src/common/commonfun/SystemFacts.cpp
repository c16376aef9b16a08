/*
 * Gathers facts about the machine from the process environment block, the registry, the adapter
 * lists, DXGI and process snapshots. Windows names come from two sources, because GetVersionExW
 * may report a compatibility version: the numeric code starts from the real version, while the
 * wide name starts from the reported one and is refined. The PC identifier and the graphics level
 * pass through process-wide caches, and the identifier also through a file that outlives the
 * process. Most failures are turned into an empty or default value instead of an error.
 */
#include "common/commonfun/SystemFacts.h"

#include <dxgi.h>
#include <iphlpapi.h>
#include <tlhelp32.h>
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <optional>

#include "common/commonfun/MD5.h"
#include "common/commonfun/StrConvert.h"
#include "common/path_mgr/PathMgr.h"
#include "common/task/FirstUseCache.h"
#include "common/xlog/XLog.h"

namespace {

const wchar_t kCurrentVersionKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
// Bytes offered to GetAdaptersAddresses in a single attempt; a list that needs more makes
// GetMacAddress return "".
const DWORD kAdapterBufferSize = 48128;

// Facts computed once per process (the identifier again while it is empty);
// ResetSystemFactCaches forgets them. Never destroyed: a late thread may ask.
struct MachineFactCaches {
  FirstUseCache<std::string> pcId;
  FirstUseCache<int> gpuLevel;
};
MachineFactCaches& Caches() {
  static auto* caches = new MachineFactCaches;
  return *caches;
}

struct RealVersion {
  DWORD major;
  DWORD minor;
  DWORD build;  // low word of the build number and service-pack word
};

// The loader's numbers in the process environment block are not subject to
// the compatibility shims that make GetVersionExW report 6.2.
RealVersion ReadRealVersion() {
  PPEB peb = NtCurrentPeb();
  // The service-pack word goes into the high half: build 7601 (0x1DB1) with word 0x0100 gives
  // 0x01001DB1, and BuildOf takes 7601 back out. Comparing the combined value with a build number
  // would go wrong.
  return {peb->OSMajorVersion, peb->OSMinorVersion,
          static_cast<DWORD>(peb->OSBuildNumber) | (static_cast<DWORD>(peb->OSCSDVersion) << 16)};
}

DWORD BuildOf(const RealVersion& v) { return LOWORD(v.build); }

// Text values of the CurrentVersion key. The buffer holds 32 bytes of UTF-16
// on Windows: 15 characters and the terminator; a longer value gives "".
std::wstring ReadCurrentVersionText(const wchar_t* valueName) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCurrentVersionKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return L"";
  wchar_t value[16] = {0};
  // The registry counts in bytes, so this is 32 and not 16; a longer value makes the query fail.
  DWORD size = sizeof(value);
  DWORD type = 0;
  LSTATUS rc = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return L"";
  // Registry text may be stored without its terminator, so the last element is forced to zero
  // before the array is read as a string.
  value[15] = L'\0';
  return value;
}

typedef void(WINAPI* RtlGetNtVersionNumbersFn)(LPDWORD, LPDWORD, LPDWORD);
typedef void(WINAPI* GetNativeSystemInfoFn)(LPSYSTEM_INFO);

bool IsWorkstation(const OSVERSIONINFOEXW& v) { return v.wProductType == VER_NT_WORKSTATION; }

// The names and codes of versions that GetVersionExW still reports as they are.
int NameFromReportedVersion(const OSVERSIONINFOEXW& v, const SYSTEM_INFO& si, std::string& name) {
  const DWORD major = v.dwMajorVersion, minor = v.dwMinorVersion;
  const bool ws = IsWorkstation(v);
  struct Entry {
    const char* name;
    int code;
  };
  // Stays in place when no branch matches, giving the name "unknown" and code 0.
  Entry e{"unknown", 0};
  if (major == 4 && minor == 0) {
    e = v.dwPlatformId == VER_PLATFORM_WIN32_NT ? Entry{"Microsoft Windows NT 4.0", 40}
                                                : Entry{"Microsoft Windows 95", 95};
  } else if (major == 4 && minor == 10) {
    e = {"Microsoft Windows 98", 41};
  } else if (major == 4 && minor == 90) {
    e = {"Microsoft Windows Me", 42};
  } else if (major == 5 && minor == 0) {
    e = {"Microsoft Windows 2000", 50};
  } else if (major == 5 && minor == 1) {
    e = {"Microsoft Windows XP", 51};
  } else if (major == 5 && minor == 2) {
    // Version 5.2 is shared by the 64-bit XP and both Server 2003 releases, so product type and
    // processor are tested first and the R2 metric only separates the servers.
    if (ws && si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64)
      e = {"Microsoft Windows XP Professional x64 Edition", 52};
    else if (GetSystemMetrics(SM_SERVERR2) == 0)
      e = {"Microsoft Windows Server 2003", 53};
    else
      e = {"Microsoft Windows Server 2003 R2", 54};
  } else if (major == 6 && minor == 0) {
    e = ws ? Entry{"Microsoft Windows Vista", 60} : Entry{"Microsoft Windows Server 2008", 61};
  } else if (major == 6 && minor == 1) {
    e = ws ? Entry{"Microsoft Windows 7", 70} : Entry{"Microsoft Windows Server 2008 R2", 71};
  } else if (major == 6 && minor == 2) {
    // GetOsVersionName has already returned for real versions 6.3 and 10.0, so a shimmed 6.2
    // standing for one of them does not get here.
    e = ws ? Entry{"Microsoft Windows 8", 80} : Entry{"Microsoft Windows Server 2012", 81};
  }
  name = e.name;
  return e.code;
}

// Used when the reported major version is none of 4, 5 and 6, for example 10 in a process whose
// manifest declares support for it. Build 21999 is still named Windows 10 and 22000 is Windows 11.
std::wstring NameFromRealVersion() {
  RealVersion r = ReadRealVersion();
  if (r.major == 6 && r.minor == 3) return L"Microsoft Windows 8.1";
  if (r.major == 10 && r.minor == 0) return BuildOf(r) < 22000 ? L"Microsoft Windows 10" : L"Microsoft Windows 11";
  return L"未知操作系统";
}

std::wstring WideNameFromReportedVersion(const OSVERSIONINFOEXW& v, const SYSTEM_INFO& si) {
  const DWORD major = v.dwMajorVersion, minor = v.dwMinorVersion;
  const bool ws = IsWorkstation(v);
  if (major == 4) return L"Microsoft windows XP Older";
  if (major == 5) {
    if (minor == 0) return L"Microsoft Windows 2000";
    if (minor == 1) return L"Microsoft Windows XP";
    if (minor == 2) {
      if (ws && si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64)
        return L"Microsoft Windows XP Professional x64 Edition";
      return GetSystemMetrics(SM_SERVERR2) == 0 ? L"Microsoft Windows Server 2003"
                                                : L"Microsoft Windows Server 2003 R2";
    }
    return L"";
  }
  if (major == 6) {
    if (minor == 0) return ws ? L"Microsoft Windows Vista" : L"Microsoft Windows Server 2008";
    if (minor == 1) return ws ? L"Microsoft Windows 7" : L"Microsoft Windows Server 2008 R2";
    // Without a manifest every later version reports 6.2; refined below.
    if (minor == 2) return L"Microsoft Windows 10";
    return L"";
  }
  return NameFromRealVersion();
}

// Tells 8.0, 8.1 and 11 apart from what GetVersionExW calls 6.2.
std::wstring RefineWindows10Name(const std::wstring& name) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // Looked up at run time; if the export is not found, the name passed in is returned unchanged.
  auto fn =
      ntdll ? reinterpret_cast<RtlGetNtVersionNumbersFn>(GetProcAddress(ntdll, "RtlGetNtVersionNumbers")) : nullptr;
  if (!fn) return name;
  DWORD major = 0, minor = 0, build = 0;
  fn(&major, &minor, &build);
  if (major == 6 && minor == 3) return L"Microsoft Windows 8.1";
  if (major == 6 && minor == 2) return L"Microsoft Windows 8.0";
  if (major == 10) {
    std::wstring current = ReadCurrentVersionText(L"CurrentBuild");
    // The registry holds the build as text: "22631" parses to 22631 and gives Windows 11, while
    // "19045" keeps the name passed in. The limit is the same as the 22000 used with BuildOf.
    if (!current.empty() && wcstol(current.c_str(), nullptr, 10) > 21999) return L"Microsoft Windows 11";
  }
  return name;
}

// Addresses of all adapters with a non-zero address field, as 12 hex digits.
std::vector<std::wstring> AdapterMacList() {
  std::vector<std::wstring> macs;
  ULONG size = 0;
  // A sizing call: with no buffer, ERROR_BUFFER_OVERFLOW is the expected answer and size receives
  // the bytes needed. Other errors, such as having no adapters, end in an empty list.
  DWORD rc = GetAdaptersInfo(nullptr, &size);
  if ((rc != ERROR_SUCCESS && rc != ERROR_BUFFER_OVERFLOW) || size == 0) return macs;
  std::vector<BYTE> buffer(size, 0);
  auto* info = reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data());
  // The adapter list can grow between the two calls; the second then fails and the result is
  // empty.
  if (GetAdaptersInfo(info, &size) != ERROR_SUCCESS) return macs;
  for (PIP_ADAPTER_INFO a = info; a; a = a->Next) {
    if (std::all_of(a->Address, a->Address + MAX_ADAPTER_ADDRESS_LENGTH, [](BYTE b) { return b == 0; })) continue;
    // Twelve digits and the terminator.
    wchar_t text[13] = {0};
    swprintf(text, 13, L"%02X%02X%02X%02X%02X%02X", a->Address[0], a->Address[1], a->Address[2], a->Address[3],
             a->Address[4], a->Address[5]);
    macs.push_back(text);
  }
  return macs;
}

std::wstring Join(const std::vector<std::wstring>& parts, const wchar_t* separator) {
  std::wstring out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// Plain Ethernet and wireless adapters that are connected come first.
int AdapterScore(const IP_ADAPTER_ADDRESSES& a) {
  // The interface type outweighs the rest. A connected Ethernet adapter with a gateway and a plain
  // description scores 1 + 1 + 10 + 1000 = 1012 and a wireless one 112, but even a disconnected
  // Ethernet adapter described as virtual keeps 1000 and beats the wireless one.
  int score = 0;
  if (a.OperStatus == IfOperStatusUp) score += 1;
  if (a.FirstGatewayAddress) score += 1;
  std::wstring desc = a.Description ? a.Description : L"";
  // The words below are in lower case, so the description has to be as well.
  for (auto& c : desc) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  bool plain = true;
  for (const wchar_t* word : {L"virtual", L"vmware", L"usb ", L"remote"})
    if (desc.find(word) != std::wstring::npos) plain = false;
  if (plain) score += 10;
  if (a.IfType == IF_TYPE_ETHERNET_CSMACD)
    score += 1000;
  else if (a.IfType == IF_TYPE_IEEE80211)
    score += 100;
  return score;
}

// A file that is missing, empty or unreadable gives "", which MakePcId takes as a reason to
// compute the identifier.
std::string ReadPcIdFile(const std::wstring& path) {
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  std::string content;
  DWORD size = GetFileSize(file, nullptr);
  if (size != INVALID_FILE_SIZE && size > 0) {
    content.resize(size);
    DWORD read = 0;
    if (!ReadFile(file, content.data(), size, &read, nullptr)) read = 0;
    // Cuts the string to the bytes really read; after a failed read that is none.
    content.resize(read);
  }
  CloseHandle(file);
  return content;
}

// Failure is not reported to the caller: the identifier is still used in this process, but a later
// start finds no file and computes it again.
void WritePcIdFile(const std::wstring& folder, const std::wstring& path, const std::string& id) {
  PathMgr::Instance()->EnsureDir(folder);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  if (WriteFile(file, id.data(), static_cast<DWORD>(id.size()), &written, nullptr) && written == id.size())
    XLOG(LV_INFO, L"calculate pcid write succ");
  CloseHandle(file);
}

// Lower bounds in MB, tested from the largest down: 1024 gives 20, 1023 gives 10, 129 gives 5 and
// 128 gives 4.
int LevelForDedicatedMemory(long long mb) {
  if (mb >= 1024) return 20;
  if (mb >= 512) return 10;
  if (mb >= 129) return 5;
  return 4;
}

}  // namespace

int GetOsVersionName(std::string& name) {
  name = "unknown";
  // The real version is asked first because GetVersionExW can report 8.1, 10 and 11 all as 6.2.
  // Only older systems go on to the reported numbers.
  RealVersion real = ReadRealVersion();
  if (real.major == 6 && real.minor == 3) {
    name = "Microsoft Windows 8.1";
    return 81;
  }
  if (real.major == 10 && real.minor == 0) {
    if (BuildOf(real) < 22000) {
      name = "Microsoft Windows 10";
      return 100;
    }
    name = "Microsoft Windows 11";
    return 110;
  }
  OSVERSIONINFOEXW v = {};
  // The size tells Windows that the extended structure was passed; wProductType is filled only in
  // that form.
  v.dwOSVersionInfoSize = sizeof(v);
  SYSTEM_INFO si = {};
  if (!GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&v))) return 0;
  GetSystemInfo(&si);
  return NameFromReportedVersion(v, si, name);
}

std::wstring GetOsNameW() {
  OSVERSIONINFOEXW v = {};
  v.dwOSVersionInfoSize = sizeof(v);
  if (!GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&v))) {
    // Second attempt with the size of the basic structure. If that fails too, the version stays
    // 0.0 and the name comes from NameFromRealVersion.
    v.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&v));
  }
  SYSTEM_INFO si = {};
  GetSystemInfo(&si);
  std::wstring name = WideNameFromReportedVersion(v, si);
  // This name also stands for a reported 6.2, so it is provisional until the loader's numbers have
  // been checked.
  if (name == L"Microsoft Windows 10") name = RefineWindows10Name(name);
  return name;
}

std::wstring GetOsDisplayVersion() { return ReadCurrentVersionText(L"DisplayVersion"); }

bool IsOs64Bit() {
  SYSTEM_INFO si = {};
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  // In a 32-bit process on 64-bit Windows, GetSystemInfo describes the emulated x86 processor,
  // while the native call describes the real one.
  auto native =
      kernel32 ? reinterpret_cast<GetNativeSystemInfoFn>(GetProcAddress(kernel32, "GetNativeSystemInfo")) : nullptr;
  if (native)
    native(&si);
  else
    GetSystemInfo(&si);
  return si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
         si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64;
}

std::string GetMacAddress() {
  std::vector<BYTE> buffer(kAdapterBufferSize, 0);
  auto* list = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data());
  ULONG size = kAdapterBufferSize;
  // The gateway flag is needed by AdapterScore: without it FirstGatewayAddress is not filled in
  // and the point for a gateway is lost.
  if (GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_GATEWAYS, nullptr, list, &size) != ERROR_SUCCESS) return "";

  const IP_ADAPTER_ADDRESSES* best = nullptr;
  int bestScore = 0;
  for (const IP_ADAPTER_ADDRESSES* a = list; a; a = a->Next) {
    // Interfaces such as loopback have no hardware address to return.
    if (a->PhysicalAddressLength == 0) continue;
    int score = AdapterScore(*a);
    // Strictly greater, so the first of equal adapters wins and one that scores 0 is not chosen.
    if (score > bestScore) {
      bestScore = score;
      best = a;
    }
  }
  if (best) {
    std::string mac;
    char hex[3];
    // Bounded by both the reported length and the array's size. Bytes 0A and 1B are appended as
    // "0A1B", without separators.
    for (ULONG i = 0; i < best->PhysicalAddressLength && i < MAX_ADAPTER_ADDRESS_LENGTH; ++i) {
      std::snprintf(hex, sizeof hex, "%.2X", best->PhysicalAddress[i]);
      mac += hex;
    }
    return mac;
  }
  // Fallback when no adapter was chosen: every address from the older call, joined with "_", so
  // the result may hold several. Sorting makes it independent of the order of enumeration.
  std::vector<std::wstring> macs = AdapterMacList();
  std::sort(macs.begin(), macs.end());
  return WideToAnsi(Join(macs, L"_"));
}

namespace {

// Steps 2 to 5 of the identifier; nothing when it is empty, so the next call tries again.
std::optional<std::string> MakePcId() {
  // "users" is appended directly, so the root path has to end with a separator.
  const std::wstring folder = PathMgr::Instance()->GetRootPath() + L"users";
  const std::wstring path = folder + L"\\pcid.data";
  // The file comes before any computation, so a stored identifier stays the same when network
  // adapters are added or removed later.
  std::string cached = ReadPcIdFile(path);
  if (!cached.empty()) {
    XLOG(LV_INFO, L"got cache pcid from file: {0}").Arg(cached);
    return cached;
  }

  std::vector<std::wstring> macs = AdapterMacList();
  // The digest depends on the order of the addresses, so they are sorted; otherwise the same
  // adapters listed differently would give another identifier.
  std::sort(macs.begin(), macs.end());
  std::string id;
  if (!macs.empty()) {
    MD5 md5;
    std::string joined = WideToAnsi(Join(macs, L"|"));
    md5.Update(joined.data(), joined.size());
    id = md5.HexDigest();
    // With several adapters the count goes in front in hexadecimal: 3 gives "3-" and 12 gives
    // "c-", followed by the digest. A single adapter gives the bare digest.
    if (macs.size() > 1) {
      char prefix[16];
      std::snprintf(prefix, sizeof prefix, "%x-", static_cast<unsigned>(macs.size()));
      id = prefix + id;
    }
  }
  XLOG(LV_INFO, L"calculate pcid: {0}").Arg(id);
  // Also runs for an empty identifier; the empty file this leaves counts as no identifier on the
  // next read.
  WritePcIdFile(folder, path, id);
  if (id.empty()) return std::nullopt;
  return id;
}

int MakeGpuMemoryLevel() {
  IDXGIFactory1* factory = nullptr;
  // Without a DXGI factory nothing can be measured, and the level is a fixed 10 rather than the
  // lowest.
  if (FAILED(CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(&factory))) || !factory) return 10;
  // -1 means that no adapter could be described, as distinct from an adapter with 0 MB of its own
  // memory.
  long long maxDedicatedMb = -1;
  IDXGIAdapter1* adapter = nullptr;
  // EnumAdapters1 fails once i passes the last adapter, which ends the loop.
  for (UINT i = 0; SUCCEEDED(factory->EnumAdapters1(i, &adapter)) && adapter; ++i) {
    DXGI_ADAPTER_DESC1 desc = {};
    if (SUCCEEDED(adapter->GetDesc1(&desc))) {
      desc.Description[127] = L'\0';
      // Bytes to whole megabytes: 2147483648 >> 20 is 2048, which gives level 20. The other two
      // memory sizes are only logged; the largest dedicated video memory decides.
      const long long video = static_cast<long long>(desc.DedicatedVideoMemory >> 20);
      XLOG(LV_INFO, L"设备描述:{0}").Arg(WideToUtf8(desc.Description));
      XLOG(LV_INFO, L"系统视频内存:{0}").Arg(static_cast<long long>(desc.DedicatedSystemMemory >> 20));
      XLOG(LV_INFO, L"专用视频内存:{0}").Arg(video);
      XLOG(LV_INFO, L"共享系统内存:{0}").Arg(static_cast<long long>(desc.SharedSystemMemory >> 20));
      maxDedicatedMb = std::max(maxDedicatedMb, video);
    }
    // Each enumerated adapter carries a reference that has to be given back before the pointer is
    // reused.
    adapter->Release();
    adapter = nullptr;
  }
  factory->Release();
  return maxDedicatedMb < 0 ? 4 : LevelForDedicatedMemory(maxDedicatedMb);
}

}  // namespace

std::string GetPcId() { return Caches().pcId.Get(MakePcId); }

int GetGpuMemoryLevel() { return Caches().gpuLevel.Get(MakeGpuMemoryLevel); }

// The original probes (Virtual PC's invalid opcode and VMware's I/O port
// backdoor) are 32-bit x86 sequences; the platform answers the same question.
bool IsRunningInVirtualMachine() { return PlatformIsVirtualMachine() != FALSE; }

std::wstring GetUserLocaleName() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {0};
  if (GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) == 0) return L"";
  return name;
}

// Finds direct children only; a caller that wants a whole process tree has to ask again for each
// result. The list describes the moment of the snapshot, so a listed process may have ended since.
std::vector<DWORD> GetChildProcessIds(DWORD parentProcessId) {
  std::vector<DWORD> children;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return children;
  PROCESSENTRY32W entry = {};
  // Process32FirstW fails unless the structure's size is set beforehand.
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == parentProcessId) children.push_back(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return children;
}

// Clears only what is held in memory. The pcid.data file stays, so the next GetPcId reads the old
// identifier back unless the file is removed as well.
void ResetSystemFactCaches() {
  Caches().pcId.Reset();
  Caches().gpuLevel.Reset();
}
