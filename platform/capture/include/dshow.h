// <dshow.h>: the capture subset. Device enumeration by category with friendly
// names, capability records, capture graphs built for a format, run and stop,
// graph events. The devices are synthetic (capture/test/capture_test.h):
// cameras that draw a moving test picture with a timestamp, microphones that
// play a tone as PCM. Samples reach a sample grabber's callback on a capture
// thread of the running graph; Stop returns once that thread has ended.
#pragma once
#include <wbemidl.h>
#include <windows.h>

typedef LONGLONG REFERENCE_TIME;
typedef LONG_PTR OAHWND;
typedef LONG_PTR OAEVENT;
typedef long OAFilterState;
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

#ifndef E_ABORT
#define E_ABORT ((HRESULT)0x80004004L)
#endif
#define VFW_E_NOT_CONNECTED ((HRESULT)0x80040209L)
#define VFW_E_CANNOT_CONNECT ((HRESULT)0x80040217L)
#define VFW_E_NO_CAPTURE_HARDWARE ((HRESULT)0x80040218L)
#define VFW_E_NOT_FOUND ((HRESULT)0x80040216L)
#define VFW_E_INVALIDMEDIATYPE ((HRESULT)0x80040200L)
#define VFW_E_WRONG_STATE ((HRESULT)0x80040227L)
#define VFW_E_NOT_STOPPED ((HRESULT)0x80040224L)

// Graph events (IMediaEvent::GetEvent).
#define EC_COMPLETE 0x01
#define EC_ERRORABORT 0x03
#define EC_DEVICE_LOST 0x1F

extern const GUID GUID_NULL;
extern const CLSID CLSID_SystemDeviceEnum;
extern const CLSID CLSID_VideoInputDeviceCategory;
extern const CLSID CLSID_AudioInputDeviceCategory;
extern const CLSID CLSID_CaptureGraphBuilder2;
extern const CLSID CLSID_FilterGraph;
extern const GUID MEDIATYPE_Video;
extern const GUID MEDIATYPE_Audio;
extern const GUID MEDIASUBTYPE_RGB24;
extern const GUID MEDIASUBTYPE_YUY2;
extern const GUID MEDIASUBTYPE_MJPG;
extern const GUID MEDIASUBTYPE_PCM;
extern const GUID FORMAT_VideoInfo;
extern const GUID FORMAT_WaveFormatEx;
extern const GUID PIN_CATEGORY_CAPTURE;
extern const GUID PIN_CATEGORY_PREVIEW;

extern const IID IID_IPropertyBag;
extern const IID IID_IMoniker;
extern const IID IID_IEnumMoniker;
extern const IID IID_ICreateDevEnum;
extern const IID IID_IPin;
extern const IID IID_IEnumPins;
extern const IID IID_IBaseFilter;
extern const IID IID_IAMAudioInputMixer;
extern const IID IID_IAMStreamConfig;
extern const IID IID_IGraphBuilder;
extern const IID IID_IMediaControl;
extern const IID IID_IMediaEvent;
extern const IID IID_IMediaEventEx;
extern const IID IID_IVideoWindow;
extern const IID IID_ICaptureGraphBuilder2;
extern const IID IID_IMediaSample;
extern const IID IID_IAMDroppedFrames;

// A media type; pbFormat is a CoTaskMemAlloc block of cbFormat bytes.
typedef struct _AMMediaType {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;
} AM_MEDIA_TYPE;

// Frees the format block of a media type (and its pUnk), not the type itself.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// Frees a media type handed out with CoTaskMemAlloc, format block included.
void DeleteMediaType(AM_MEDIA_TYPE* mt);

typedef struct tagVIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
} VIDEOINFOHEADER;

#pragma pack(push, 1)
typedef struct tWAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
} WAVEFORMATEX;
#pragma pack(pop)
#define WAVE_FORMAT_PCM 1

// One capability of a video capture pin (IAMStreamConfig::GetStreamCaps).
typedef struct _VIDEO_STREAM_CONFIG_CAPS {
  GUID guid;
  ULONG VideoStandard;
  SIZE InputSize;
  SIZE MinCroppingSize;
  SIZE MaxCroppingSize;
  int CropGranularityX;
  int CropGranularityY;
  int CropAlignX;
  int CropAlignY;
  SIZE MinOutputSize;
  SIZE MaxOutputSize;
  int OutputGranularityX;
  int OutputGranularityY;
  int StretchTapsX;
  int StretchTapsY;
  int ShrinkTapsX;
  int ShrinkTapsY;
  LONGLONG MinFrameInterval;
  LONGLONG MaxFrameInterval;
  LONG MinBitsPerSecond;
  LONG MaxBitsPerSecond;
} VIDEO_STREAM_CONFIG_CAPS;

static_assert(sizeof(VIDEOINFOHEADER) == 88, "a video format block is 88 bytes");
static_assert(sizeof(WAVEFORMATEX) == 18, "a wave format block is 18 bytes");
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128, "a video capability record is 128 bytes");

struct IErrorLog;
struct IBindCtx;
struct IBaseFilter;

struct IPropertyBag : IUnknown {
  // "FriendlyName" as VT_BSTR (the caller frees it with VariantClear).
  virtual HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* value, IErrorLog* log) = 0;
};

struct IMoniker : IUnknown {
  // IID_IBaseFilter: the device's capture filter.
  virtual HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx* ctx, IMoniker* left, REFIID riid, void** object) = 0;
  // IID_IPropertyBag: the device's properties.
  virtual HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx* ctx, IMoniker* left, REFIID riid, void** object) = 0;
};

