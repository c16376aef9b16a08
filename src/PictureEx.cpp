/*
 * Loads a picture from a file or a global memory block and keeps it drawn in an off-screen bitmap,
 * which painting copies to the control. An animated GIF is walked twice, first to count its frames
 * and then to cut each into a small GIF that OLE can decode; a still picture is decoded whole.
 * Play draws a still picture once, or starts a thread that draws frame after frame into the same
 * bitmap, with m_drawLock keeping drawing and copying apart. The order is load, then SetBackground
 * if wanted, then Play.
 */
#include "PictureEx.h"
#include "common/task/ThreadStarter.h"

#include <cstring>

BEGIN_MESSAGE_MAP(CPictureEx, CStatic)
ON_WM_PAINT()
ON_WM_DESTROY()
END_MESSAGE_MAP()

namespace {

// Data sub-blocks from pos up to their terminator; false when they run past
// the end of the data.
bool SkipSubBlocks(const BYTE* data, int size, int& pos) {
  for (;;) {
    if (pos >= size) return false;
    const int n = data[pos++];
    if (n == 0) return true;
    // Compared with what is left, so pos never passes size. The bytes 03 a b c 00 move pos on by
    // 5.
    if (n > size - pos) return false;
    pos += n;
  }
}

// GIF stores its 16-bit numbers low byte first: 2C 01 is 300.
int Word(const BYTE* p) { return p[0] | (p[1] << 8); }

IPicture* LoadPicture(HGLOBAL block, DWORD size, bool ownsBlock) {
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(block, ownsBlock ? TRUE : FALSE, &stream)) || !stream) {
    // With ownsBlock the stream frees the block on its last release; without a stream that has to
    // happen here.
    if (ownsBlock) GlobalFree(block);
    return nullptr;
  }
  IPicture* picture = nullptr;
  if (FAILED(OleLoadPicture(stream, static_cast<LONG>(size), FALSE, IID_IPicture, reinterpret_cast<void**>(&picture))))
    picture = nullptr;
  stream->Release();
  return picture;
}

HRESULT RenderWhole(IPicture* picture, HDC dc, int x, int y, int width, int height) {
  OLE_XSIZE_HIMETRIC w = 0;
  OLE_YSIZE_HIMETRIC h = 0;
  picture->get_Width(&w);
  picture->get_Height(&h);
  // Source flipped: HIMETRIC runs upwards.
  return picture->Render(dc, x, y, width, height, 0, h, w, -h, nullptr);
}

}  // namespace

// Manual reset: once set, the event stays signalled until StopPlaying resets it.
CPictureEx::CPictureEx() { m_exitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }

CPictureEx::~CPictureEx() {
  Clear();
  // Closed last, because Clear still signals the event through StopPlaying.
  if (m_exitEvent) CloseHandle(m_exitEvent);
}

BOOL CPictureEx::LoadFromFile(LPCTSTR path) {
  HANDLE file =
      CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  const DWORD size = GetFileSize(file, nullptr);
  HGLOBAL block = size != INVALID_FILE_SIZE ? GlobalAlloc(GMEM_MOVEABLE, size) : nullptr;
  void* data = block ? GlobalLock(block) : nullptr;
  BOOL ok = FALSE;
  if (data) {
    DWORD read = 0;
    ok = ReadFile(file, data, size, &read, nullptr) && read == size;
    GlobalUnlock(block);
  }
  CloseHandle(file);
  // LoadFromMemory is what clears the old picture, so a file that cannot be read leaves that one
  // in place.
  if (ok) ok = LoadFromMemory(block, size);
  if (block) GlobalFree(block);
  return ok;
}

