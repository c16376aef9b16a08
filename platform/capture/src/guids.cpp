/*
 * Defines the GUIDs that name the capture classes, interfaces and media formats, releases
 * AM_MEDIA_TYPE structures, and registers five capture classes for creation by class id.
 * Registration happens in the constructor of a static object, so it needs no explicit call. The
 * GUIDs are constant-initialized, which means they already hold their values when that constructor
 * runs.
 */
#include <dshow.h>
#include <qedit.h>
#include <win32/comserver.h>

#include "devices.h"

// Media and format types keep their well-known values: logs print subtypes.
const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const GUID MEDIATYPE_Video = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID MEDIATYPE_Audio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID MEDIASUBTYPE_RGB24 = {0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const GUID MEDIASUBTYPE_YUY2 = {0x32595559, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID MEDIASUBTYPE_MJPG = {0x47504A4D, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID MEDIASUBTYPE_PCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID FORMAT_VideoInfo = {0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
const GUID FORMAT_WaveFormatEx = {0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

// Classes, categories and interfaces of the stand-in: unique values of its own.
#define TAVRO_CAPTURE_GUID(name, n) \
  const GUID name = {0x7A1E0000u + (n), 0xCA57, 0x4E11, {0x9A, 0x0D, 0x54, 0x41, 0x56, 0x52, 0x4F, 0x00}}
// Only the first field varies: n is added to 0x7A1E0000, so 10 gives IID_IPropertyBag 0x7A1E000A.
// A new entry needs an unused n, since two names with the same number would compare equal.
TAVRO_CAPTURE_GUID(CLSID_SystemDeviceEnum, 1);
TAVRO_CAPTURE_GUID(CLSID_VideoInputDeviceCategory, 2);
TAVRO_CAPTURE_GUID(CLSID_AudioInputDeviceCategory, 3);
TAVRO_CAPTURE_GUID(CLSID_CaptureGraphBuilder2, 4);
TAVRO_CAPTURE_GUID(CLSID_FilterGraph, 5);
TAVRO_CAPTURE_GUID(CLSID_SampleGrabber, 6);
TAVRO_CAPTURE_GUID(CLSID_NullRenderer, 7);
TAVRO_CAPTURE_GUID(PIN_CATEGORY_CAPTURE, 8);
TAVRO_CAPTURE_GUID(PIN_CATEGORY_PREVIEW, 9);
TAVRO_CAPTURE_GUID(IID_IPropertyBag, 10);
TAVRO_CAPTURE_GUID(IID_IMoniker, 11);
TAVRO_CAPTURE_GUID(IID_IEnumMoniker, 12);
TAVRO_CAPTURE_GUID(IID_ICreateDevEnum, 13);
TAVRO_CAPTURE_GUID(IID_IPin, 14);
TAVRO_CAPTURE_GUID(IID_IEnumPins, 15);
TAVRO_CAPTURE_GUID(IID_IBaseFilter, 16);
TAVRO_CAPTURE_GUID(IID_IAMAudioInputMixer, 17);
TAVRO_CAPTURE_GUID(IID_IAMStreamConfig, 18);
TAVRO_CAPTURE_GUID(IID_IGraphBuilder, 19);
TAVRO_CAPTURE_GUID(IID_IMediaControl, 20);
TAVRO_CAPTURE_GUID(IID_IMediaEvent, 21);
TAVRO_CAPTURE_GUID(IID_IMediaEventEx, 22);
TAVRO_CAPTURE_GUID(IID_IVideoWindow, 23);
TAVRO_CAPTURE_GUID(IID_ICaptureGraphBuilder2, 24);
TAVRO_CAPTURE_GUID(IID_IMediaSample, 25);
TAVRO_CAPTURE_GUID(IID_ISampleGrabber, 26);
TAVRO_CAPTURE_GUID(IID_ISampleGrabberCB, 27);
TAVRO_CAPTURE_GUID(IID_IAMDroppedFrames, 28);

// Releases what the structure owns but not the structure itself, so it suits one on the stack or
// inside another object. The format block must come from the COM task allocator.
void FreeMediaType(AM_MEDIA_TYPE& mt) {
  // A nonzero size with a null pointer is harmless here, because CoTaskMemFree ignores null.
  if (mt.cbFormat != 0 || mt.pbFormat) CoTaskMemFree(mt.pbFormat);
  // Clearing the fields makes a second call do nothing instead of freeing the block twice.
  mt.cbFormat = 0;
  mt.pbFormat = nullptr;
  if (mt.pUnk) {
    mt.pUnk->Release();
    mt.pUnk = nullptr;
  }
}

// For a structure that was itself allocated with the COM task allocator; null is accepted.
void DeleteMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return;
  // The contents go first, because the pointers to them live in the block freed next.
  FreeMediaType(*mt);
  CoTaskMemFree(mt);
}

// The classes are created through CoCreateInstance; registered when this
// file's constants are linked in, which every user of them does.
namespace {
// Runs during static initialization, so RegisterInprocServer must not depend on another file's
// dynamically initialized globals.
struct Registrar {
  Registrar() {
    using namespace capture::detail;
    // The factory is handed over without being called, so registering creates no enumerator.
    win32::RegisterInprocServer(CLSID_SystemDeviceEnum, NewDeviceEnumerator);
    win32::RegisterInprocServer(CLSID_FilterGraph, NewFilterGraph);
    win32::RegisterInprocServer(CLSID_CaptureGraphBuilder2, NewCaptureGraphBuilder);
    win32::RegisterInprocServer(CLSID_SampleGrabber, NewSampleGrabber);
    win32::RegisterInprocServer(CLSID_NullRenderer, NewNullRenderer);
  }
} g_registrar;
}  // namespace
