/*
 * Gathers facts about the machine from WMI, the registry, DXGI, OpenGL and Win32 calls, and joins
 * them into one JSON summary for a report. Each WMI lookup connects anew, runs one query and
 * copies its result out before the COM objects are released. Most sources answer a failure with an
 * empty text, so one missing fact does not stop the summary. The maker names and the OpenGL
 * version are kept in a process-wide cache behind one lock. The single-value WMI lookups leave COM
 * initialisation to the caller, while the video controller listing does its own.
 */
#include "common/system/SystemInfo.h"

#include <dxgi.h>
#include <gl/GL.h>
#include <wbemidl.h>

#include <cstring>
#include <cwchar>
#include <cwctype>
#include <exception>
#include <map>
#include <mutex>

#include "common/commonfun/DisplayUtil.h"
#include "common/commonfun/FileUtil.h"
#include "common/commonfun/StrConvert.h"
#include "common/commonfun/SystemFacts.h"
#include "common/json/CJsonObject.h"
#include "common/path_mgr/PathMgr.h"
#include "common/task/HeldLock.h"
#include "common/xlog/XLog.h"

namespace {

const wchar_t kInUse[] = L"【当前使用】";

// How a raw property becomes the returned text. kMac replaces a device id by the address its
// driver reports, kDiskSerial decodes and reorders, and the other two delete one character. kMac
// and kNoColons both leave an address without separators.
enum class Cleanup { kMac, kDiskSerial, kNoSpaces, kNoColons };
struct WmiQuery {
  const wchar_t* query;
  const wchar_t* property;
  Cleanup cleanup;
};
// Shared by the two rows that read different properties of the same adapters. In WQL % matches any
// run of characters, so the last condition drops root-enumerated devices, which are mostly
// software adapters.
#define TAVRO_WMI_ADAPTERS \
  L"SELECT * FROM Win32_NetworkAdapter WHERE (MACAddress IS NOT NULL) AND (NOT (PNPDeviceID LIKE 'ROOT%'))"
// The position in this table is the row number callers pass to QueryWmiValue: GetMotherboardInfo
// asks for 5 (board product) and 10 (board maker). Inserting or reordering rows would silently
// change what those calls return, so a new row belongs at the end.
const WmiQuery kWmiQueries[] = {
    {TAVRO_WMI_ADAPTERS, L"PNPDeviceID", Cleanup::kMac},
    {L"SELECT * FROM Win32_DiskDrive WHERE (SerialNumber IS NOT NULL) AND (MediaType LIKE 'Fixed hard disk%')",
     L"SerialNumber", Cleanup::kDiskSerial},
    {L"SELECT * FROM Win32_BaseBoard WHERE (SerialNumber IS NOT NULL)", L"SerialNumber", Cleanup::kNoSpaces},
    {L"SELECT * FROM Win32_Processor WHERE (ProcessorId IS NOT NULL)", L"ProcessorId", Cleanup::kNoSpaces},
    {L"SELECT * FROM Win32_BIOS WHERE (Manufacturer IS NOT NULL)", L"Manufacturer", Cleanup::kNoSpaces},
    {L"SELECT * FROM Win32_BaseBoard WHERE (Product IS NOT NULL)", L"Product", Cleanup::kNoSpaces},
    {TAVRO_WMI_ADAPTERS, L"MACAddress", Cleanup::kNoColons},
    {L"SELECT * FROM Win32_QuickFixEngineering WHERE (HotFixID IS NOT NULL)", L"HotFixID", Cleanup::kNoSpaces},
    {L"SELECT Manufacturer FROM Win32_ComputerSystem WHERE (Manufacturer IS NOT NULL)", L"Manufacturer",
     Cleanup::kNoSpaces},
    {L"SELECT * FROM Win32_NetworkAdapter WHERE (NOT (Manufacturer LIKE 'Microsoft%')) AND (NOT (PNPDeviceID LIKE "
     L"'ROOT%'))",
     L"PNPDeviceID", Cleanup::kMac},
    {L"SELECT * FROM Win32_BaseBoard WHERE (Manufacturer IS NOT NULL)", L"Manufacturer", Cleanup::kNoSpaces},
};
#undef TAVRO_WMI_ADAPTERS
constexpr int kWmiRows = static_cast<int>(sizeof kWmiQueries / sizeof kWmiQueries[0]);

// Compacts in place: out never gets ahead of in, so no unread character is overwritten. "AA:BB"
// without ':' becomes "AABB".
void RemoveChar(wchar_t* text, wchar_t unwanted) {
  wchar_t* out = text;
  for (const wchar_t* in = text; *in; ++in)
    if (*in != unwanted) *out++ = *in;
  *out = L'\0';
}

// Released when the scope ends.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() {
    if (m_p) m_p->Release();
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  // Hands out the raw slot for a COM call to fill and does not release what it holds, so use it
  // only on an empty reference. Loops therefore declare a new ComRef on each pass.
  T** operator&() { return &m_p; }
  T* operator->() const { return m_p; }
  T* get() const { return m_p; }

