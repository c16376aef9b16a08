/*
 * Captures a local camera and microphone through DirectShow and passes their samples to a consumer
 * callback. Each kind has its own lock, filter graph, request and receiver, so the two run
 * independently. A start takes the kind's lock, tears down the previous graph, records the
 * request, installs the consumer, builds the new graph and runs it; from then on the sample
 * grabber calls the receiver. A stop halts the stream only for the phone that owns it. Graph
 * events are announced to the sink's window, and EndFailedStream turns a device failure into a
 * teardown.
 */
#include "common/camera/CameraDS.h"

#include <cstdio>
#include <cstring>

#include "common/camera/MediaSampleLog.h"
#include "common/xlog/XLog.h"

namespace {

template <class T>
void SafeRelease(T*& object) {
  // Nulling the pointer makes a second release harmless, which the cleanup paths rely on.
  if (object) {
    object->Release();
    object = nullptr;
  }
}

// Starts and stops come from threads that never initialised COM themselves.
void EnsureCom() {
  struct ComScope {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ~ComScope() {
      // Only a successful initialisation may be balanced. On a thread already set up with another
      // threading model the call fails, and uninitialising would take away a reference that
      // belongs to someone else.
      if (SUCCEEDED(hr)) CoUninitialize();
    }
  };
  // One scope per thread: the first call initialises COM, later calls do nothing, and COM is
  // released when the thread ends.
  thread_local ComScope scope;
}

template <class T>
HRESULT Create(REFCLSID clsid, T** object) {
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(object));
}

// A capture graph builder working on a new filter graph, and its media control.
bool CreateCaptureGraph(ICaptureGraphBuilder2** builder, IGraphBuilder** graph, IMediaControl** control) {
  return SUCCEEDED(Create(CLSID_CaptureGraphBuilder2, builder)) && SUCCEEDED(Create(CLSID_FilterGraph, graph)) &&
         SUCCEEDED((*builder)->SetFiltergraph(*graph)) && SUCCEEDED((*graph)->QueryInterface(IID_PPV_ARGS(control)));
}

