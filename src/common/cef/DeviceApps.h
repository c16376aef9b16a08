// Application lists and device details the page asks for, which the core
// library answers through completion callbacks.
#pragma once
#include <qv_core.h>

// "control-deivce-application"'s "type": what is done with the application
// on each phone. Any other type sends only the steps common to all.
enum AppControlType : int {
  kAppForceStop = 0,  // "am force-stop " and the package
  kAppStart = 1,      // "am start " and the package's activity
  kAppUninstall = 2,  // "pm uninstall " and the package
  kAppScreenshot = 3,
};

// Completion callbacks of the application list and of the device details;
// each frees the context its request put in the block.
void InstalledPackagesCallback(CoreDeviceAddr* addr, void* unused, int code, const char* data, int length);
void DeviceDetailCallback(CoreDeviceAddr* addr, void* unused, int code, const char* data, int length);