 private:
  T* m_p = nullptr;
};

// Owns a BSTR for one call sequence. WMI parameters are BSTRs, which carry a length prefix, so a
// plain wide literal cannot be passed in their place.
class Bstr {
 public:
  explicit Bstr(const wchar_t* text) : m_text(SysAllocString(text)) {}
  ~Bstr() { SysFreeString(m_text); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  operator BSTR() const { return m_text; }

 private:
  BSTR m_text;
};

class Variant {
 public:
  Variant() { VariantInit(&m_value); }
  ~Variant() { VariantClear(&m_value); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  VARIANT* operator&() { return &m_value; }
  // Gives an empty text for VT_NULL and any other type that is not a string; nothing is converted.
  std::wstring Text() const {
    return m_value.vt == VT_BSTR && m_value.bstrVal ? std::wstring(m_value.bstrVal) : std::wstring();
  }

 private:
  VARIANT m_value;
};

// Connects to "ROOT\CIMV2" with the proxy security the queries need.
bool ConnectWmi(ComRef<IWbemLocator>& locator, ComRef<IWbemServices>& services) {
  if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&locator)))) return false;
  Bstr space(L"ROOT\\CIMV2");
  if (FAILED(locator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services))) return false;
  // Without this blanket, calls through the services proxy may be refused, because WMI has to
  // impersonate the caller. It must be set before the first query.
  return SUCCEEDED(CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                     RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE));
}

HRESULT RunQuery(IWbemServices* services, const wchar_t* query, ComRef<IEnumWbemClassObject>& result) {
  Bstr language(L"WQL");
  Bstr text(query);
  // Returns before the results are ready, so an error in the query may surface only at Next.
  // Forward-only lets WMI drop objects already delivered; the enumerator cannot be rewound.
  return services->ExecQuery(language, text, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, &result);
}

bool IsHexDigits(const wchar_t* text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (!std::iswxdigit(text[i])) return false;
  return true;
}

// Expects a character IsHexDigits has accepted; anything else gives a meaningless number. 'B' and
// 'b' both give 11.
int HexValue(wchar_t c) { return c <= L'9' ? c - L'0' : (std::towlower(c) - L'a' + 10); }

std::wstring EntryText(const wchar_t* format, double gigabytes) {
  wchar_t text[64];
  std::swprintf(text, 64, format, gigabytes);
  return text;
}

std::wstring ArrayText(const std::vector<std::wstring>& entries) {
  neb::CJsonObject array("[]");
  for (const std::wstring& entry : entries) array.Add(WideToUtf8(entry));
  return Utf8ToWide(array.ToString());
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// DXGI lists the adapter that shows the primary desktop first, so index 0 is the card in use. Any
// failure gives an empty text.
std::wstring DxgiAdapterZero() {
  IDXGIFactory1* factory = nullptr;
  if (FAILED(CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(&factory)))) return {};
  std::wstring description;
  IDXGIAdapter1* adapter = nullptr;
  if (SUCCEEDED(factory->EnumAdapters1(0, &adapter))) {
    DXGI_ADAPTER_DESC1 desc{};
    // Description is a fixed array of 128 characters; the bound keeps the copy inside it even
    // without a terminator.
    if (SUCCEEDED(adapter->GetDesc1(&desc))) description.assign(desc.Description, wcsnlen(desc.Description, 128));
    adapter->Release();
  }
  factory->Release();
  return description;
}

