// <qedit.h>: the sample grabber, which hands each sample of its stream to a
// callback on the graph's capture thread, and the null renderer.
#pragma once
#include <dshow.h>

extern const CLSID CLSID_SampleGrabber;
extern const CLSID CLSID_NullRenderer;
extern const IID IID_ISampleGrabber;
extern const IID IID_ISampleGrabberCB;

struct ISampleGrabberCB : IUnknown {
  // Chosen with callback type 0: the sample itself (null answers E_POINTER).
  virtual HRESULT STDMETHODCALLTYPE SampleCB(double sampleTime, IMediaSample* sample) = 0;
  // Chosen with callback type 1: the sample's bytes.
  virtual HRESULT STDMETHODCALLTYPE BufferCB(double sampleTime, BYTE* buffer, long length) = 0;
};

struct ISampleGrabber : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetOneShot(BOOL oneShot) = 0;
  // The type the grabber accepts; GUID_NULL members accept anything.
  virtual HRESULT STDMETHODCALLTYPE SetMediaType(const AM_MEDIA_TYPE* mt) = 0;
  // VFW_E_NOT_CONNECTED until the graph is connected; the caller frees the
  // format block (FreeMediaType).
  virtual HRESULT STDMETHODCALLTYPE GetConnectedMediaType(AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBufferSamples(BOOL buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentBuffer(long* size, long* buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentSample(IMediaSample** sample) = 0;
  // The grabber does not hold a reference to the callback object.
  virtual HRESULT STDMETHODCALLTYPE SetCallback(ISampleGrabberCB* callback, long whichMethod) = 0;
};

namespace win32 {
template <>
inline const IID& IidOf<ISampleGrabber>() {
  return IID_ISampleGrabber;
}
template <>
inline const IID& IidOf<ISampleGrabberCB>() {
  return IID_ISampleGrabberCB;
}
}  // namespace win32