struct IEnumMoniker : IUnknown {
  // S_FALSE with *fetched below count once the monikers run out.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
};

struct ICreateDevEnum : IUnknown {
  // S_FALSE and no enumerator for a category without devices.
  virtual HRESULT STDMETHODCALLTYPE CreateClassEnumerator(REFCLSID category, IEnumMoniker** enumerator,
                                                          DWORD flags) = 0;
};

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
#define MAX_PIN_NAME 128
typedef struct _PinInfo {
  IBaseFilter* pFilter;  // holds a reference
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
} PIN_INFO;

struct IPin : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* dir) = 0;
};

struct IEnumPins : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
};

struct IBaseFilter : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) = 0;
};

// The input mixer of a microphone's input pin.
struct IAMAudioInputMixer : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Enable(BOOL* enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Enable(BOOL enabled) = 0;
};

struct IAMStreamConfig : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetFormat(AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFormat(AM_MEDIA_TYPE** mt) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNumberOfCapabilities(int* count, int* size) = 0;
  // *mt is handed out (DeleteMediaType); caps receives one capability record.
  virtual HRESULT STDMETHODCALLTYPE GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) = 0;
};

// Frames a camera's capture filter dropped since its graph last ran, because
// the receiver was still busy when the next frame was due.
struct IAMDroppedFrames : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetNumDropped(long* dropped) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNumNotDropped(long* delivered) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDroppedInfo(long size, long* frames, long* copied) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAverageFrameSize(long* averageSize) = 0;
};

struct IGraphBuilder : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* filter) = 0;
};

struct IMediaControl : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Run() = 0;
  virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
  // Returns once no sample is being delivered any more.
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetState(LONG timeoutMs, OAFilterState* state) = 0;
};

struct IMediaEvent : IUnknown {
  // A manual-reset event set while events are queued.
  virtual HRESULT STDMETHODCALLTYPE GetEventHandle(OAEVENT* event) = 0;
  // E_ABORT when no event arrives within timeoutMs.
  virtual HRESULT STDMETHODCALLTYPE GetEvent(long* code, LONG_PTR* param1, LONG_PTR* param2, long timeoutMs) = 0;
  virtual HRESULT STDMETHODCALLTYPE FreeEventParams(long code, LONG_PTR param1, LONG_PTR param2) = 0;
};

struct IMediaEventEx : IMediaEvent {
  // Each queued event posts message (wParam 0, lParam instance) to the window.
  virtual HRESULT STDMETHODCALLTYPE SetNotifyWindow(OAHWND window, long message, LONG_PTR instance) = 0;
};

struct IVideoWindow : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE put_AutoShow(long autoShow) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AutoShow(long* autoShow) = 0;
};

struct ICaptureGraphBuilder2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetFiltergraph(IGraphBuilder* graph) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFiltergraph(IGraphBuilder** graph) = 0;
  // An interface of the filter or of its pin of the category and media type.
  virtual HRESULT STDMETHODCALLTYPE FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter,
                                                  REFIID riid, void** object) = 0;
  // Connects the source's pin of the category through the intermediate
  // filter (a sample grabber) to the renderer, adding converters where the
  // source's format is not the one the grabber asks for.
  virtual HRESULT STDMETHODCALLTYPE RenderStream(const GUID* category, const GUID* type, IUnknown* source,
                                                 IBaseFilter* intermediate, IBaseFilter* renderer) = 0;
};

struct IMediaSample : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) = 0;
  virtual long STDMETHODCALLTYPE GetSize() = 0;
  virtual long STDMETHODCALLTYPE GetActualDataLength() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
};

namespace win32 {
// clang-format off
template <> inline const IID& IidOf<IPropertyBag>() { return IID_IPropertyBag; }
template <> inline const IID& IidOf<IMoniker>() { return IID_IMoniker; }
template <> inline const IID& IidOf<IEnumMoniker>() { return IID_IEnumMoniker; }
template <> inline const IID& IidOf<ICreateDevEnum>() { return IID_ICreateDevEnum; }
template <> inline const IID& IidOf<IPin>() { return IID_IPin; }
template <> inline const IID& IidOf<IEnumPins>() { return IID_IEnumPins; }
template <> inline const IID& IidOf<IBaseFilter>() { return IID_IBaseFilter; }
template <> inline const IID& IidOf<IAMAudioInputMixer>() { return IID_IAMAudioInputMixer; }
template <> inline const IID& IidOf<IAMStreamConfig>() { return IID_IAMStreamConfig; }
template <> inline const IID& IidOf<IGraphBuilder>() { return IID_IGraphBuilder; }
template <> inline const IID& IidOf<IMediaControl>() { return IID_IMediaControl; }
template <> inline const IID& IidOf<IMediaEvent>() { return IID_IMediaEvent; }
template <> inline const IID& IidOf<IMediaEventEx>() { return IID_IMediaEventEx; }
template <> inline const IID& IidOf<IVideoWindow>() { return IID_IVideoWindow; }
template <> inline const IID& IidOf<ICaptureGraphBuilder2>() { return IID_ICaptureGraphBuilder2; }
template <> inline const IID& IidOf<IMediaSample>() { return IID_IMediaSample; }
template <> inline const IID& IidOf<IAMDroppedFrames>() { return IID_IAMDroppedFrames; }
// clang-format on
}  // namespace win32
