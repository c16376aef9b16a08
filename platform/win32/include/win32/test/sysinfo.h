// Test side of the system facts: the Windows version, processor, locale, the
// facts root and WMI,
// virtual-machine answer, network adapters, graphics adapters, process list
// and the read-only machine registry. Each Use...() call returns to the real
// reading of this machine.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace win32test {

struct WindowsVersion {
  DWORD major = 10;
  DWORD minor = 0;
  DWORD build = 19045;
  WORD servicePackMajor = 0;
  WORD servicePackMinor = 0;
  BYTE productType = 1;                   // VER_NT_WORKSTATION; 3 for a server
  bool serverR2 = false;                  // GetSystemMetrics(SM_SERVERR2)
  std::wstring displayVersion = L"22H2";  // "" leaves the registry value out
  // Without a compatibility manifest GetVersionExW reports 6.2.9200 on every
  // version above 6.2, as Windows does; the real numbers stay readable.
  bool manifested = false;
};
WindowsVersion Windows11();  // 10.0.22621, 22H2
WindowsVersion Windows10();  // 10.0.19045, 22H2 (the default)
WindowsVersion Windows81();  // 6.3.9600
WindowsVersion Windows8();   // 6.2.9200
WindowsVersion Windows7();   // 6.1.7601 Service Pack 1
WindowsVersion WindowsXP();  // 5.1.2600 Service Pack 3
void SetWindowsVersion(const WindowsVersion& version);
void UseDefaultWindowsVersion();
void FailGetVersionEx(bool fail);

// PROCESSOR_ARCHITECTURE_* for GetSystemInfo and GetNativeSystemInfo.
void SetProcessorArchitecture(WORD architecture);
void UseRealProcessorArchitecture();

// "" makes GetUserDefaultLocaleName fail.
void SetUserLocaleName(const std::wstring& name);
void UseRealUserLocale();

void SetVirtualMachine(bool inVirtualMachine);
void UseRealVirtualMachineProbe();

struct FakeNetworkAdapter {
  std::string name;          // AdapterName
  std::wstring description;  // also given as the adapter's description text
  DWORD ifType = 6;          // IF_TYPE_ETHERNET_CSMACD, 71 wireless, 24 loopback
  bool up = true;
  std::vector<BYTE> mac;              // 0 to 8 bytes
  std::vector<std::string> ipv4;      // "192.168.1.5"
  std::vector<std::string> gateways;  // IPv4 text
};
void SetNetworkAdapters(const std::vector<FakeNetworkAdapter>& adapters);
// Both adapter listings fail with ERROR_NOT_SUPPORTED.
void FailNetworkAdapterListing(bool fail);
void UseRealNetworkAdapters();

struct FakeGpu {
  std::wstring description;
  uint64_t dedicatedVideoMemory = 0;  // bytes
  uint64_t dedicatedSystemMemory = 0;
  uint64_t sharedSystemMemory = 0;
  UINT vendorId = 0;
  UINT deviceId = 0;
};
void SetGpuAdapters(const std::vector<FakeGpu>& gpus);
void FailCreateDXGIFactory(bool fail);
void UseRealGpuAdapters();

struct FakeProcess {
  DWORD pid = 0;
  DWORD parentPid = 0;
  std::wstring exeFile;
};
void SetProcessList(const std::vector<FakeProcess>& processes);
void FailProcessSnapshot(bool fail);
void UseRealProcessList();

// Values under HKEY_LOCAL_MACHINE on top of the seeded ones; a set value
// replaces a seeded one of the same name. path is relative to the root.
void SetMachineRegistryString(const std::wstring& path, const std::wstring& name, const std::wstring& value);
void SetMachineRegistryDword(const std::wstring& path, const std::wstring& name, DWORD value);
void RemoveMachineRegistryValue(const std::wstring& path, const std::wstring& name);
void ResetMachineRegistry();
// The folder whose proc/ and sys/ hold the machine's files (memory, processor
// name, WMI classes, graphics adapters); "" goes back to the real root.
void SetMachineFactsRoot(const std::string& folder);
// WMI: the connection to a namespace fails (WBEM_E_ACCESS_DENIED), or every
// query fails (WBEM_E_INVALID_QUERY).
void FailWmiConnect(bool fail);
void FailWmiQuery(bool fail);

// Every fake above back to its default or real reading (the user registry
// file stays where it points).
void ResetSystemFacts();

// Points HKEY_CURRENT_USER at another file (over TAVRO_REGISTRY_FILE); an
// empty path returns to the default.
void SetUserRegistryFile(const std::string& path);

}  // namespace win32test
