// The PC's camera and microphone through capture graphs. Every video frame
// and audio buffer goes to one consumer function together with the stream's
// description and the cloud phone it is meant for. Who streams for which
// phone is the pass-through's business (the main window); this object only
// lists devices and builds the graphs.
#pragma once
#include <dshow.h>
#include <qedit.h>
#include <windows.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/commonfun/Singleton.h"
#include "common/task/HeldLock.h"

// The kind of a stream, of its receiver, of the graph an event comes from and
// of a graph-event message's lParam.
enum LocalMediaKind : int {
  kLocalMediaVideo = 0,  // the camera's
  kLocalMediaAudio = 1,  // the microphone's
};

// The cloud phone that a camera or microphone request, task or stream belongs to.
struct DeviceTarget {
  int deviceId = 0;
  std::string ucid;
  std::string ip;
  int port = 0;
  std::string authParams;
};

// What goes with every sample to the consumer.
struct LocalMediaInfo {
  int kind = kLocalMediaVideo;  // LocalMediaKind
  DeviceTarget target;
  int facing = 0;
  int width = 0;
  int height = 0;
  int sampleRate = 0;
  int channels = 0;
  int bitsPerSample = 0;
  int deviceType = 0;
  GUID subtype{};  // camera: subtype of the connected format
};

// status: 0 when the sample carries data, -1 when it carries none (then data
// points at 1024 zero bytes and *length is 0).
typedef void (*LocalMediaCallback)(void* context, LocalMediaInfo info, int* status, double* sampleTime,
                                   BYTE* data, int* length);

// Receives one graph's samples on its capture thread. Embedded in the capture
// object and not reference-counted.
class SplGrabberCB_ : public ISampleGrabberCB {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return 0; }
  ULONG STDMETHODCALLTYPE Release() override { return 0; }
  HRESULT STDMETHODCALLTYPE SampleCB(double sampleTime, IMediaSample* sample) override;
  HRESULT STDMETHODCALLTYPE BufferCB(double sampleTime, BYTE* buffer, long length) override;

  LocalMediaInfo Info() const;

  BYTE context[1024] = {};
  BYTE emptyData[1024] = {};
  LocalMediaCallback callback = nullptr;  // samples are dropped while null
  int kind = kLocalMediaVideo;            // LocalMediaKind
  int facing = 0;
  int width = 0;
  int height = 0;
  int sampleRate = 0;
  int channels = 0;
  int bitsPerSample = 0;
  int deviceType = 0;
  DeviceTarget target;
  GUID subtype{};

 private:
  HRESULT Deliver(double sampleTime, BYTE* data, long length);
};

class CCameraDS : public Singleton<CCameraDS> {
 public:
  CCameraDS();
  ~CCameraDS() override;
  CCameraDS(const CCameraDS&) = delete;
  CCameraDS& operator=(const CCameraDS&) = delete;

  void EnumerateDevices();
  void EnumerateVideoDevices();
  void EnumerateAudioDevices();
  bool GetCameraDevices(std::vector<std::wstring>& names);
  bool GetMicrophoneDevices(std::vector<std::wstring>& names);

  void SetCameraTarget(const DeviceTarget& target, int facing, int width, int height);
  void SetMicrophoneTarget(const DeviceTarget& target, int sampleRate, int channels, int bitsPerSample,
                           int deviceType);

  // Build the graph for the stored request; the caller runs it.
  bool OpenCamera(std::wstring name);
  bool OpenMicrophone(std::wstring name);
  // Releases the microphone graph (without stopping it).
  void Close();
  // Releases the camera graph (without stopping it).
  void ReleaseCameraGraph();
  std::wstring TakeCameraError();

  bool FindCameraFormat(const std::wstring& name, int width, int height, AM_MEDIA_TYPE** mediaType);

  // Serialises the operations on one graph (stop, release, target, consumer,
  // open, run): the pass-through's starts and stops come from several threads.
  std::unique_lock<CheckedSection> LockCamera() { return std::unique_lock(m_cameraLock); }
  std::unique_lock<CheckedSection> LockMicrophone() { return std::unique_lock(m_microphoneLock); }
  // For code that relies on its caller holding one of them.
  void AssertCameraLockHeld() const { m_cameraLock.AssertHeld(); }
  void AssertMicrophoneLockHeld() const { m_microphoneLock.AssertHeld(); }

  // A graph that ends by itself (its device unplugged or failing mid-stream)
  // posts message (lParam: the LocalMediaKind) to the window; call after the
  // graph is built.
  HRESULT NotifyGraphEvents(int kind, HWND window, UINT message);
  // The code of the first failure event the graph queued (EC_DEVICE_LOST,
  // EC_ERRORABORT), or 0; drains the graph's events.
  long TakeGraphFailure(int kind);

  IGraphBuilder* m_cameraGraph = nullptr;
  IMediaControl* m_cameraControl = nullptr;
  ICaptureGraphBuilder2* m_cameraBuilder = nullptr;
  ISampleGrabber* m_cameraGrabber = nullptr;
  SplGrabberCB_ m_cameraReceiver;
  IGraphBuilder* m_microphoneGraph = nullptr;
  IMediaControl* m_microphoneControl = nullptr;
  ICaptureGraphBuilder2* m_microphoneBuilder = nullptr;
  ISampleGrabber* m_microphoneGrabber = nullptr;
  IBaseFilter* m_microphoneNullRenderer = nullptr;
  SplGrabberCB_ m_microphoneReceiver;
  std::vector<std::wstring> m_cameraNames;
  std::vector<std::wstring> m_microphoneNames;
  std::map<std::wstring, IBaseFilter*> m_cameraFilters;
  std::map<std::wstring, IBaseFilter*> m_microphoneFilters;
  bool m_cameraBuilt = false;
  bool m_microphoneBuilt = false;
  std::atomic<bool> m_cameraRunning{false};
  std::atomic<bool> m_microphoneRunning{false};
  int m_facing = 0;
  int m_width = 0;
  int m_height = 0;
  int m_sampleRate = 0;
  int m_channels = 0;
  int m_bitsPerSample = 0;
  int m_deviceType = 0;
  std::wstring m_cameraError;

 private:
  void EnumerateCategory(REFCLSID category, std::vector<std::wstring>& names,
                         std::map<std::wstring, IBaseFilter*>& filters, bool skipVirtualCamera);
  bool GetDevices(bool camera, std::vector<std::wstring>& names);

  // Re-entered: the pass-through holds a graph's lock across the device list,
  // the open and the failure check, which take it again for other callers.
  CheckedSection m_cameraLock;
  CheckedSection m_microphoneLock;
};

HRESULT CheckAudioInputPins(IBaseFilter* filter);
