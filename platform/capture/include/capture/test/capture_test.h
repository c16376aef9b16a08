// Test side of the capture stand-in: the synthetic devices the enumeration
// lists, their capabilities, and switches that make them fail.
#pragma once
#include <dshow.h>

#include <string>
#include <vector>

namespace capturetest {

// One capability of a synthetic camera. Whatever the subtype, the graph
// delivers RGB24 frames of this size to an RGB24 grabber (the converters a
// builder would put in); fps sets the frame interval.
struct VideoCap {
  int width = 640;
  int height = 480;
  GUID subtype = MEDIASUBTYPE_RGB24;
  int fps = 30;
};

enum class Fault {
  None,
  NoInputPin,    // microphone: its capture filter has no input pin
  NoMixer,       // microphone: its input pin has no input mixer
  BindFails,     // the moniker does not bind to a filter
  RunFails,      // IMediaControl::Run fails
  EmptySamples,  // every sample arrives without data
};

// The devices present when the process starts: one camera "Tavro Test Camera"
// (640x480, 1280x720, 1920x1080 RGB24 at 30 fps) and one microphone
// "Tavro Test Microphone". Tests start from Reset.
std::vector<VideoCap> DefaultCaps();

// Removes every device (running streams end with EC_DEVICE_LOST) and sets
// pacing and buffer size back.
void Reset();
// Plugs a device in; devices are listed in the order they were added. Returns
// the device's id for the calls below.
int AddCamera(const std::wstring& friendlyName, std::vector<VideoCap> caps = DefaultCaps());
int AddMicrophone(const std::wstring& friendlyName);
// Unplugs a device: it is no longer listed, filters bound to it fail to run,
// and a stream that runs on it ends with EC_DEVICE_LOST.
void RemoveDevice(int id);
// A fault for the next graph runs of the device.
void SetFault(int id, Fault fault);
// A stream that runs on the device ends with EC_ERRORABORT.
void FailStream(int id);

// Paced (the default): samples come at the device's rate on the real clock,
// and a camera drops the frames that fell due while its receiver was still
// busy (the sample times then skip them). Unpaced: each sample follows the
// previous one at once and nothing is dropped.
void SetPaced(bool paced);
// Samples per microphone buffer as a fraction of a second (default 50: 20 ms).
void SetAudioBuffersPerSecond(int buffers);

// Graphs currently running (their capture threads alive), and the stand-in's
// COM objects still alive (the system must release what it creates).
int RunningGraphs();
int LiveObjects();
// Samples delivered and camera frames dropped so far by the device's streams.
long SamplesDelivered(int id);
long FramesDropped(int id);

}  // namespace capturetest
