// A static control that shows a picture file and plays an animated GIF on a
// thread of its own (the main window's loading animation).
#pragma once
#include <afxwin.h>
#include <olectl.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "common/task/HeldLock.h"

class CPictureEx : public CStatic {
 public:
  // One frame of an animated GIF, decoded once at load.
  struct GifFrame {
    IPicture* picture = nullptr;  // the frame as a GIF of its own
    int width = 0;
    int height = 0;
    int left = 0;
    int top = 0;
    int delay = -1;    // hundredths of a second; -1 without a graphic control extension
    int disposal = 0;  // the graphic control extension's disposal method, 0 to 7
  };
  // The disposal methods that change a frame's rectangle before the next
  // frame; the others leave it as drawn.
  enum GifDisposal : int { kDisposalRestoreBackground = 2, kDisposalRestorePrevious = 3 };
  static constexpr int kMaxFrames = 200;

  CPictureEx();
  ~CPictureEx() override;

  BOOL LoadFromFile(LPCTSTR path);
  BOOL LoadFromMemory(HGLOBAL memory, DWORD size);
  void SetBackground(COLORREF color);
  // Animated GIFs play on the animation thread until StopPlaying; other
  // pictures are drawn once.
  void Play();
  void StopPlaying();
  void Clear();

  int GetPictureWidth() const { return m_pictureWidth; }
  int GetPictureHeight() const { return m_pictureHeight; }
  bool IsGif() const { return m_isGif; }
  bool IsPlaying() const { return m_playing; }
  bool IsReady() const { return m_ready; }
  size_t GetFrameCount() const { return m_frames.size(); }
  const GifFrame& GetFrame(size_t i) const { return m_frames[i]; }
  int GetCurrentFrame() const { return m_currentFrame; }
  COLORREF GetBackground() const { return m_background; }
  // The memory DC holding the picture as shown (for painting and tests).
  HDC GetMemoryDC() const { return m_memDC; }

 protected:
  afx_msg void OnPaint();
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  void Animate();
  // Walks the GIF stream from m_offset: counts the frames, or with collect
  // set, cuts each into a GIF of its own.
  int WalkGif(const BYTE* data, bool collect);
  // With m_drawLock held.
  void FillRectWithBackground(int left, int top, int width, int height);
  void ApplyDisposal(const GifFrame& frame);
  BOOL PrepareMemoryDC();

  int m_pictureWidth = 0;
  int m_pictureHeight = 0;
  COLORREF m_background = RGB(255, 255, 255);
  std::atomic<int> m_currentFrame{0};
  int m_dataSize = 0;
  int m_offset = 0;
  int m_globalTableSize = 0;
  bool m_isGif = false;
  std::atomic<bool> m_playing{false};
  std::atomic<bool> m_exit{false};
  bool m_ready = false;
  HDC m_memDC = nullptr;
  HBITMAP m_memBitmap = nullptr;
  HGDIOBJ m_memOldBitmap = nullptr;
  HDC m_saveDC = nullptr;
  HBITMAP m_saveBitmap = nullptr;
  HGDIOBJ m_saveOldBitmap = nullptr;
  HANDLE m_thread = nullptr;
  HANDLE m_exitEvent = nullptr;
  IPicture* m_picture = nullptr;
  std::vector<GifFrame> m_frames;
  // The animation thread draws into the memory DC while painting copies it.
  CheckedMutex m_drawLock;
};