std::wstring GuidText(const GUID& g) {
  wchar_t text[64] = {};
  swprintf(text, 64, L"%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(g.Data1), g.Data2,
           g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// The result points into the media type's own format block, so it must be read before that type is
// freed. Null means another format type or a block too short to hold the header.
const VIDEOINFOHEADER* VideoInfoOf(const AM_MEDIA_TYPE& mt) {
  if (mt.formattype != FORMAT_VideoInfo || !mt.pbFormat || mt.cbFormat < sizeof(VIDEOINFOHEADER)) return nullptr;
  return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
}

}  // namespace

// ---- receiver ----------------------------------------------------------------

HRESULT SplGrabberCB_::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
    *object = static_cast<ISampleGrabberCB*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// Both grabber callbacks end here. It takes no lock, so callback, context and info must not change
// while the graph runs; the starts therefore stop the old graph before they set them.
HRESULT SplGrabberCB_::Deliver(double sampleTime, BYTE* data, long length) {
  if (!callback) return S_OK;
  int status = 0;
  int size = static_cast<int>(length);
  // Missing or empty data is still reported, with status -1, size 0 and a stand-by buffer in place
  // of the data pointer.
  if (!data || length <= 0) {
    status = -1;
    data = emptyData;
    size = 0;
  }
  // Status, time and size are passed as pointers to locals and are valid only during the call.
  callback(context, info, &status, &sampleTime, data, &size);
  return S_OK;
}

// Used by the microphone, whose grabber hands over the media sample itself. A failed GetPointer
// becomes null data, which Deliver reports as an empty delivery.
HRESULT SplGrabberCB_::SampleCB(double sampleTime, IMediaSample* sample) {
  if (!sample) return E_POINTER;
  BYTE* data = nullptr;
  long length = sample->GetActualDataLength();
  if (FAILED(sample->GetPointer(&data))) data = nullptr;
  return Deliver(sampleTime, data, length);
}

// Used by the camera, whose grabber hands over a buffer with its length.
HRESULT SplGrabberCB_::BufferCB(double sampleTime, BYTE* buffer, long length) {
  return Deliver(sampleTime, buffer, length);
}

// ---- capture object ----------------------------------------------------------

CCameraDS::CCameraDS() { CoInitialize(nullptr); }

// The graphs go first, then the cached device filters, and COM last, because releasing an
// interface still needs COM.
CCameraDS::~CCameraDS() {
  {
    std::lock_guard<CheckedMutex> lock(m_cameraLock);
    ReleaseCameraGraph();
    for (auto& [name, filter] : m_cameraFilters) SafeRelease(filter);
    m_cameraFilters.clear();
  }
  {
    std::lock_guard<CheckedMutex> lock(m_microphoneLock);
    Close();
    for (auto& [name, filter] : m_microphoneFilters) SafeRelease(filter);
    m_microphoneFilters.clear();
  }
  CoUninitialize();
}

void CCameraDS::EnumerateDevices() {
  EnumerateVideoDevices();
  EnumerateAudioDevices();
}

void CCameraDS::EnumerateVideoDevices() {
  std::lock_guard<CheckedMutex> lock(m_cameraLock);
  Enumerate(kLocalMediaVideo);
}

void CCameraDS::EnumerateAudioDevices() {
  std::lock_guard<CheckedMutex> lock(m_microphoneLock);
  Enumerate(kLocalMediaAudio);
}

void CCameraDS::Enumerate(LocalMediaKind kind) {
  LockOf(kind).AssertHeld();
  if (kind == kLocalMediaVideo)
    EnumerateCategory(CLSID_VideoInputDeviceCategory, m_cameraNames, m_cameraFilters, true);
  else
    EnumerateCategory(CLSID_AudioInputDeviceCategory, m_microphoneNames, m_microphoneFilters, false);
}

// Rebuilds the list of names but only adds to the filter map, so a filter found once is kept under
// its name until the destructor. Two devices with the same name are listed twice and share the
// first one's filter.
void CCameraDS::EnumerateCategory(REFCLSID category, std::vector<std::wstring>& names,
                                  std::map<std::wstring, IBaseFilter*>& filters, bool skipVirtualCamera) {
  EnsureCom();
  names.clear();
  ICreateDevEnum* devEnum = nullptr;
  if (Create(CLSID_SystemDeviceEnum, &devEnum) != S_OK || !devEnum) {
    SafeRelease(devEnum);
    return;
  }
  IEnumMoniker* monikers = nullptr;
  // Compared with S_OK because a category without devices returns S_FALSE, a success code,
  // together with a null enumerator.
  if (devEnum->CreateClassEnumerator(category, &monikers, 0) != S_OK || !monikers) {
    SafeRelease(monikers);
    devEnum->Release();
    return;
  }
  monikers->Reset();
  IMoniker* moniker = nullptr;
  ULONG fetched = 0;
  while (monikers->Next(1, &moniker, &fetched) == S_OK && moniker) {
    IPropertyBag* bag = nullptr;
    if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag))) && bag) {
      VARIANT value;
      VariantInit(&value);
      if (SUCCEEDED(bag->Read(L"FriendlyName", &value, nullptr)) && value.vt == VT_BSTR && value.bstrVal) {
        std::wstring name(value.bstrVal, SysStringLen(value.bstrVal));
        if (!name.empty() && !(skipVirtualCamera && name == L"Intel Virtual Camera")) {
          names.push_back(name);
          if (filters.find(name) == filters.end()) {
            IBaseFilter* filter = nullptr;
            // The map takes over the reference. If binding fails, the name is still listed, but
            // opening it fails because no filter is found.
            if (SUCCEEDED(moniker->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&filter))) && filter)
              filters.emplace(name, filter);
          }
        }
      }
      VariantClear(&value);
    }
    SafeRelease(bag);
    SafeRelease(moniker);
  }
  monikers->Release();
  devEnum->Release();
}

