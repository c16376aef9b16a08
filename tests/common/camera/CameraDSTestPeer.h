// The test side of the capture object: the steps of a start one by one, and
// its graphs' state, each under the graph's own lock.
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/camera/CameraDS.h"

// Opens the capture object's private steps and state to the tests, which thereby do by hand what a
// start does: set the target, install the consumer, open the device by name and run the graph
// through its control interface. Calls that touch a graph's state take the lock of that kind,
// camera or microphone, for the length of the call. Interface pointers come back without a
// reference of their own, so they are good only while the graph is built.
struct CameraDSTestPeer {
  using Lock = std::lock_guard<CheckedMutex>;

  static void SetCameraTarget(CCameraDS& ds, const DeviceTarget& target, int facing, int width, int height) {
    Lock lock(ds.m_cameraLock);
    ds.SetCameraTarget(target, facing, width, height);
  }
  static void SetMicrophoneTarget(CCameraDS& ds, const DeviceTarget& target, int sampleRate, int channels,
                                  int bitsPerSample, int deviceType) {
    Lock lock(ds.m_microphoneLock);
    ds.SetMicrophoneTarget(target, sampleRate, channels, bitsPerSample, deviceType);
  }
  static void InstallConsumer(CCameraDS& ds, LocalMediaKind kind, LocalMediaCallback consumer) {
    Lock lock(ds.LockOf(kind));
    ds.InstallConsumer(kind, consumer);
  }
  // The name must come from an earlier device listing, and the target must be set before, since
  // the open works with the size or sound format stored there.
  static bool Open(CCameraDS& ds, LocalMediaKind kind, const std::wstring& name) {
    Lock lock(ds.LockOf(kind));
    return kind == kLocalMediaVideo ? ds.OpenCamera(name) : ds.OpenMicrophone(name);
  }
  static void ReleaseCameraGraph(CCameraDS& ds) {
    Lock lock(ds.m_cameraLock);
    ds.ReleaseCameraGraph();
  }
  static HRESULT NotifyGraphEvents(CCameraDS& ds, LocalMediaKind kind, HWND window, UINT message) {
    Lock lock(ds.LockOf(kind));
    return ds.NotifyGraphEvents(kind, window, message);
  }
  // Reading the failure also clears it, so a second call gives 0 until the graph reports another
  // one.
  static long TakeGraphFailure(CCameraDS& ds, LocalMediaKind kind) {
    Lock lock(ds.LockOf(kind));
    return ds.TakeGraphFailure(kind);
  }

  // The graph's interfaces: the tests run and stop a built graph themselves.
  static IMediaControl* Control(CCameraDS& ds, LocalMediaKind kind) {
    // The lock guards the reading of the pointer, not its later use: it is released before the
    // caller runs or stops the graph.
    Lock lock(ds.LockOf(kind));
    return kind == kLocalMediaVideo ? ds.m_cameraControl : ds.m_microphoneControl;
  }
  static IGraphBuilder* Graph(CCameraDS& ds, LocalMediaKind kind) {
    Lock lock(ds.LockOf(kind));
    return kind == kLocalMediaVideo ? ds.m_cameraGraph : ds.m_microphoneGraph;
  }
  static ISampleGrabber* CameraGrabber(CCameraDS& ds) {
    Lock lock(ds.m_cameraLock);
    return ds.m_cameraGrabber;
  }
  static bool Built(CCameraDS& ds, LocalMediaKind kind) {
    Lock lock(ds.LockOf(kind));
    return kind == kLocalMediaVideo ? ds.m_cameraBuilt : ds.m_microphoneBuilt;
  }
  static bool Running(CCameraDS& ds, LocalMediaKind kind) {
    Lock lock(ds.LockOf(kind));
    return kind == kLocalMediaVideo ? ds.m_cameraRunning : ds.m_microphoneRunning;
  }
  // What the receiver hands the consumer with every sample.
  static LocalMediaInfo StreamInfo(CCameraDS& ds, LocalMediaKind kind) {
    // The caller gets a copy made under the lock, so it stays unchanged when a later start sets
    // another target.
    Lock lock(ds.LockOf(kind));
    return ds.ReceiverOf(kind).info;
  }
  // Takes no lock. It hands out the address that tests compare with the data pointer of an empty
  // sample.
  static const BYTE* EmptyData(CCameraDS& ds, LocalMediaKind kind) { return ds.ReceiverOf(kind).emptyData; }
  static std::vector<std::wstring> Names(CCameraDS& ds, LocalMediaKind kind) {
    Lock lock(ds.LockOf(kind));
    return kind == kLocalMediaVideo ? ds.m_cameraNames : ds.m_microphoneNames;
  }
  // The map is a copy, but the filters in it still belong to the capture object and must not be
  // released by the caller.
  static std::map<std::wstring, IBaseFilter*> Filters(CCameraDS& ds, LocalMediaKind kind) {
    Lock lock(ds.LockOf(kind));
    return kind == kLocalMediaVideo ? ds.m_cameraFilters : ds.m_microphoneFilters;
  }

  // Every device listed and bound so far, forgotten.
  static void ForgetDevices(CCameraDS& ds) {
    // The two locks are taken one after the other and never held together, so this sets no order
    // between them.
    for (LocalMediaKind kind : {kLocalMediaVideo, kLocalMediaAudio}) {
      Lock lock(ds.LockOf(kind));
      auto& filters = kind == kLocalMediaVideo ? ds.m_cameraFilters : ds.m_microphoneFilters;
      // The map holds plain pointers and clearing it releases nothing, so each filter's reference
      // has to be given back first.
      for (auto& [name, filter] : filters) filter->Release();
      filters.clear();
      (kind == kLocalMediaVideo ? ds.m_cameraNames : ds.m_microphoneNames).clear();
    }
  }
};
