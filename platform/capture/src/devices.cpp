// Device enumeration and the synthetic devices' filters.
#include <algorithm>
#include <cstring>

#include "filters.h"

namespace capture::detail {

// Keeps the process-wide list of synthetic devices, exposes it as DirectShow objects, and holds
// the test functions that change it. An enumerator takes a snapshot of one kind of device, its
// monikers bind to new DeviceFilter objects, and all filters of a device share one Device. Test
// calls edit that shared Device or a running stream; where a capture thread has to end, they also
// wake it so that it looks at the flags. The lists are guarded by the State lock, and where a
// stream's lock is needed too, it is taken second.
State& Capture() {
  static State* state = [] {
    // Allocated once and not deleted, so objects and capture threads still alive during process
    // exit find it intact. Nothing in this initializer may call Capture(), since re-entering the
    // initialization of a local static is undefined.
    auto* s = new State();
    auto camera = std::make_shared<Device>();
    // nextId starts at 1, so the camera gets 1 and the microphone 2; 0 stays free as the id that
    // means every stream in WakeStreams.
    camera->id = s->nextId++;
    camera->name = L"Tavro Test Camera";
    camera->caps = capturetest::DefaultCaps();
    auto microphone = std::make_shared<Device>();
    microphone->id = s->nextId++;
    microphone->camera = false;
    microphone->name = L"Tavro Test Microphone";
    s->devices = {camera, microphone};
    s->everyDevice = s->devices;
    return s;
  }();
  return *state;
}

std::vector<std::shared_ptr<Device>> DevicesOf(bool camera) {
  std::lock_guard<std::mutex> g(Capture().lock);
  std::vector<std::shared_ptr<Device>> out;
  for (const auto& d : Capture().devices)
    if (d->camera == camera) out.push_back(d);
  return out;
}

// The list holds the bare pointer, so the caller must keep the stream alive until RemoveStream has
// returned.
void AddStream(Stream* stream) {
  std::lock_guard<std::mutex> g(Capture().lock);
  Capture().streams.push_back(stream);
}

void RemoveStream(Stream* stream) {
  std::lock_guard<std::mutex> g(Capture().lock);
  auto& s = Capture().streams;
  s.erase(std::remove(s.begin(), s.end(), stream), s.end());
}

void WakeStreams(int id) {
  std::lock_guard<std::mutex> g(Capture().lock);
  for (Stream* stream : Capture().streams) {
    if (id != 0 && stream->device->id != id) continue;
    // Taking the stream's lock before notifying closes the gap in which its thread has tested its
    // conditions but is not yet asleep; a wake that fell there would be lost until the deadline.
    std::lock_guard<std::mutex> sg(stream->lock);
    stream->wake.notify_all();
  }
}

namespace {

class PropertyBag final : public IPropertyBag, RefCount {
 public:
  explicit PropertyBag(std::wstring name) : m_name(std::move(name)) {}
  TAVRO_COM_REFCOUNT
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_IPropertyBag) return Hand(this, out);
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
    if (!name || !value) return E_POINTER;
    if (std::wcscmp(name, L"FriendlyName") != 0) return E_INVALIDARG;
    value->vt = VT_BSTR;
    // The BSTR passes to the caller, who frees it, usually with VariantClear.
    value->bstrVal = SysAllocString(m_name.c_str());
    return value->bstrVal ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::wstring m_name;
};

// Shares the Device, so binding still works after the device was removed; the loss then shows when
// Run checks the present flag.
class Moniker final : public IMoniker, RefCount {
 public:
  explicit Moniker(std::shared_ptr<Device> device) : m_device(std::move(device)) {}
  TAVRO_COM_REFCOUNT
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_IMoniker) return Hand(this, out);
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (m_device->fault == capturetest::Fault::BindFails) return E_FAIL;
    // Each bind creates a separate filter with its own chosen format, while faults and totals stay
    // in the shared Device. QueryInterface takes the caller's reference and Release gives up the
    // creator's, which destroys the filter if riid is not supported.
    IUnknown* filter = NewDeviceFilter(m_device);
    HRESULT hr = filter->QueryInterface(riid, out);
    filter->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid != IID_IPropertyBag) return E_NOINTERFACE;
    *out = static_cast<IPropertyBag*>(new PropertyBag(m_device->name));
    return S_OK;
  }

 private:
  std::shared_ptr<Device> m_device;
};

