// The PC's camera and microphone through capture graphs. Every video frame
// and audio buffer goes to one consumer function together with the stream's
// description and the cloud phone it is meant for. Who streams for which
// phone is the pass-through's business (the main window: it chooses the
// device and tells the phone); this object lists the devices and builds,
// runs and stops the graphs.
#pragma once
#include <dshow.h>
#include <qedit.h>
#include <windows.h>

#include <functional>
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

// A stream's description: what goes with every sample to the consumer, and
// the request a graph is built for. The camera's use facing, width, height
// and subtype; the microphone's the four PCM values.
struct LocalMediaInfo {
  LocalMediaKind kind = kLocalMediaVideo;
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

// Where a started graph's samples go, and the message (lParam: the
// LocalMediaKind) posted to window when the graph ends by itself (its device
// unplugged or failing mid-stream).
struct LocalMediaSink {
  LocalMediaCallback consumer = nullptr;
  HWND window = nullptr;
  UINT message = 0;
};

// Receives one graph's samples on its capture thread. Embedded in the capture
// object and not reference-counted; its fields change only while its graph is
// stopped or absent.
class SplGrabberCB_ : public ISampleGrabberCB {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return 0; }
  ULONG STDMETHODCALLTYPE Release() override { return 0; }
  HRESULT STDMETHODCALLTYPE SampleCB(double sampleTime, IMediaSample* sample) override;
  HRESULT STDMETHODCALLTYPE BufferCB(double sampleTime, BYTE* buffer, long length) override;

  BYTE context[1024] = {};
  BYTE emptyData[1024] = {};
  LocalMediaCallback callback = nullptr;  // samples are dropped while null
  LocalMediaInfo info;                    // video in both until a target is set

 private:
  HRESULT Deliver(double sampleTime, BYTE* data, long length);
};