// The names file: one maker a line, "key\tname\t..." with at least three fields.
bool LoadMainboardNames(const std::wstring& path, std::map<std::string, std::string>& names) {
  char* data = nullptr;
  int64_t size = 0;
  if (!ReadFileToBuffer(path, data, size)) return false;
  const std::string text(data, static_cast<size_t>(size));
  // The buffer from ReadFileToBuffer belongs to this function once the call succeeds, and text
  // already holds its own copy.
  delete[] data;
  std::vector<std::string> lines;
  SplitString(lines, text, "\n");
  for (const std::string& line : lines) {
    std::vector<std::string> fields;
    SplitString(fields, line, "\t");
    if (fields.size() >= 3) names[fields[0]] = fields[1];
  }
  return true;
}

// Logs the return code in every case and the text only when the query itself ran (0 or more).
// Failure and "no value" both come back as an empty text, so callers cannot tell them apart.
std::wstring WmiText(int row, const wchar_t* retLog, const wchar_t* textLog) {
  wchar_t buffer[kWmiValueChars] = {};
  const int ret = QueryWmiValue(row, buffer);
  XLOG(LV_INFO, retLog).Arg(static_cast<long long>(ret));
  if (ret >= 0) XLOG(LV_INFO, textLog).Arg(std::wstring(buffer));
  return ret > 0 ? std::wstring(buffer) : std::wstring();
}

}  // namespace

// Returns 1 when the property was read, 0 when there is no object or value, -1 for a row outside
// the table, -2 when WMI cannot be reached and -3 when the query is refused. The buffer must hold
// kWmiValueChars characters; -1 leaves it untouched, while the other failures leave it empty. COM
// must already be usable on the calling thread. Only the first matching object counts, so on a
// machine with two disks one serial is returned.
int QueryWmiValue(int row, wchar_t* buffer) {
  if (row < 0 || row >= kWmiRows) return -1;
  buffer[0] = L'\0';
  // Security is set once per process; later calls fail with RPC_E_TOO_LATE. The result is ignored
  // so that repeated lookups still go on to the query.
  CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                       EOAC_NONE, nullptr);
  ComRef<IWbemLocator> locator;
  ComRef<IWbemServices> services;
  if (!ConnectWmi(locator, services)) return -2;
  ComRef<IEnumWbemClassObject> found;
  const WmiQuery& q = kWmiQueries[row];
  if (FAILED(RunQuery(services.get(), q.query, found))) return -3;
  ComRef<IWbemClassObject> object;
  ULONG returned = 0;
  if (found->Next(WBEM_INFINITE, 1, &object, &returned) != WBEM_S_NO_ERROR || returned == 0) return 0;
  Variant value;
  if (FAILED(object->Get(q.property, 0, &value, nullptr, nullptr))) return 0;
  // wcsncpy writes no terminator when the source fills the whole count, so the next line supplies
  // it. Longer values are cut.
  std::wcsncpy(buffer, value.Text().c_str(), kWmiValueChars - 1);
  buffer[kWmiValueChars - 1] = L'\0';
  switch (q.cleanup) {
    case Cleanup::kMac: {
      const std::wstring pnp = buffer;
      if (!GetMacFromPnpDeviceId(pnp.c_str(), buffer)) {
        // The buffer still holds the device id here, which must not pass for an address.
        buffer[0] = L'\0';
        return 0;
      }
      break;
    }
    case Cleanup::kDiskSerial:
      NormalizeDiskSerial(buffer);
      break;
    case Cleanup::kNoSpaces:
      RemoveChar(buffer, L' ');
      break;
    case Cleanup::kNoColons:
      RemoveChar(buffer, L':');
      break;
  }
  return 1;
}