class MonikerEnum final : public IEnumMoniker, RefCount {
 public:
  explicit MonikerEnum(std::vector<std::shared_ptr<Device>> devices) : m_devices(std::move(devices)) {}
  TAVRO_COM_REFCOUNT
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_IEnumMoniker) return Hand(this, out);
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count, IMoniker** monikers, ULONG* fetched) override {
    if (!monikers) return E_POINTER;
    ULONG got = 0;
    // Stops at the requested count or at the end. Asked for 3 with 2 devices left, it stores 2,
    // reports 2 in fetched and returns S_FALSE.
    for (; got < count && m_next < m_devices.size(); ++got) monikers[got] = new Moniker(m_devices[m_next++]);
    if (fetched) *fetched = got;
    return got == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    m_next = std::min(m_devices.size(), m_next + count);
    return m_next < m_devices.size() ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    m_next = 0;
    return S_OK;
  }

 private:
  std::vector<std::shared_ptr<Device>> m_devices;
  size_t m_next = 0;
};

class DeviceEnumerator final : public ICreateDevEnum, RefCount {
 public:
  TAVRO_COM_REFCOUNT
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_ICreateDevEnum) return Hand(this, out);
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE CreateClassEnumerator(REFCLSID category, IEnumMoniker** out, DWORD) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    bool camera = category == CLSID_VideoInputDeviceCategory;
    // An unknown category, like an empty one below, gives S_FALSE with a null enumerator, so
    // callers must test for S_OK and not just SUCCEEDED.
    if (!camera && category != CLSID_AudioInputDeviceCategory) return S_FALSE;
    auto devices = DevicesOf(camera);
    if (devices.empty()) return S_FALSE;
    *out = new MonikerEnum(std::move(devices));
    return S_OK;
  }
};

// ---- pins ----------------------------------------------------------------------

class Pin final : public IPin, public IAMAudioInputMixer, RefCount {
 public:
  Pin(IBaseFilter* filter, PIN_DIRECTION dir, std::wstring name, bool mixer)
      : m_filter(filter), m_dir(dir), m_name(std::move(name)), m_mixer(mixer) {
    // The pin keeps its filter alive. The filters store no pins, so this makes no reference cycle.
    m_filter->AddRef();
  }
  ~Pin() override { m_filter->Release(); }
  TAVRO_COM_REFCOUNT
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Both bases derive from IUnknown, so the cast picks one, and IID_IUnknown gives the same
    // pointer each time, as COM identity requires.
    if (riid == IID_IUnknown || riid == IID_IPin) return Hand(static_cast<IPin*>(this), out);
    if (riid == IID_IAMAudioInputMixer && m_mixer) return Hand(static_cast<IAMAudioInputMixer*>(this), out);
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override {
    if (!info) return E_POINTER;
    info->pFilter = m_filter;
    // The caller owns this reference and must release info->pFilter.
    m_filter->AddRef();
    info->dir = m_dir;
    std::wcsncpy(info->achName, m_name.c_str(), MAX_PIN_NAME - 1);
    // wcsncpy writes no terminator when the name fills the whole count, so the last element is set
    // by hand and longer names are cut.
    info->achName[MAX_PIN_NAME - 1] = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* dir) override {
    if (!dir) return E_POINTER;
    *dir = m_dir;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Enable(BOOL* enabled) override {
    if (!enabled) return E_POINTER;
    *enabled = m_enabled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Enable(BOOL enabled) override {
    m_enabled = enabled;
    return S_OK;
  }

 private:
  IBaseFilter* m_filter;
  PIN_DIRECTION m_dir;
  std::wstring m_name;
  bool m_mixer;
  BOOL m_enabled = TRUE;
};

// Owns one reference to each pin, given up in the destructor; Next adds another for the caller, so
// pins handed out outlive the enumerator.
class PinEnum final : public IEnumPins, RefCount {
 public:
  explicit PinEnum(std::vector<IPin*> pins) : m_pins(std::move(pins)) {}
  ~PinEnum() override {
    for (IPin* p : m_pins) p->Release();
  }
  TAVRO_COM_REFCOUNT
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_IEnumPins) return Hand(this, out);
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) override {
    if (!pins) return E_POINTER;
    ULONG got = 0;
    for (; got < count && m_next < m_pins.size(); ++got) {
      pins[got] = m_pins[m_next++];
      pins[got]->AddRef();
    }
    if (fetched) *fetched = got;
    return got == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    m_next = 0;
    return S_OK;
  }