// Each graph has its own lock, held for one whole start, stop or failure
// check, so that two requests for one device never interleave; neither is
// held while the other is taken. A stop under it waits for the capture
// thread's sample, whose consumer may take the main window's preview lock, so
// neither is taken under that one. The callbacks run under it must not call
// back into this object.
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
  std::wstring TakeCameraError();

  // ---- starts and stops of the pass-through ----
  // Stops what the graph runs, clears its running flag and releases it.
  void StopAndRelease(LocalMediaKind kind);
  enum class StartResult {
    kRunning,
    kNotRunning,  // built, but it did not run: released again
    kNotOpened,   // the camera error may say why
  };
  // Stop and release, then set the target, install the consumer, build the
  // graph of that device, have its end posted and run it.
  StartResult StartCamera(const std::wstring& name, const DeviceTarget& target, int facing, int width, int height,
                          const LocalMediaSink& sink);
  StartResult StartMicrophone(const std::wstring& name, const DeviceTarget& target, int sampleRate, int channels,
                              int bitsPerSample, int deviceType, const LocalMediaSink& sink);
  enum class StopResult { kIdle, kOtherPhone, kStopped };
  struct StopOutcome {
    StopResult result = StopResult::kIdle;
    int streamDeviceId = 0;  // the phone the stream ran for, unless idle
  };
  // Stops the stream when it runs for phone (same id, address and port) and
  // clears its running flag; the graph stays until the next start. Then
  // `stopped` runs under the graph's lock, so that the phone hears of the stop
  // before another start can stream to it; the camera's gets the device name.
  StopOutcome StopCamera(const DeviceTarget& phone, const std::function<void(const std::wstring& camera)>& stopped);
  StopOutcome StopMicrophone(const DeviceTarget& phone, const std::function<void()>& stopped);
  // After the graph's end was posted: when the graph failed while running,
  // stops and releases it, and `ended` runs under its lock with the stream's
  // phone and the failure (EC_DEVICE_LOST, EC_ERRORABORT).
  void EndFailedStream(LocalMediaKind kind, const std::function<void(const DeviceTarget& phone, long failure)>& ended);

 private:
  friend struct CameraDSTestPeer;

  CheckedMutex& LockOf(LocalMediaKind kind) { return kind == kLocalMediaVideo ? m_cameraLock : m_microphoneLock; }
  SplGrabberCB_& ReceiverOf(LocalMediaKind kind) {
    return kind == kLocalMediaVideo ? m_cameraReceiver : m_microphoneReceiver;
  }
  bool GetDevices(LocalMediaKind kind, std::vector<std::wstring>& names);
  void Enumerate(LocalMediaKind kind);
  void EnumerateCategory(REFCLSID category, std::vector<std::wstring>& names,
                         std::map<std::wstring, IBaseFilter*>& filters, bool skipVirtualCamera);
  void StopAndReleaseLocked(LocalMediaKind kind);
  // Has the built graph's end posted and runs it; a graph that does not run is released.
  StartResult RunOpened(LocalMediaKind kind, const LocalMediaSink& sink);
  StopOutcome StopFor(LocalMediaKind kind, const DeviceTarget& phone);

  // The steps of a start; each with the graph's lock held.
  void SetCameraTarget(const DeviceTarget& target, int facing, int width, int height);
  void SetMicrophoneTarget(const DeviceTarget& target, int sampleRate, int channels, int bitsPerSample, int deviceType);
  // Stores the consumer in the receiver and clears its context block.
  void InstallConsumer(LocalMediaKind kind, LocalMediaCallback consumer);
  // Build the graph for the stored request; the caller runs it.
  bool OpenCamera(std::wstring name);
  bool OpenMicrophone(std::wstring name);
  bool FindCameraFormat(const std::wstring& name, int width, int height, AM_MEDIA_TYPE** mediaType);
  // Releases the microphone graph only (without stopping it); the name is
  // kept as established.
  void Close();
  // Releases the camera graph (without stopping it).
  void ReleaseCameraGraph();
  // The graph's end goes to window as message; call after the graph is built.
  HRESULT NotifyGraphEvents(LocalMediaKind kind, HWND window, UINT message);
  // The code of the first failure event the graph queued (EC_DEVICE_LOST,
  // EC_ERRORABORT), or 0; drains the graph's events.
  long TakeGraphFailure(LocalMediaKind kind);

  // The camera's, under m_cameraLock.
  IGraphBuilder* m_cameraGraph = nullptr;
  IMediaControl* m_cameraControl = nullptr;
  ICaptureGraphBuilder2* m_cameraBuilder = nullptr;
  ISampleGrabber* m_cameraGrabber = nullptr;
  SplGrabberCB_ m_cameraReceiver;  // read by the camera's capture thread
  std::vector<std::wstring> m_cameraNames;
  std::map<std::wstring, IBaseFilter*> m_cameraFilters;
  bool m_cameraBuilt = false;
  bool m_cameraRunning = false;
  LocalMediaInfo m_cameraRequest;  // facing, width, height
  std::wstring m_cameraError;
  std::wstring m_cameraStreamName;  // the device the running stream comes from
  CheckedMutex m_cameraLock;

  // The microphone's, under m_microphoneLock.
  IGraphBuilder* m_microphoneGraph = nullptr;
  IMediaControl* m_microphoneControl = nullptr;
  ICaptureGraphBuilder2* m_microphoneBuilder = nullptr;
  ISampleGrabber* m_microphoneGrabber = nullptr;
  IBaseFilter* m_microphoneNullRenderer = nullptr;
  SplGrabberCB_ m_microphoneReceiver;  // read by the microphone's capture thread
  std::vector<std::wstring> m_microphoneNames;
  std::map<std::wstring, IBaseFilter*> m_microphoneFilters;
  bool m_microphoneBuilt = false;
  bool m_microphoneRunning = false;
  LocalMediaInfo m_microphoneRequest;  // sample rate, channels, bits per sample, device type
  CheckedMutex m_microphoneLock;
};

HRESULT CheckAudioInputPins(IBaseFilter* filter);