// Asks the adapter's driver for its address through the device interface path. The id "PCI\A\1"
// opens as "\\.\PCI#A#1#{...}". The buffer must hold kWmiValueChars characters and is changed only
// when the driver answers; six address bytes become twelve upper-case hex digits.
bool GetMacFromPnpDeviceId(const wchar_t* pnpDeviceId, wchar_t* buffer) {
  std::wstring path = std::wstring(L"\\\\.\\") + pnpDeviceId;
  // Starts after the four characters of the "\\.\" prefix, whose backslashes must stay.
  for (size_t i = 4; i < path.size(); ++i)
    if (path[i] == L'\\') path[i] = L'#';
  path += L"#{ad498944-762f-11d0-8dcb-00c04fc3358c}";
  // Access 0 asks for neither read nor write rights, which is enough to send the query.
  HANDLE device = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return false;
  constexpr DWORD kNdisQueryGlobalStats = 0x00170002;
  DWORD oid = 0x01010101;  // the permanent 802.3 address
  BYTE address[8] = {};
  DWORD returned = 0;
  const bool ok = DeviceIoControl(device, kNdisQueryGlobalStats, &oid, sizeof oid, address, sizeof address, &returned,
                                  nullptr) != FALSE;
  if (ok) {
    buffer[0] = L'\0';
    // Each byte takes two characters at offset 2 * i, and each write moves the terminator along.
    // The loop stops at the bytes actually returned, at most eight.
    for (DWORD i = 0; i < returned && i < sizeof address; ++i)
      std::swprintf(buffer + 2 * i, kWmiValueChars - 2 * i, L"%02X", address[i]);
  }
  CloseHandle(device);
  return ok;
}

// Some drives report the serial as 40 hex digits for 20 characters, which are decoded first. Then
// neighbouring characters are swapped, as ATA identify data stores each pair reversed: "3231"
// within such a serial decodes to "21" and ends as "12". With an odd length the last character
// stays. The result is true in every case.
bool NormalizeDiskSerial(wchar_t* text) {
  size_t length = std::wcslen(text);
  if (length == 40 && IsHexDigits(text, length)) {
    for (size_t i = 0; i < 20; ++i)
      text[i] = static_cast<wchar_t>(HexValue(text[2 * i]) * 16 + HexValue(text[2 * i + 1]));
    text[20] = L'\0';
    length = 20;
  }
  for (size_t i = 0; i + 1 < length; i += 2) std::swap(text[i], text[i + 1]);
  // Spaces go last, because removing padding earlier would shift the pairs and swap the wrong
  // characters.
  RemoveChar(text, L' ');
  return true;
}

std::wstring GetSystemVersion() {
  return GetOsNameW() + L" " + (IsOs64Bit() ? L"64位" : L"32位") + L" " + GetOsDisplayVersion();
}

std::string GetCpuInfo() {
  HKEY key = nullptr;
  // KEY_WOW64_64KEY makes a 32-bit process read the 64-bit registry view.
  LSTATUS ret = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0,
                              KEY_READ | KEY_WOW64_64KEY, &key);
  if (ret != ERROR_SUCCESS) {
    XLOG(LV_INFO, L"GetCpuInfo fail, RegOpenKeyExA fail, ret:{0}, GetLastError:{1}")
        .Arg(static_cast<long long>(ret))
        .Arg(static_cast<long long>(GetLastError()));
    return {};
  }
  char name[1024] = {};
  DWORD size = sizeof name;
  ret = RegQueryValueExA(key, "ProcessorNameString", nullptr, nullptr, reinterpret_cast<LPBYTE>(name), &size);
  RegCloseKey(key);
  if (ret != ERROR_SUCCESS) {
    XLOG(LV_INFO, L"GetCpuInfo fail, RegQueryValueExA fail, ret:{0}, GetLastError:{1}")
        .Arg(static_cast<long long>(ret))
        .Arg(static_cast<long long>(GetLastError()));
    return {};
  }
  // A registry string may be stored without its terminator, so the length is bounded by the
  // buffer. The text is in the ANSI code page.
  return std::string(name, strnlen(name, sizeof name));
}

namespace {

// What the reports read once and keep. Diagnosis requests and the crash
// reporter can ask at the same time.
class SystemInfoCache {
 public:
  // Stays 0 until MotherboardText has loaded the names; asking for the count does not read the
  // file.
  size_t MainboardNameCount() {
    std::lock_guard<CheckedMutex> lock(m_lock);
    return m_mainboardNames.size();
  }

  // The maker's display name and the product; the names file is read on
  // first use.
  std::wstring MotherboardText(const std::wstring& maker, const std::wstring& product) {
    std::lock_guard<CheckedMutex> lock(m_lock);
    // An empty map stands for "not loaded yet", so a missing or empty file is tried again on the
    // next call. The lock is held during the read, so simultaneous first callers load it once.
    if (m_mainboardNames.empty()) {
      const std::wstring path = PathMgr::Instance()->GetExeDir() + L"mainboard";
      if (!LoadMainboardNames(path, m_mainboardNames)) {
        XLOG(LV_INFO, L"read mainboard file fail, path:{0}").Arg(path);
        return maker + L" " + product;
      }
    }
    // The maker arrives with its spaces already removed by its table row, and the file's keys must
    // be written the same way. An unknown maker is shown as WMI gave it.
    auto it = m_mainboardNames.find(WideToAnsi(maker));
    return (it != m_mainboardNames.end() ? Utf8ToWide(it->second) : maker) + L" " + product;
  }