// Enumerates afresh and copies the names under the lock; the logging works on the copy after the
// lock is released. Returns false when no device was found.
bool CCameraDS::GetDevices(LocalMediaKind kind, std::vector<std::wstring>& names) {
  names.clear();
  const bool camera = kind == kLocalMediaVideo;
  {
    std::lock_guard<CheckedMutex> lock(LockOf(kind));
    Enumerate(kind);
    names = camera ? m_cameraNames : m_microphoneNames;
  }
  const wchar_t* what = camera ? L"video" : L"microphone";
  XLOG(LV_INFO, std::wstring(L"get ") + what + L" devices size:{0}").Arg(static_cast<long long>(names.size()));
  for (const auto& name : names) XLOG(LV_INFO, std::wstring(L"get ") + what + L" devices name:{0}").Arg(name);
  return !names.empty();
}

bool CCameraDS::GetCameraDevices(std::vector<std::wstring>& names) { return GetDevices(kLocalMediaVideo, names); }

bool CCameraDS::GetMicrophoneDevices(std::vector<std::wstring>& names) { return GetDevices(kLocalMediaAudio, names); }

// The request keeps what was asked for, while the receiver's copy travels with each delivery;
// OpenCamera later replaces the size and subtype in that copy with the connected ones.
void CCameraDS::SetCameraTarget(const DeviceTarget& target, int facing, int width, int height) {
  m_cameraLock.AssertHeld();
  m_cameraRequest = {.kind = kLocalMediaVideo, .target = target, .facing = facing, .width = width, .height = height};
  RestartLocalMediaCount(kLocalMediaVideo);
  m_cameraReceiver.info = m_cameraRequest;
}

void CCameraDS::SetMicrophoneTarget(const DeviceTarget& target, int sampleRate, int channels, int bitsPerSample,
                                    int deviceType) {
  m_microphoneLock.AssertHeld();
  m_microphoneRequest = {.kind = kLocalMediaAudio,
                         .target = target,
                         .sampleRate = sampleRate,
                         .channels = channels,
                         .bitsPerSample = bitsPerSample,
                         .deviceType = deviceType};
  RestartLocalMediaCount(kLocalMediaAudio);
  m_microphoneReceiver.info = m_microphoneRequest;
}

void CCameraDS::InstallConsumer(LocalMediaKind kind, LocalMediaCallback consumer) {
  LockOf(kind).AssertHeld();
  SplGrabberCB_& receiver = ReceiverOf(kind);
  receiver.callback = consumer;
  // Zeroed on each start, so the consumer does not find state left by an earlier stream.
  std::memset(receiver.context, 0, sizeof receiver.context);
}

// Releases the graph's objects but neither stops the graph nor touches the running flag; that is
// the caller's part. The device filters stay cached for the next open.
void CCameraDS::ReleaseCameraGraph() {
  m_cameraLock.AssertHeld();
  m_cameraBuilt = false;
  SafeRelease(m_cameraBuilder);
  SafeRelease(m_cameraControl);
  SafeRelease(m_cameraGraph);
  SafeRelease(m_cameraGrabber);
}

// The microphone's counterpart of ReleaseCameraGraph; the camera is not affected.
void CCameraDS::Close() {
  m_microphoneLock.AssertHeld();
  m_microphoneBuilt = false;
  SafeRelease(m_microphoneControl);
  SafeRelease(m_microphoneGraph);
  SafeRelease(m_microphoneGrabber);
  SafeRelease(m_microphoneBuilder);
  SafeRelease(m_microphoneNullRenderer);
}

// Swapping moves the text out, so an error is handed over once and the next call returns an empty
// string until another open fails with a text.
std::wstring CCameraDS::TakeCameraError() {
  std::lock_guard<CheckedMutex> lock(m_cameraLock);
  std::wstring error;
  error.swap(m_cameraError);
  return error;
}

