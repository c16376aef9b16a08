// Phone requests of the page that the core library answers through completion
// callbacks: preview pictures ("batch-request-preview"), application lists and
// device details.
#pragma once
#include <qv_core.h>

#include <cstddef>
#include <string>

// Completion callback of qv_core_send_preview_msg: the context is a heap int
// holding the device id, freed here; the picture goes to the memory cache or
// to the writer's queue, by "use-httpserver-get-prev-pic".
void PreviewPictureCallback(CoreDeviceAddr* addr, void* unused, int code, const char* data, int length);
// The writer saves queued pictures in the picture folder and tells the page;
// it starts with the first queued picture and sleeps until the next one.
void StartPreviewWriterThread();
void PreviewWriterThread();
// Called once the main window is gone: a writer waiting for pictures looks
// again and ends.
void WakePreviewWriter();
// How many pictures wait for the writer; any thread.
size_t PreviewPicturesWaiting();
// The writer's default folder is made from the data root at its first
// picture; forgetting it makes it again from the data root of the next one.
void ForgetDefaultPreviewFolder();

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