 private:
  std::vector<IPin*> m_pins;
  size_t m_next = 0;
};

}  // namespace

// Builds new pin objects on each call, so two enumerations of one filter give different pointers,
// and a flag set through put_Enable belongs to that pin object alone. The enumerator takes over
// the pins' first references.
HRESULT EnumPinsOf(IBaseFilter* filter, std::vector<PinSpec> specs, IEnumPins** out) {
  if (!out) return E_POINTER;
  std::vector<IPin*> pins;
  for (auto& s : specs) pins.push_back(new Pin(filter, s.dir, s.name, s.mixer));
  *out = new PinEnum(std::move(pins));
  return S_OK;
}

// ---- device filter ---------------------------------------------------------------

REFERENCE_TIME FrameInterval(const capturetest::VideoCap& cap) {
  // In units of 100 ns: 30 fps gives 10000000 / 30 = 333333. A rate of zero or less falls back to
  // that same value, which avoids dividing by zero.
  return cap.fps > 0 ? 10000000LL / cap.fps : 333333;
}

AM_MEDIA_TYPE* VideoTypeOf(const capturetest::VideoCap& cap, const GUID& subtype) {
  auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  std::memset(mt, 0, sizeof *mt);
  mt->majortype = MEDIATYPE_Video;
  mt->subtype = subtype;
  mt->formattype = FORMAT_VideoInfo;
  mt->bFixedSizeSamples = TRUE;
  mt->bTemporalCompression = subtype == MEDIASUBTYPE_MJPG;
  mt->cbFormat = sizeof(VIDEOINFOHEADER);
  mt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
  std::memset(vih, 0, sizeof *vih);
  vih->AvgTimePerFrame = FrameInterval(cap);
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = cap.width;
  vih->bmiHeader.biHeight = cap.height;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = subtype == MEDIASUBTYPE_YUY2 ? 16 : 24;
  vih->bmiHeader.biCompression = subtype == MEDIASUBTYPE_RGB24 ? 0 : subtype.Data1;
  // For 640x480 this is 640 * 480 * 24 / 8 = 921600 bytes, or 614400 at the 16 bits of YUY2.
  vih->bmiHeader.biSizeImage = static_cast<DWORD>(cap.width * cap.height * vih->bmiHeader.biBitCount / 8);
  mt->lSampleSize = vih->bmiHeader.biSizeImage;
  return mt;
}

DeviceFilter::DeviceFilter(std::shared_ptr<Device> device) : m_device(std::move(device)) {}

HRESULT DeviceFilter::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (riid == IID_IUnknown || riid == IID_IBaseFilter) return Hand(static_cast<IBaseFilter*>(this), out);
  if (riid == IID_IAMStreamConfig && m_device->camera) return Hand(static_cast<IAMStreamConfig*>(this), out);
  if (riid == IID_IAMDroppedFrames && m_device->camera) return Hand(static_cast<IAMDroppedFrames*>(this), out);
  return E_NOINTERFACE;
}

HRESULT DeviceFilter::EnumPins(IEnumPins** pins) {
  std::vector<PinSpec> specs{{PINDIR_OUTPUT, L"Capture", false}};
  // A microphone also has an input pin that carries the mixer. NoInputPin removes the pin, while
  // NoMixer keeps it but makes it refuse IAMAudioInputMixer.
  if (!m_device->camera && m_device->fault != capturetest::Fault::NoInputPin)
    specs.push_back({PINDIR_INPUT, L"Master Volume", m_device->fault != capturetest::Fault::NoMixer});
  return EnumPinsOf(this, std::move(specs), pins);
}

