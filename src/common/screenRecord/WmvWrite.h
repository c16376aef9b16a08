// A preview's first screen recorder: a media writer fed by an encoding
// thread from a screen capture of the window. Kept though nothing starts it
// yet: the preview only stops and destroys it, in the order the writer needs.
#pragma once
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

// The media writer's interface as far as the stop uses it.
struct IMediaWriter : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE EndWriting() = 0;
};

// The screen capture objects of a recording.
struct ScreenCaptureHolder {
  HWND window = nullptr;
  HDC windowDC = nullptr;
  int captured = 0;
  HDC memoryDC = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ replaced = nullptr;  // what the bitmap replaced in memoryDC
  DWORD width = 0, height = 0;
  BITMAPINFOHEADER header{40, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0};

  void Release() {
    if (bitmap && replaced && memoryDC) {
      ::SelectObject(memoryDC, replaced);
      ::DeleteObject(bitmap);
    }
    bitmap = nullptr;
    replaced = nullptr;
    if (memoryDC) ::DeleteDC(memoryDC);
    memoryDC = nullptr;
    if (windowDC) ::ReleaseDC(window, windowDC);
    windowDC = nullptr;
    window = nullptr;
    captured = 0;
  }
};

class WmvWrite {
 public:
  WmvWrite() = default;
  WmvWrite(const WmvWrite&) = delete;
  WmvWrite& operator=(const WmvWrite&) = delete;
  ~WmvWrite() {
    Stop();
    capture.Release();
  }

  bool IsRecording() const { return running != 0; }
  // Ends the encoding thread, then frees the buffer and the writer objects.
  void Stop() {
    EndWorker();
    delete[] frameBuffer;
    frameBuffer = nullptr;
    for (IUnknown** object : {&writerSource, &writerInput}) {
      if (*object) (*object)->Release();
      *object = nullptr;
    }
    if (writer) writer->Release();
    writer = nullptr;
    capture.Release();
  }
  // A preview's stop: as Stop, but the writer ends its file once the
  // encoding thread has ended and before it is released.
  void EndWritingAndStop() {
    EndWorker();
    if (writer) writer->EndWriting();
    Stop();
  }

  // The file being written.
  const std::wstring& Path() const { return path; }

 private:
  friend struct WmvWriteTestPeer;

  std::wstring path;
  IUnknown* writerSource = nullptr;
  BYTE* frameBuffer = nullptr;
  IUnknown* writerInput = nullptr;
  IMediaWriter* writer = nullptr;
  ScreenCaptureHolder capture;
  std::atomic<int> running{0};
  std::thread worker;
  HANDLE stopEvent = nullptr;
  std::atomic<int> pending{0};

  void EndWorker() {
    running = 0;
    pending = 0;
    if (stopEvent) ::SetEvent(stopEvent);
    if (worker.joinable()) worker.join();
    if (stopEvent) ::CloseHandle(stopEvent);
    stopEvent = nullptr;
  }
};