// Looks for the first capture format whose width and height match exactly; the subtype is not
// compared. On success the caller owns the media type and must free it with DeleteMediaType. The
// camera must already be in the filter map, so devices have to be enumerated first.
bool CCameraDS::FindCameraFormat(const std::wstring& name, int width, int height, AM_MEDIA_TYPE** mediaType) {
  m_cameraLock.AssertHeld();
  if (name.empty() || !mediaType) return false;
  EnsureCom();
  ICaptureGraphBuilder2* builder = nullptr;
  if (FAILED(Create(CLSID_CaptureGraphBuilder2, &builder)) || !builder) return false;
  auto it = m_cameraFilters.find(name);
  if (it == m_cameraFilters.end()) {
    builder->Release();
    return false;
  }
  IAMStreamConfig* config = nullptr;
  bool found = false;
  int count = 0, size = 0;
  // GetStreamCaps fills the caps structure below, so the size the device reports must be that of
  // the video structure.
  if (SUCCEEDED(builder->FindInterface(&PIN_CATEGORY_CAPTURE, nullptr, it->second, IID_PPV_ARGS(&config))) && config &&
      SUCCEEDED(config->GetNumberOfCapabilities(&count, &size)) && size == sizeof(VIDEO_STREAM_CONFIG_CAPS)) {
    for (int i = 0; i < count && !found; ++i) {
      VIDEO_STREAM_CONFIG_CAPS caps;
      AM_MEDIA_TYPE* mt = nullptr;
      if (FAILED(config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps))) || !mt) continue;
      const VIDEOINFOHEADER* info = VideoInfoOf(*mt);
      if (mt->majortype == MEDIATYPE_Video && info && info->bmiHeader.biWidth == width &&
          info->bmiHeader.biHeight == height) {
        *mediaType = mt;
        found = true;
      } else {
        DeleteMediaType(mt);
      }
    }
  }
  SafeRelease(config);
  builder->Release();
  return found;
}

