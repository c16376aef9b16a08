// A short description of the PC for diagnosis: Windows version, processor,
// mainboard, memory, monitors, graphics adapters and OpenGL version.
#pragma once
#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

// How many mainboard makers have a display name: none at program load; the
// "mainboard" file beside the executable fills them on first use and they
// are kept until the process ends. Any thread.
size_t MainboardNameCount();

// The UTF-8 text of a JSON object with the string members "systemVersion",
// "cpuInfo", "motherboardInfo", "memoryInfo", "screenInfo",
// "graphicsCardinfo" and "openGLVersion". With a window, the monitor nearest
// it is marked in "screenInfo" (when there are two or more).
std::string GetSystemInfoJson(HWND hwnd);

// The seven producers; the processor and OpenGL texts are ANSI.
std::wstring GetSystemVersion();
std::string GetCpuInfo();
std::wstring GetMotherboardInfo();
std::wstring GetMemoryInfo();
std::wstring GetScreenInfo(HWND hwnd);
std::wstring GetGraphicsCardInfo();
std::string GetOpenGLVersion();

constexpr int kWmiValueChars = 128;
// One row (0 to 10) of the fixed WMI query table into buffer (kWmiValueChars
// wide characters). The number of objects read (0 or 1); -1 for a row above
// 10, -2 when WMI cannot be reached, -3 when the query fails. Uses the
// calling thread's COM initialisation.
int QueryWmiValue(int row, wchar_t* buffer);

struct VideoControllerInfo {
  std::wstring description;
  bool availabilityRead = false;  // reading "Availability" succeeded
  std::wstring driverDate;        // yyyymmdd
};
void GetVideoControllers(std::vector<VideoControllerInfo>& controllers);

// Vendor, renderer and version of the default OpenGL driver, drawn to the
// window; each "" when the driver gives none.
void getOpenGLInfo(char info[3][256], HWND hwnd);
// The adapter's permanent MAC address as hexadecimal digits (buffer of
// kWmiValueChars); false when the device cannot be asked.
bool GetMacFromPnpDeviceId(const wchar_t* pnpDeviceId, wchar_t* buffer);
// 40 hexadecimal digits decode to 20 characters; then each pair of
// characters is swapped and spaces are removed. An odd last character stays.
bool NormalizeDiskSerial(wchar_t* text);