  std::string OpenGlVersion() {
    std::lock_guard<CheckedMutex> lock(m_lock);
    if (!m_openGlVersion.empty()) return m_openGlVersion;
    // A window's pixel format can be set only once, so the probe uses a throwaway window, never
    // shown, instead of one of the application's. The same thread must create and destroy it,
    // which holding both in this method ensures.
    HWND probe = CreateWindowExW(0, L"BUTTON", L"", WS_POPUP, 0, 0, 110, 110, nullptr, nullptr, nullptr, nullptr);
    char info[3][256] = {};
    try {
      getOpenGLInfo(info, probe);
    } catch (...) {
      XLOG(LV_ERR, L"DNOpenGL getOpenGLInfo exception!!!");
    }
    if (probe) DestroyWindow(probe);
    // Index 2 is the version string. A failed probe leaves it empty, and an empty value is not
    // treated as cached, so the next call probes again.
    m_openGlVersion = info[2];
    return m_openGlVersion;
  }

 private:
  CheckedMutex m_lock;
  std::string m_openGlVersion;
  // The maker as the system names it (spaces removed, ANSI code page) -> its
  // display name (UTF-8).
  std::map<std::string, std::string> m_mainboardNames;
};

// The static is built on first use, and the language makes that initialisation thread-safe.
SystemInfoCache& InfoCache() {
  static SystemInfoCache cache;
  return cache;
}

}  // namespace

size_t MainboardNameCount() { return InfoCache().MainboardNameCount(); }

// Two separate WMI lookups, so COM must be usable on the calling thread. When both fail, the
// result is a single space.
std::wstring GetMotherboardInfo() {
  const std::wstring product = WmiText(5, L"mainboard ret {0}", L"mainboard is {0}");
  const std::wstring maker = WmiText(10, L"mainboard2 ret {0}", L"mainboard2 is {0}");
  return InfoCache().MotherboardText(maker, product);
}

std::wstring GetMemoryInfo() {
  MEMORYSTATUSEX status{};
  // GlobalMemoryStatusEx fails unless the structure's size is filled in first.
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return {};
  // 2 to the power 30, so 17179869184 bytes are shown as "16.0GB".
  constexpr double kGigabyte = 1073741824.0;
  return std::wstring(L"可用内存(") + EntryText(L"%0.1fGB", status.ullAvailPhys / kGigabyte) + L") 内存(" +
         EntryText(L"%0.1fGB", status.ullTotalPhys / kGigabyte) + L")";
}

std::wstring GetScreenInfo(HWND hwnd) {
  std::vector<RECT> monitors;
  GetMonitorRects(monitors, false);
  RECT current{};
  // With a single monitor or no window the mark would say nothing, so none is set. The rectangles
  // are compared by value, so both lookups must report them in the same coordinates.
  const bool marked = hwnd && monitors.size() >= 2 && GetWindowMonitorRect(hwnd, current, false);
  std::vector<std::wstring> entries;
  for (const RECT& r : monitors) {
    std::wstring entry = std::to_wstring(r.right - r.left) + L"x" + std::to_wstring(r.bottom - r.top);
    if (marked && SameRect(r, current)) entry += kInUse;
    entries.push_back(entry);
  }
  return ArrayText(entries);
}