BOOL CPictureEx::LoadFromMemory(HGLOBAL memory, DWORD size) {
  Clear();
  const auto* data = static_cast<const BYTE*>(GlobalLock(memory));
  if (!data) return FALSE;
  if (size >= 3 && memcmp(data, "GIF", 3) == 0) {
    m_isGif = true;
    m_dataSize = static_cast<int>(std::min<DWORD>(size, INT32_MAX));
    // 13 bytes are the 6-byte signature and version plus the 7-byte logical screen descriptor, all
    // read below.
    if (m_dataSize < 13) {
      GlobalUnlock(memory);
      return FALSE;
    }
    m_pictureWidth = Word(data + 6);
    m_pictureHeight = Word(data + 8);
    const BYTE packed = data[10];
    if (packed & 0x80) {
      // The low three bits give the number of colours: 7 means 256 entries of 3 bytes, 768 in all,
      // so the first block starts at 781.
      m_globalTableSize = 3 * (1 << ((packed & 7) + 1));
      const int entry = 13 + 3 * data[11];
      if (entry + 3 <= m_dataSize) m_background = RGB(data[entry], data[entry + 1], data[entry + 2]);
    }
    m_offset = 13 + m_globalTableSize;
    // This pass only counts, so that a GIF with a single frame can go to OLE whole. It leaves
    // m_offset where it stopped, hence the reset before the collecting pass.
    const int count = WalkGif(data, false);
    if (count == 0) {
      GlobalUnlock(memory);
      return FALSE;
    }
    if (count == 1) {
      GlobalUnlock(memory);
      // The caller keeps the memory, so the stream must not free it.
      m_picture = LoadPicture(memory, size, false);
      if (!m_picture) return FALSE;
    } else {
      m_offset = 13 + m_globalTableSize;
      WalkGif(data, true);
      GlobalUnlock(memory);
      if (m_frames.empty()) return FALSE;
    }
  } else {
    GlobalUnlock(memory);
    m_picture = LoadPicture(memory, size, false);
    if (!m_picture) return FALSE;
    OLE_XSIZE_HIMETRIC w = 0;
    OLE_YSIZE_HIMETRIC h = 0;
    m_picture->get_Width(&w);
    m_picture->get_Height(&h);
    HDC screen = ::GetDC(nullptr);
    // HIMETRIC is a hundredth of a millimetre, 2540 to the inch: at 96 dpi a width of 2646 becomes
    // 100 pixels.
    m_pictureWidth = MulDiv(w, GetDeviceCaps(screen, LOGPIXELSX), 2540);
    m_pictureHeight = MulDiv(h, GetDeviceCaps(screen, LOGPIXELSY), 2540);
    ::ReleaseDC(nullptr, screen);
  }
  if (m_hWnd) ::SetWindowPos(m_hWnd, nullptr, 0, 0, m_pictureWidth, m_pictureHeight, SWP_NOMOVE | SWP_NOZORDER);
  if (!PrepareMemoryDC()) return FALSE;
  // Set only after everything has succeeded; until then Play and SetBackground return without
  // doing anything.
  m_ready = true;
  return TRUE;
}

int CPictureEx::WalkGif(const BYTE* data, bool collect) {
  const int size = m_dataSize;
  int count = 0;
  int frameStart = -1;  // the frame's graphic control extension, else its image
  int control = -1;
  auto addFrame = [&](int end, int descriptor, int left, int top, int width, int height) {
    // The frame as a GIF of its own: header, logical screen and global
    // table, the frame's blocks and the trailer. Its logical screen is the
    // frame and its image sits at 0,0, so the picture is the frame itself.
    const int headerSize = 13 + m_globalTableSize;
    const SIZE_T total = static_cast<SIZE_T>(headerSize) + (end - frameStart) + 1;
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, total);
    auto* out = static_cast<BYTE*>(GlobalLock(block));
    if (!out) {
      if (block) GlobalFree(block);
      return;
    }
    memcpy(out, data, headerSize);
    memcpy(out + headerSize, data + frameStart, end - frameStart);
    // The extra byte in total holds the trailer that ends a GIF stream.
    out[total - 1] = 0x3B;
    out[6] = static_cast<BYTE>(width), out[7] = static_cast<BYTE>(width >> 8);
    out[8] = static_cast<BYTE>(height), out[9] = static_cast<BYTE>(height >> 8);
    // Clears the four bytes of left and top behind the image separator. A plain text frame has no
    // image descriptor and passes -1.
    if (descriptor >= 0) memset(out + headerSize + (descriptor - frameStart) + 1, 0, 4);
    GlobalUnlock(block);
    GifFrame frame;
    // The block belongs to LoadPicture from here, also when decoding fails.
    frame.picture = LoadPicture(block, static_cast<DWORD>(total), true);
    if (!frame.picture) return;
    frame.left = left;
    frame.top = top;
    frame.width = width;
    frame.height = height;
    if (control >= 0) {
      frame.delay = Word(data + control + 4);
      // Bits 2 to 4 hold the method: a packed byte of 0x09 gives 2, restore to background.
      frame.disposal = (data[control + 3] >> 2) & 7;
    }
    // The vector's copy carries the picture's only reference, which Clear releases.
    m_frames.push_back(frame);
  };
  int pos = m_offset;
  while (pos < size) {
    const BYTE introducer = data[pos];
    if (introducer == 0x3B) break;
    if (introducer == 0x21) {
      if (pos + 2 > size) break;
      const BYTE label = data[pos + 1];
      if (label != 0x01 && label != 0xF9 && label != 0xFE && label != 0xFF) break;
      int end = pos + 2;
      if (!SkipSubBlocks(data, size, end)) break;
      if (label == 0xF9) {
        // A whole graphic control extension is 8 bytes with its terminator, so addFrame can read
        // the packed byte and the delay without a check of its own.
        if (end - pos < 8) break;
        frameStart = pos;
        control = pos;
      } else if (label == 0x01) {
        if (end - pos < 12) break;
        if (frameStart < 0) frameStart = pos;
        ++count;
        if (collect)
          addFrame(end, -1, Word(data + pos + 3), Word(data + pos + 5), Word(data + pos + 7), Word(data + pos + 9));
        // A control extension applies only to the next image or text block, so the following frame
        // starts without one.
        frameStart = control = -1;
      }
      pos = end;
    } else if (introducer == 0x2C) {
      if (pos + 10 > size) break;
      int end = pos + 10;
      const BYTE packed = data[pos + 9];
      // A local colour table follows the descriptor: a packed byte of 0x81 adds 3 * 4 = 12 bytes.
      if (packed & 0x80) end += 3 * (1 << ((packed & 7) + 1));
      if (end + 1 > size) break;
      end += 1;  // LZW minimum code size
      if (!SkipSubBlocks(data, size, end)) break;
      if (frameStart < 0) frameStart = pos;
      ++count;
      if (collect)
        addFrame(end, pos, Word(data + pos + 1), Word(data + pos + 3), Word(data + pos + 5), Word(data + pos + 7));
      frameStart = control = -1;
      pos = end;
    } else {
      break;
    }
    // Limits only the frames kept; the counting pass goes through the whole stream.
    if (collect && static_cast<int>(m_frames.size()) >= kMaxFrames) break;
  }
  m_offset = pos;
  return count;
}