HRESULT DeviceFilter::GetNumberOfCapabilities(int* count, int* size) {
  if (!count || !size) return E_POINTER;
  *count = static_cast<int>(m_device->caps.size());
  *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
  return S_OK;
}

HRESULT DeviceFilter::GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) {
  if (!mt || !caps) return E_POINTER;
  // An index outside the list is reported as S_FALSE, which SUCCEEDED accepts, and neither output
  // is written.
  if (index < 0 || index >= static_cast<int>(m_device->caps.size())) return S_FALSE;
  const auto& cap = m_device->caps[index];
  *mt = VideoTypeOf(cap, cap.subtype);
  VIDEO_STREAM_CONFIG_CAPS c{};
  c.guid = FORMAT_VideoInfo;
  c.InputSize = c.MinOutputSize = c.MaxOutputSize = c.MinCroppingSize = c.MaxCroppingSize = {cap.width, cap.height};
  c.MinFrameInterval = c.MaxFrameInterval = FrameInterval(cap);
  // The 24LL factor makes the product 64-bit before it is capped to what a LONG holds: 1920x1080
  // at 30 fps gives 1492992000 and fits, while 60 fps would be cut to 0x7FFFFFFF.
  c.MinBitsPerSecond = c.MaxBitsPerSecond =
      static_cast<LONG>(std::min<long long>(0x7FFFFFFF, 24LL * cap.width * cap.height * std::max(cap.fps, 1)));
  std::memcpy(caps, &c, sizeof c);
  return S_OK;
}

HRESULT DeviceFilter::SetFormat(AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  if (mt->majortype != MEDIATYPE_Video || mt->formattype != FORMAT_VideoInfo || !mt->pbFormat ||
      mt->cbFormat < sizeof(VIDEOINFOHEADER))
    return VFW_E_INVALIDMEDIATYPE;
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
  std::lock_guard<std::mutex> g(m_lock);
  for (size_t i = 0; i < m_device->caps.size(); ++i) {
    const auto& cap = m_device->caps[i];
    // Subtype, width and height decide; the frame rate in the header is not compared, so among
    // entries that differ only in rate the first is chosen. With no match the earlier choice
    // stays.
    if (cap.subtype == mt->subtype && cap.width == vih->bmiHeader.biWidth && cap.height == vih->bmiHeader.biHeight) {
      m_format = static_cast<int>(i);
      return S_OK;
    }
  }
  return VFW_E_INVALIDMEDIATYPE;
}

HRESULT DeviceFilter::GetFormat(AM_MEDIA_TYPE** mt) {
  if (!mt) return E_POINTER;
  *mt = nullptr;
  if (m_device->caps.empty()) return VFW_E_NOT_CONNECTED;
  const auto cap = Format();
  *mt = VideoTypeOf(cap, cap.subtype);
  return S_OK;
}

HRESULT DeviceFilter::GetNumDropped(long* dropped) {
  if (!dropped) return E_POINTER;
  // m_lastRun keeps the stream's counters after its thread has ended, so the numbers stay readable
  // after Stop until the next Run replaces them. Before the first run the answer is 0.
  std::lock_guard<std::mutex> g(m_lock);
  *dropped = m_lastRun ? m_lastRun->dropped.load() : 0;
  return S_OK;
}

HRESULT DeviceFilter::GetNumNotDropped(long* delivered) {
  if (!delivered) return E_POINTER;
  std::lock_guard<std::mutex> g(m_lock);
  *delivered = m_lastRun ? m_lastRun->delivered.load() : 0;
  return S_OK;
}

void DeviceFilter::Ran(std::shared_ptr<Stream> stream) {
  std::lock_guard<std::mutex> g(m_lock);
  m_lastRun = std::move(stream);
}

capturetest::VideoCap DeviceFilter::Format() {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_device->caps.empty()) return {};
  return m_device->caps[static_cast<size_t>(m_format)];
}

IUnknown* NewDeviceFilter(std::shared_ptr<Device> device) {
  return static_cast<IBaseFilter*>(new DeviceFilter(std::move(device)));
}