// Appends to the list without clearing it. If COM cannot be initialised as multithreaded, for
// example on a single-threaded apartment thread, nothing is added.
void GetVideoControllers(std::vector<VideoControllerInfo>& controllers) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return;
  {
    ComRef<IWbemLocator> locator;
    ComRef<IWbemServices> services;
    ComRef<IEnumWbemClassObject> found;
    if (ConnectWmi(locator, services) &&
        SUCCEEDED(RunQuery(services.get(), L"SELECT * FROM Win32_VideoController", found))) {
      try {
        for (;;) {
          ComRef<IWbemClassObject> object;
          ULONG returned = 0;
          found->Next(WBEM_INFINITE, 1, &object, &returned);
          // Both the end of the list and an error return no object, so this one test ends the loop
          // in either case.
          if (returned == 0) break;
          VideoControllerInfo info;
          Variant description, availability, date;
          if (SUCCEEDED(object->Get(L"Description", 0, &description, nullptr, nullptr)))
            info.description = description.Text();
          info.availabilityRead = SUCCEEDED(object->Get(L"Availability", 0, &availability, nullptr, nullptr));
          if (SUCCEEDED(object->Get(L"DriverDate", 0, &date, nullptr, nullptr)))
            info.driverDate = date.Text().substr(0, 8);
          controllers.push_back(info);
        }
      } catch (const std::exception&) {
        // what was listed so far stands
      }
    }
  }
  CoUninitialize();
}

std::wstring GetGraphicsCardInfo() {
  const std::wstring inUse = DxgiAdapterZero();
  std::vector<VideoControllerInfo> controllers;
  GetVideoControllers(controllers);
  std::vector<std::wstring> entries;
  // Starts as true for at most one controller, which turns marking off. Otherwise it becomes true
  // at the first description equal to DXGI's, so of two identical cards only the first can carry
  // the mark, and only if its availability could be read.
  bool marked = controllers.size() <= 1;
  for (const VideoControllerInfo& c : controllers) {
    std::wstring entry = c.description + L"(" + c.driverDate + L")";
    if (!marked && c.description == inUse) {
      marked = true;
      if (c.availabilityRead) entry += kInUse;
    }
    entries.push_back(entry);
  }
  return ArrayText(entries);
}

// Fills vendor, renderer and version, in that order. All three are emptied first, so an early exit
// leaves valid empty strings.
void getOpenGLInfo(char info[3][256], HWND hwnd) {
  for (int i = 0; i < 3; ++i) info[i][0] = '\0';
  HDC dc = GetDC(hwnd);
  if (!dc) return;
  PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 24;
  pfd.cDepthBits = 32;
  pfd.iLayerType = PFD_MAIN_PLANE;
  const int format = ChoosePixelFormat(dc, &pfd);
  // The pixel format must be set before a context can be created for the window; ChoosePixelFormat
  // gives the closest match, or 0 on failure.
  HGLRC context = format && SetPixelFormat(dc, format, &pfd) ? wglCreateContext(dc) : nullptr;
  if (context && wglMakeCurrent(dc, context)) {
    // The strings are read before the context goes, even when one throws.
    struct Release {
      HDC dc;
      HGLRC context;
      ~Release() {
        // The context is detached from the thread before it is deleted.
        wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(context);
      }
    } release{dc, context};
    const GLenum names[3] = {GL_VENDOR, GL_RENDERER, GL_VERSION};
    for (int i = 0; i < 3; ++i) {
      // glGetString answers only while a context is current, and its text belongs to the driver,
      // so it is copied out here.
      const GLubyte* text = glGetString(names[i]);
      if (text) {
        std::strncpy(info[i], reinterpret_cast<const char*>(text), 255);
        info[i][255] = '\0';
      }
    }
  } else if (context) {
    wglDeleteContext(context);
  }
  ReleaseDC(hwnd, dc);
}

std::string GetOpenGLVersion() { return InfoCache().OpenGlVersion(); }

// Must run where COM is usable, or the motherboard entry stays blank. The CPU and OpenGL texts are
// in the ANSI code page and the rest are wide, hence the two conversions to UTF-8. The screen and
// graphics values are themselves JSON array texts.
std::string GetSystemInfoJson(HWND hwnd) {
  neb::CJsonObject summary;
  summary.Add("systemVersion", WideToUtf8(GetSystemVersion()));
  summary.Add("cpuInfo", AnsiToUtf8(GetCpuInfo()));
  summary.Add("motherboardInfo", WideToUtf8(GetMotherboardInfo()));
  summary.Add("memoryInfo", WideToUtf8(GetMemoryInfo()));
  summary.Add("screenInfo", WideToUtf8(GetScreenInfo(hwnd)));
  summary.Add("graphicsCardinfo", WideToUtf8(GetGraphicsCardInfo()));
  summary.Add("openGLVersion", AnsiToUtf8(GetOpenGLVersion()));
  return summary.ToString();
}