// Builds the camera graph without running it: device, then a grabber asking for RGB24, then a
// renderer. Needs the request from SetCameraTarget and the receiver from InstallConsumer. An error
// text is left only for an empty name or an unsupported size; other failures just return false.
bool CCameraDS::OpenCamera(std::wstring name) {
  m_cameraLock.AssertHeld();
  EnsureCom();
  if (m_cameraBuilt) return true;
  ReleaseCameraGraph();
  if (name.empty()) {
    m_cameraError = L"没有获取到摄像头设备";
    return false;
  }
  IBaseFilter* grabberFilter = nullptr;
  IAMStreamConfig* config = nullptr;
  IVideoWindow* videoWindow = nullptr;
  // Releases the local interfaces and the partly built graph, so a failed open leaves nothing
  // behind and can be tried again.
  auto fail = [&] {
    SafeRelease(videoWindow);
    SafeRelease(config);
    SafeRelease(grabberFilter);
    ReleaseCameraGraph();
    return false;
  };
  if (!CreateCaptureGraph(&m_cameraBuilder, &m_cameraGraph, &m_cameraControl)) return fail();
  auto it = m_cameraFilters.find(name);
  if (it == m_cameraFilters.end() || FAILED(m_cameraGraph->AddFilter(it->second, nullptr))) return fail();
  IBaseFilter* device = it->second;

  if (FAILED(Create(CLSID_SampleGrabber, &grabberFilter)) ||
      FAILED(grabberFilter->QueryInterface(IID_PPV_ARGS(&m_cameraGrabber))))
    return fail();
  AM_MEDIA_TYPE want{};
  want.majortype = MEDIATYPE_Video;
  // Asking for RGB24 makes the graph builder insert whatever decoder or converter the device's own
  // format needs.
  want.subtype = MEDIASUBTYPE_RGB24;
  if (FAILED(m_cameraGrabber->SetMediaType(&want)) || FAILED(m_cameraGraph->AddFilter(grabberFilter, L"Grabber")))
    return fail();

  if (FAILED(m_cameraBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, device, IID_PPV_ARGS(&config))))
    return fail();
  AM_MEDIA_TYPE* format = nullptr;
  const int width = m_cameraRequest.width, height = m_cameraRequest.height;
  if (!FindCameraFormat(name, width, height, &format)) {
    XLOG(LV_INFO, L"has not found camera:{0} pix, width:{1},height:{2}")
        .Arg(name)
        .Arg(static_cast<long long>(width))
        .Arg(static_cast<long long>(height));
    // Two int values take at most 11 characters each, so with the star and the final zero 24 of
    // the 32 places are used.
    wchar_t size[32] = {};
    swprintf(size, 32, L"%d*%d", width, height);
    m_cameraError = std::wstring(L"摄像头不支持") + size + L"格式大小，请更换摄像头，或者更换其他类型的设备";
    return fail();
  }
  // The format is set before the pins are connected, since it decides what the capture pin offers.
  // A refusal is only logged: the size read back from the connection is what the consumer gets.
  if (FAILED(config->SetFormat(format))) XLOG(LV_ERR, L"set camera pix fail");
  DeleteMediaType(format);
  XLOG(LV_INFO, L"set camera:{0} pix succ, width:{1},height:{2}")
      .Arg(name)
      .Arg(static_cast<long long>(width))
      .Arg(static_cast<long long>(height));

  if (FAILED(m_cameraBuilder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, device, grabberFilter, nullptr)))
    return fail();
  AM_MEDIA_TYPE connected{};
  if (FAILED(m_cameraGrabber->GetConnectedMediaType(&connected))) return fail();
  const VIDEOINFOHEADER* info = VideoInfoOf(connected);
  if (!info) {
    FreeMediaType(connected);
    return fail();
  }
  // Filled in before the graph runs, so the first delivery already carries the connected size and
  // subtype.
  LocalMediaInfo& stream = m_cameraReceiver.info;
  stream.width = info->bmiHeader.biWidth;
  stream.height = info->bmiHeader.biHeight;
  stream.subtype = connected.subtype;
  FreeMediaType(connected);
  XLOG(LV_INFO, L"camera:{0} at end put out pix width:{1},height:{2}, subtype:{3}")
      .Arg(name)
      .Arg(static_cast<long long>(stream.width))
      .Arg(static_cast<long long>(stream.height))
      .Arg(GuidText(stream.subtype));

  // The 1 selects BufferCB. One-shot mode is off, as the graph would otherwise stop after the
  // first sample.
  if (FAILED(m_cameraGrabber->SetCallback(&m_cameraReceiver, 1)) || FAILED(m_cameraGrabber->SetOneShot(FALSE)) ||
      FAILED(m_cameraGrabber->SetBufferSamples(TRUE)))
    return fail();
  // RenderStream was given no renderer and so adds a default one, which would open its own video
  // window when the graph runs; this keeps it hidden.
  if (FAILED(m_cameraGraph->QueryInterface(IID_PPV_ARGS(&videoWindow))) || FAILED(videoWindow->put_AutoShow(0)))
    return fail();
  SafeRelease(videoWindow);
  SafeRelease(config);
  SafeRelease(grabberFilter);
  m_cameraBuilt = true;
  return true;
}

// Checks that the input pins have a mixer whose enable state can be read; the state itself does
// not matter. The result is that of the last input pin, and E_FAIL if the filter has none.
HRESULT CheckAudioInputPins(IBaseFilter* filter) {
  if (!filter) return E_POINTER;
  IEnumPins* pins = nullptr;
  HRESULT hr = filter->EnumPins(&pins);
  if (FAILED(hr) || !pins) return hr;
  hr = E_FAIL;
  IPin* pin = nullptr;
  ULONG fetched = 0;
  while (pins->Next(1, &pin, &fetched) == S_OK && pin) {
    PIN_DIRECTION dir = PINDIR_OUTPUT;
    if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == PINDIR_INPUT) {
      PIN_INFO info{};
      hr = pin->QueryPinInfo(&info);
      if (SUCCEEDED(hr)) {
        // QueryPinInfo adds a reference to the owning filter, which has to be given back here.
        SafeRelease(info.pFilter);
        IAMAudioInputMixer* mixer = nullptr;
        hr = pin->QueryInterface(IID_PPV_ARGS(&mixer));
        if (SUCCEEDED(hr) && mixer) {
          BOOL enabled = FALSE;
          hr = mixer->get_Enable(&enabled);
        }
        SafeRelease(mixer);
      }
    }
    SafeRelease(pin);
  }
  pins->Release();
  return hr;
}

