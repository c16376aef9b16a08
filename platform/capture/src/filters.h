// Internal: the filters of the stand-in, as the graph and its builder see them.
#pragma once
#include <dshow.h>
#include <qedit.h>

#include <mutex>

#include "devices.h"

namespace capture::detail {

struct PinSpec {
  PIN_DIRECTION dir;
  std::wstring name;
  bool mixer;  // input pin with an input mixer
};
HRESULT EnumPinsOf(IBaseFilter* filter, std::vector<PinSpec> specs, IEnumPins** out);

REFERENCE_TIME FrameInterval(const capturetest::VideoCap& cap);
// A video media type of the capability's size (CoTaskMemAlloc, DeleteMediaType).
AM_MEDIA_TYPE* VideoTypeOf(const capturetest::VideoCap& cap, const GUID& subtype);

// A device's capture filter; cameras answer IAMStreamConfig (on the filter,
// for the capture pin).
class DeviceFilter final : public IBaseFilter, public IAMStreamConfig, public IAMDroppedFrames, public RefCount {
 public:
  explicit DeviceFilter(std::shared_ptr<Device> device);
  TAVRO_COM_REFCOUNT
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) override;
  HRESULT STDMETHODCALLTYPE SetFormat(AM_MEDIA_TYPE* mt) override;
  HRESULT STDMETHODCALLTYPE GetFormat(AM_MEDIA_TYPE** mt) override;
  HRESULT STDMETHODCALLTYPE GetNumberOfCapabilities(int* count, int* size) override;
  HRESULT STDMETHODCALLTYPE GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) override;
  HRESULT STDMETHODCALLTYPE GetNumDropped(long* dropped) override;
  HRESULT STDMETHODCALLTYPE GetNumNotDropped(long* delivered) override;
  HRESULT STDMETHODCALLTYPE GetDroppedInfo(long, long*, long*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAverageFrameSize(long*) override { return E_NOTIMPL; }
  // The stream of the graph's last run, for the dropped-frame counts.
  void Ran(std::shared_ptr<Stream> stream);

  const std::shared_ptr<Device>& device() const { return m_device; }
  // The capability chosen by SetFormat (the first one until then).
  capturetest::VideoCap Format();

 private:
  std::shared_ptr<Device> m_device;
  std::mutex m_lock;
  int m_format = 0;
  std::shared_ptr<Stream> m_lastRun;
};
IUnknown* NewDeviceFilter(std::shared_ptr<Device> device);

}  // namespace capture::detail