BOOL CPictureEx::PrepareMemoryDC() {
  HDC dc = ::GetDC(m_hWnd);
  m_memDC = CreateCompatibleDC(dc);
  // Made to match the window's DC, since a new memory DC holds a monochrome bitmap and would give
  // another of that kind.
  m_memBitmap = m_memDC ? CreateCompatibleBitmap(dc, m_pictureWidth, m_pictureHeight) : nullptr;
  ::ReleaseDC(m_hWnd, dc);
  if (!m_memBitmap) return FALSE;
  m_memOldBitmap = SelectObject(m_memDC, m_memBitmap);
  if (!m_memOldBitmap) return FALSE;
  // Each load resets the colour here, so a caller's own colour has to be set after loading.
  m_background = GetSysColor(COLOR_BTNFACE);
  HBRUSH menu = CreateSolidBrush(GetSysColor(COLOR_MENU));
  RECT all{0, 0, m_pictureWidth, m_pictureHeight};
  FillRect(m_memDC, &all, menu);
  DeleteObject(menu);
  return TRUE;
}

void CPictureEx::SetBackground(COLORREF color) {
  if (!m_ready) return;
  m_background = color;
  std::lock_guard<CheckedMutex> g(m_drawLock);
  // This covers the picture drawn so far as well; it returns with the next Play or frame.
  FillRectWithBackground(0, 0, m_pictureWidth, m_pictureHeight);
}

void CPictureEx::FillRectWithBackground(int left, int top, int width, int height) {
  m_drawLock.AssertHeld();
  HBRUSH brush = CreateSolidBrush(m_background);
  RECT r{left, top, left + width, top + height};
  FillRect(m_memDC, &r, brush);
  DeleteObject(brush);
}

void CPictureEx::Play() {
  if (!m_ready) return;
  if (m_isGif && m_frames.size() > 1) {
    if (m_thread) return;  // already playing
    // Set before the thread runs, so that IsPlaying is true as soon as Play returns.
    m_playing = true;
    // StopPlaying waits for the thread before the control goes.
    m_thread = StartThreadHandle(L"picture animation", [this] { Animate(); });
    if (!m_thread) m_playing = false;
    return;
  }
  if (!m_picture) return;
  {
    std::lock_guard<CheckedMutex> g(m_drawLock);
    RenderWhole(m_picture, m_memDC, 0, 0, m_pictureWidth, m_pictureHeight);
  }
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, FALSE);
}

void CPictureEx::StopPlaying() {
  m_playing = false;
  m_exit = true;
  // Signalled after m_exit is set, so a thread woken from its frame delay finds the flag and
  // leaves.
  if (m_exitEvent) SetEvent(m_exitEvent);
  if (m_thread) {
    WaitForSingleObject(m_thread, 5000);
    CloseHandle(m_thread);
    m_thread = nullptr;
  }
  // Left signalled, the event would end every frame delay of the next Play at once.
  if (m_exitEvent) ResetEvent(m_exitEvent);
  m_exit = false;
}