// Builds the microphone graph without running it: device, grabber, null renderer. It follows
// OpenCamera's pattern but leaves no error text.
bool CCameraDS::OpenMicrophone(std::wstring name) {
  m_microphoneLock.AssertHeld();
  EnsureCom();
  if (m_microphoneBuilt) return true;
  Close();
  if (name.empty()) return false;
  IBaseFilter* grabberFilter = nullptr;
  auto fail = [&] {
    SafeRelease(grabberFilter);
    Close();
    return false;
  };
  if (!CreateCaptureGraph(&m_microphoneBuilder, &m_microphoneGraph, &m_microphoneControl)) return fail();
  auto it = m_microphoneFilters.find(name);
  if (it == m_microphoneFilters.end() || FAILED(CheckAudioInputPins(it->second)) ||
      FAILED(m_microphoneGraph->AddFilter(it->second, L"Capture")))
    return fail();
  IBaseFilter* device = it->second;

  if (FAILED(Create(CLSID_SampleGrabber, &grabberFilter)) ||
      FAILED(grabberFilter->QueryInterface(IID_PPV_ARGS(&m_microphoneGrabber))))
    return fail();
  const LocalMediaInfo& format = m_microphoneRequest;
  WAVEFORMATEX wave{};
  wave.wFormatTag = WAVE_FORMAT_PCM;
  wave.nChannels = static_cast<WORD>(format.channels);
  wave.wBitsPerSample = static_cast<WORD>(format.bitsPerSample);
  wave.nSamplesPerSec = static_cast<DWORD>(format.sampleRate);
  // Bytes per sample frame: 2 channels of 16 bits give 2 * 16 / 8 = 4, and at 44100 Hz the next
  // line gives 176400 bytes a second.
  wave.nBlockAlign = static_cast<WORD>(format.channels * format.bitsPerSample / 8);
  wave.nAvgBytesPerSec = static_cast<DWORD>(wave.nBlockAlign) * static_cast<DWORD>(format.sampleRate);
  wave.cbSize = 0;
  AM_MEDIA_TYPE want{};
  want.majortype = MEDIATYPE_Audio;
  want.subtype = MEDIASUBTYPE_PCM;
  want.formattype = FORMAT_WaveFormatEx;
  want.cbFormat = sizeof wave;
  // Points at the local structure, so this media type must not be passed to FreeMediaType.
  want.pbFormat = reinterpret_cast<BYTE*>(&wave);
  // The 0 selects SampleCB. The receiver reads the sample directly, so the grabber need not keep a
  // copy.
  if (FAILED(m_microphoneGrabber->SetMediaType(&want)) ||
      FAILED(m_microphoneGrabber->SetCallback(&m_microphoneReceiver, 0)) ||
      FAILED(m_microphoneGrabber->SetOneShot(FALSE)) || FAILED(m_microphoneGrabber->SetBufferSamples(FALSE)) ||
      FAILED(m_microphoneGraph->AddFilter(grabberFilter, L"Grabber")))
    return fail();
  // The null renderer ends the graph and discards the samples, so the microphone is not played
  // back.
  if (FAILED(Create(CLSID_NullRenderer, &m_microphoneNullRenderer)) ||
      FAILED(m_microphoneGraph->AddFilter(m_microphoneNullRenderer, L"Null Renderer")))
    return fail();
  if (FAILED(m_microphoneBuilder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Audio, device, grabberFilter,
                                               m_microphoneNullRenderer)))
    return fail();
  AM_MEDIA_TYPE connected{};
  // Only proves that the grabber is connected. Unlike the camera, the receiver's info keeps the
  // requested format.
  if (FAILED(m_microphoneGrabber->GetConnectedMediaType(&connected))) return fail();
  FreeMediaType(connected);
  SafeRelease(grabberFilter);
  m_microphoneBuilt = true;
  return true;
}