IUnknown* NewDeviceEnumerator() { return new DeviceEnumerator(); }

}  // namespace capture::detail

// ---- test side ---------------------------------------------------------------------

namespace capturetest {
using namespace capture::detail;

std::vector<VideoCap> DefaultCaps() {
  return {{640, 480, MEDIASUBTYPE_RGB24, 30}, {1280, 720, MEDIASUBTYPE_RGB24, 30}, {1920, 1080, MEDIASUBTYPE_RGB24, 30}};
}

// Leaves the list empty, without the two initial devices. everyDevice and nextId are kept, so
// counts of old devices stay readable and ids are not used again.
void Reset() {
  {
    std::lock_guard<std::mutex> g(Capture().lock);
    // Running streams hold their own pointer to the Device, so clearing the list alone would not
    // stop them; the cleared flag makes their threads end with a device loss.
    for (auto& d : Capture().devices) d->present = false;
    Capture().devices.clear();
    for (Stream* stream : Capture().streams) {
      std::lock_guard<std::mutex> sg(stream->lock);
      stream->wake.notify_all();
    }
  }
  Capture().paced = true;
  Capture().audioBuffersPerSecond = 50;
}

namespace {
int Add(bool camera, const std::wstring& name, std::vector<VideoCap> caps) {
  auto device = std::make_shared<Device>();
  device->camera = camera;
  device->name = name;
  device->caps = std::move(caps);
  std::lock_guard<std::mutex> g(Capture().lock);
  device->id = Capture().nextId++;
  Capture().devices.push_back(device);
  Capture().everyDevice.push_back(device);
  return device->id;
}

// Finds present devices only, so SetFault on a removed or unknown id does nothing.
std::shared_ptr<Device> Find(int id) {
  std::lock_guard<std::mutex> g(Capture().lock);
  for (auto& d : Capture().devices)
    if (d->id == id) return d;
  return nullptr;
}
}  // namespace

int AddCamera(const std::wstring& friendlyName, std::vector<VideoCap> caps) {
  return Add(true, friendlyName, std::move(caps));
}

int AddMicrophone(const std::wstring& friendlyName) { return Add(false, friendlyName, {}); }

void RemoveDevice(int id) {
  {
    std::lock_guard<std::mutex> g(Capture().lock);
    auto& list = Capture().devices;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if ((*it)->id != id) continue;
      (*it)->present = false;
      list.erase(it);
      break;
    }
  }
  // Called after the block has released the State lock, because WakeStreams takes the same
  // non-recursive mutex and would deadlock.
  WakeStreams(id);
}

void SetFault(int id, Fault fault) {
  if (auto d = Find(id)) d->fault = fault;
}

void FailStream(int id) {
  std::lock_guard<std::mutex> g(Capture().lock);
  for (Stream* stream : Capture().streams) {
    if (stream->device->id != id) continue;
    std::lock_guard<std::mutex> sg(stream->lock);
    // Set under the stream's lock, as WaitTurn reads it there; the thread then ends with
    // EC_ERRORABORT. A device without a running stream is not affected.
    stream->failed = true;
    stream->wake.notify_all();
  }
}

void SetPaced(bool paced) { Capture().paced = paced; }

// At least 1, because RunMicrophone divides by it. It is read once when the thread starts, so a
// change applies from the next Run.
void SetAudioBuffersPerSecond(int buffers) { Capture().audioBuffersPerSecond = std::max(1, buffers); }

int RunningGraphs() { return Capture().running.load(); }

int LiveObjects() { return Capture().liveObjects.load(); }

// Searches everyDevice, so totals over all runs remain available after removal; an unknown id
// gives 0.
long SamplesDelivered(int id) {
  std::lock_guard<std::mutex> g(Capture().lock);
  for (auto& d : Capture().everyDevice)
    if (d->id == id) return d->delivered.load();
  return 0;
}

long FramesDropped(int id) {
  std::lock_guard<std::mutex> g(Capture().lock);
  for (auto& d : Capture().everyDevice)
    if (d->id == id) return d->dropped.load();
  return 0;
}

}  // namespace capturetest