void CPictureEx::Clear() {
  // The thread reads the frames and draws into the memory DC, so stopping it comes before any
  // release.
  StopPlaying();
  if (m_picture) m_picture->Release();
  m_picture = nullptr;
  for (auto& f : m_frames)
    if (f.picture) f.picture->Release();
  m_frames.clear();
  if (m_memDC) {
    // A bitmap cannot be deleted while a DC has it selected, so the original one goes back first.
    SelectObject(m_memDC, m_memOldBitmap);
    DeleteObject(m_memBitmap);
    DeleteDC(m_memDC);
  }
  if (m_saveDC) {
    SelectObject(m_saveDC, m_saveOldBitmap);
    DeleteObject(m_saveBitmap);
    DeleteDC(m_saveDC);
  }
  m_memDC = m_saveDC = nullptr;
  m_memBitmap = m_saveBitmap = nullptr;
  m_memOldBitmap = m_saveOldBitmap = nullptr;
  m_dataSize = m_offset = m_globalTableSize = 0;
  m_currentFrame = 0;
  m_isGif = m_ready = false;
  m_playing = m_exit = false;
  m_pictureWidth = m_pictureHeight = 0;
  m_background = RGB(255, 255, 255);
}

void CPictureEx::ApplyDisposal(const GifFrame& frame) {
  std::lock_guard<CheckedMutex> g(m_drawLock);
  if (frame.disposal == kDisposalRestoreBackground) {
    FillRectWithBackground(frame.left, frame.top, frame.width, frame.height);
  } else if (frame.disposal == kDisposalRestorePrevious && m_saveDC) {
    // The saved copy holds just the frame's rectangle, so it is read from 0,0. It serves once and
    // is then released.
    BitBlt(m_memDC, frame.left, frame.top, frame.width, frame.height, m_saveDC, 0, 0, SRCCOPY);
    SelectObject(m_saveDC, m_saveOldBitmap);
    DeleteObject(m_saveBitmap);
    DeleteDC(m_saveDC);
    m_saveDC = nullptr;
    m_saveBitmap = nullptr;
    m_saveOldBitmap = nullptr;
  }
}

// Loops over the frames until StopPlaying: the loading animation must keep
// moving for as long as the page loads, not stop after one pass.
void CPictureEx::Animate() {
  m_playing = true;
  const int count = static_cast<int>(m_frames.size());
  if (m_currentFrame >= count) m_currentFrame = 0;
  // After a stop, m_currentFrame still names the frame last drawn; its disposal runs before it is
  // drawn again. On a first run nothing has been saved to restore.
  ApplyDisposal(m_frames[m_currentFrame]);
  while (!m_exit) {
    const GifFrame& frame = m_frames[m_currentFrame];
    if (frame.picture) {
      HRESULT hr;
      {
        std::lock_guard<CheckedMutex> g(m_drawLock);
        // What lies under the frame has to be copied before the frame covers it.
        if (frame.disposal == kDisposalRestorePrevious) {
          m_saveDC = CreateCompatibleDC(m_memDC);
          m_saveBitmap = CreateCompatibleBitmap(m_memDC, frame.width, frame.height);
          m_saveOldBitmap = SelectObject(m_saveDC, m_saveBitmap);
          BitBlt(m_saveDC, 0, 0, frame.width, frame.height, m_memDC, frame.left, frame.top, SRCCOPY);
        }
        hr = RenderWhole(frame.picture, m_memDC, frame.left, frame.top, frame.width, frame.height);
      }
      if (SUCCEEDED(hr) && m_hWnd) ::InvalidateRect(m_hWnd, nullptr, FALSE);
    }
    if (m_exit) break;
    // No delay waits until stopped; a zero delay is taken as 100 ms, as
    // browsers do, so that a looping animation does not spin.
    const DWORD wait = frame.delay < 0 ? INFINITE : frame.delay == 0 ? 100 : static_cast<DWORD>(frame.delay) * 10;
    // Waiting on the event instead of sleeping lets a stop cut the delay short. A delay of 5 waits
    // 50 ms.
    WaitForSingleObject(m_exitEvent, wait);
    if (m_exit) break;
    ApplyDisposal(frame);
    if (++m_currentFrame >= count) {
      m_currentFrame = 0;
      std::lock_guard<CheckedMutex> g(m_drawLock);
      // Wipes what the last frames left, so each pass starts on plain background.
      FillRectWithBackground(0, 0, m_pictureWidth, m_pictureHeight);
    }
  }
  m_playing = false;
}

void CPictureEx::OnPaint() {
  PAINTSTRUCT ps;
  // Called even without a picture, because it validates the window; otherwise WM_PAINT would keep
  // coming.
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  if (m_memDC) {
    std::lock_guard<CheckedMutex> g(m_drawLock);
    BitBlt(dc, 0, 0, m_pictureWidth, m_pictureHeight, m_memDC, 0, 0, SRCCOPY);
  }
  ::EndPaint(m_hWnd, &ps);
}

void CPictureEx::OnDestroy() {
  // The thread invalidates m_hWnd, so it is stopped while the window still exists. The picture
  // stays loaded.
  StopPlaying();
  CStatic::OnDestroy();
}