// Has the graph post the message to the window when events are queued. The kind goes along as the
// message's lParam, so one handler can tell camera from microphone.
HRESULT CCameraDS::NotifyGraphEvents(LocalMediaKind kind, HWND window, UINT message) {
  LockOf(kind).AssertHeld();
  EnsureCom();
  IGraphBuilder* graph = kind == kLocalMediaVideo ? m_cameraGraph : m_microphoneGraph;
  if (!graph) return E_POINTER;
  IMediaEventEx* events = nullptr;
  HRESULT hr = graph->QueryInterface(IID_PPV_ARGS(&events));
  if (FAILED(hr)) return hr;
  hr = events->SetNotifyWindow(reinterpret_cast<OAHWND>(window), static_cast<long>(message), kind);
  events->Release();
  return hr;
}

// Empties the event queue without waiting and returns the first lost-device or error-abort code,
// or 0 if there was none. Other events are dropped.
long CCameraDS::TakeGraphFailure(LocalMediaKind kind) {
  LockOf(kind).AssertHeld();
  EnsureCom();
  IGraphBuilder* graph = kind == kLocalMediaVideo ? m_cameraGraph : m_microphoneGraph;
  IMediaEventEx* events = nullptr;
  if (!graph || FAILED(graph->QueryInterface(IID_PPV_ARGS(&events)))) return 0;
  long failure = 0, code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  while (SUCCEEDED(events->GetEvent(&code, &p1, &p2, 0))) {
    if (failure == 0 && (code == EC_DEVICE_LOST || code == EC_ERRORABORT)) failure = code;
    // GetEvent may hand over allocated parameters, so each event is freed, including those that
    // are ignored.
    events->FreeEventParams(code, p1, p2);
  }
  events->Release();
  return failure;
}

// ---- starts and stops ----------------------------------------------------------

void CCameraDS::StopAndRelease(LocalMediaKind kind) {
  std::lock_guard<CheckedMutex> lock(LockOf(kind));
  StopAndReleaseLocked(kind);
}

// For callers that already hold the kind's lock. The graph is stopped before its interfaces are
// released, so it is no longer delivering when they go.
void CCameraDS::StopAndReleaseLocked(LocalMediaKind kind) {
  LockOf(kind).AssertHeld();
  if (kind == kLocalMediaVideo) {
    if (m_cameraControl) m_cameraControl->Stop();
    m_cameraRunning = false;
    ReleaseCameraGraph();
  } else {
    if (m_microphoneControl) m_microphoneControl->Stop();
    m_microphoneRunning = false;
    Close();
  }
}

// The whole sequence runs under the camera lock, so two starts cannot mix their settings.
// kNotOpened means the graph could not be built, and TakeCameraError may then have a text;
// kNotRunning means it was built but would not run.
CCameraDS::StartResult CCameraDS::StartCamera(const std::wstring& name, const DeviceTarget& target, int facing,
                                              int width, int height, const LocalMediaSink& sink) {
  std::lock_guard<CheckedMutex> lock(m_cameraLock);
  // Another start may have taken the camera since the caller chose it.
  StopAndReleaseLocked(kLocalMediaVideo);
  SetCameraTarget(target, facing, width, height);
  InstallConsumer(kLocalMediaVideo, sink.consumer);
  if (!OpenCamera(name)) return StartResult::kNotOpened;
  const StartResult result = RunOpened(kLocalMediaVideo, sink);
  // Remembered only for a running stream, because StopCamera passes this name to its callback.
  if (result == StartResult::kRunning) m_cameraStreamName = name;
  return result;
}

// The same sequence as StartCamera, under the microphone's lock.
CCameraDS::StartResult CCameraDS::StartMicrophone(const std::wstring& name, const DeviceTarget& target, int sampleRate,
                                                  int channels, int bitsPerSample, int deviceType,
                                                  const LocalMediaSink& sink) {
  std::lock_guard<CheckedMutex> lock(m_microphoneLock);
  StopAndReleaseLocked(kLocalMediaAudio);
  SetMicrophoneTarget(target, sampleRate, channels, bitsPerSample, deviceType);
  InstallConsumer(kLocalMediaAudio, sink.consumer);
  if (!OpenMicrophone(name)) return StartResult::kNotOpened;
  return RunOpened(kLocalMediaAudio, sink);
}

