// Preview pictures the page asks for ("batch-request-preview"), which the
// core library answers through a completion callback, and their writer.
#pragma once
#include <qv_core.h>

#include <cstddef>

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