CCameraDS::StartResult CCameraDS::RunOpened(LocalMediaKind kind, const LocalMediaSink& sink) {
  LockOf(kind).AssertHeld();
  const bool camera = kind == kLocalMediaVideo;
  // Set before the graph runs, so a failure right after the start is announced too.
  NotifyGraphEvents(kind, sink.window, sink.message);
  IMediaControl* control = camera ? m_cameraControl : m_microphoneControl;
  // Run may return S_FALSE while the filters are still changing state; that is a success code and
  // counts as running.
  const bool running = control && SUCCEEDED(control->Run());
  (camera ? m_cameraRunning : m_microphoneRunning) = running;
  if (running) return StartResult::kRunning;
  if (camera)
    ReleaseCameraGraph();
  else
    Close();
  return StartResult::kNotRunning;
}

// The callback runs only after a real stop and while the lock is held, so no new start on another
// thread can come in between. It must not be empty.
CCameraDS::StopOutcome CCameraDS::StopCamera(const DeviceTarget& phone,
                                             const std::function<void(const std::wstring& camera)>& stopped) {
  std::lock_guard<CheckedMutex> lock(m_cameraLock);
  const StopOutcome outcome = StopFor(kLocalMediaVideo, phone);
  if (outcome.result == StopResult::kStopped) stopped(m_cameraStreamName);
  return outcome;
}

CCameraDS::StopOutcome CCameraDS::StopMicrophone(const DeviceTarget& phone, const std::function<void()>& stopped) {
  std::lock_guard<CheckedMutex> lock(m_microphoneLock);
  const StopOutcome outcome = StopFor(kLocalMediaAudio, phone);
  if (outcome.result == StopResult::kStopped) stopped();
  return outcome;
}

// Stops the stream but leaves the graph built; the next start releases it. A stream of another
// phone keeps running, and its device id is returned so the caller can tell whose it is. With
// nothing running the outcome is the default one.
CCameraDS::StopOutcome CCameraDS::StopFor(LocalMediaKind kind, const DeviceTarget& phone) {
  LockOf(kind).AssertHeld();
  const bool camera = kind == kLocalMediaVideo;
  bool& running = camera ? m_cameraRunning : m_microphoneRunning;
  if (!running) return {};
  const DeviceTarget& stream = ReceiverOf(kind).info.target;
  // The stream belongs to the phone that asks: the same id, address and port.
  if (stream.deviceId != phone.deviceId || stream.ip != phone.ip || stream.port != phone.port)
    return {StopResult::kOtherPhone, stream.deviceId};
  IMediaControl* control = camera ? m_cameraControl : m_microphoneControl;
  if (control) control->Stop();
  running = false;
  return {StopResult::kStopped, stream.deviceId};
}

// Meant to follow the event message from NotifyGraphEvents. Reading the events empties the queue,
// so a second message for the same failure ends nothing again.
void CCameraDS::EndFailedStream(LocalMediaKind kind,
                                const std::function<void(const DeviceTarget& phone, long failure)>& ended) {
  std::lock_guard<CheckedMutex> lock(LockOf(kind));
  const long failure = TakeGraphFailure(kind);
  // A stream that was already stopped needs no ending, even if its graph still held a failure
  // event.
  if (failure == 0 || !(kind == kLocalMediaVideo ? m_cameraRunning : m_microphoneRunning)) return;
  const DeviceTarget phone = ReceiverOf(kind).info.target;
  // The graph is dead: released here, so nothing of it outlives the stream.
  StopAndReleaseLocked(kind);
  // Called under the lock with the phone whose stream ended, so a new start has to wait until the
  // callback returns.
  ended(phone, failure);
}
