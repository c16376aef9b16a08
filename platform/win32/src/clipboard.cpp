/*
 * Keeps a clipboard, and the global memory blocks it hands around, inside this process. A caller
 * allocates a block, opens the clipboard, empties it and sets the block, which the clipboard then
 * owns; a reader opens it and gets handles that stay the clipboard's. Text present in one format
 * is converted to another on request, and the result is kept until the content changes. Blocks and
 * clipboard have a lock each, and code needing both takes the clipboard's first. The win32test
 * functions fill and inspect the same state without opening it.
 */
#include <win32/test/clipboard.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "kobject.h"

namespace {
// The data holds at least one byte even when size is 0, so size is the length to go by. A fixed
// block's handle points into data, which therefore must not be resized.
struct Block {
  std::vector<char> data;
  SIZE_T size = 0;
  bool moveable = false;
  int locks = 0;
};

// Blocks by handle: a moveable block's handle is the Block itself, a fixed
// block's handle is its memory, as Windows hands them out.
struct Globals {
  std::mutex lock;
  std::map<HGLOBAL, std::unique_ptr<Block>> blocks;
};
Globals& Memory() {
  static Globals* g = new Globals;
  return *g;
}

// The caller holds Memory().lock; the pointer is good only until the block is freed.
Block* FindBlock(HGLOBAL h) {
  auto it = Memory().blocks.find(h);
  return it == Memory().blocks.end() ? nullptr : it->second.get();
}

struct Clipboard {
  std::mutex lock;
  // Thread id of the opener, 0 while the clipboard is closed.
  DWORD openedBy = 0;
  bool failOpen = false;
  std::map<UINT, HGLOBAL> formats;      // owned
  std::map<UINT, HGLOBAL> synthesised;  // owned, dropped on every change
};
Clipboard& Board() {
  static Clipboard* c = new Clipboard;
  return *c;
}

// GlobalFree takes the block lock itself, so the caller must not hold Memory().lock.
void FreeAll(std::map<UINT, HGLOBAL>& m) {
  for (auto& [f, h] : m) GlobalFree(h);
  m.clear();
}

HGLOBAL NewBlock(const void* data, size_t size) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, size);
  if (h && size) {
    std::memcpy(GlobalLock(h), data, size);
    GlobalUnlock(h);
  }
  return h;
}

std::string BlockBytes(HGLOBAL h) {
  std::lock_guard<std::mutex> g(Memory().lock);
  Block* b = FindBlock(h);
  return b ? std::string(b->data.data(), b->size) : std::string();
}

// Text up to its NUL (or the block's end) in one text format.
template <class Char>
std::basic_string<Char> BlockText(HGLOBAL h) {
  std::string bytes = BlockBytes(h);
  // Whole characters only: with a 4-byte wchar_t, 10 bytes give 10 / 4 = 2 characters and the last
  // 2 bytes are dropped. Without a NUL, find gives npos and substr keeps the whole text.
  std::basic_string<Char> text(bytes.size() / sizeof(Char), Char());
  std::memcpy(text.data(), bytes.data(), text.size() * sizeof(Char));
  return text.substr(0, text.find(Char()));
}

bool IsTextFormat(UINT f) { return f == CF_TEXT || f == CF_OEMTEXT || f == CF_UNICODETEXT; }

// Makes one text format out of another that is present. Board().lock held.
HGLOBAL Synthesise(UINT format) {
  auto& fm = Board().formats;
  if (!IsTextFormat(format)) return nullptr;
  std::wstring wide;
  // Wide text is the preferred source, then CF_TEXT, then CF_OEMTEXT.
  if (auto it = fm.find(CF_UNICODETEXT); it != fm.end()) {
    wide = BlockText<wchar_t>(it->second);
  } else {
    auto narrow = fm.find(CF_TEXT) != fm.end() ? fm.find(CF_TEXT) : fm.find(CF_OEMTEXT);
    if (narrow == fm.end()) return nullptr;
    std::string text = BlockText<char>(narrow->second);
    // Between the two narrow formats the bytes are copied as they are, with no code page
    // conversion.
    if (format != CF_UNICODETEXT) return NewBlock(text.c_str(), text.size() + 1);
    // The conversion call treats a length of 0 as an error, so empty text skips it and still
    // yields a block with just the NUL.
    int n = text.empty() ? 0 : MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    wide.resize(static_cast<size_t>(n));
    if (n) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  }
  if (format == CF_UNICODETEXT) return NewBlock(wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
  int n = wide.empty() ? 0
                       : WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                             nullptr);
  std::string text(static_cast<size_t>(n), '\0');
  if (n) WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
  return NewBlock(text.c_str(), text.size() + 1);
}

bool OpenedByMe() { return Board().openedBy == GetCurrentThreadId(); }

void ReplaceContent(UINT format, HGLOBAL h) {
  // Converted text was made from the content being replaced, so it goes first.
  FreeAll(Board().synthesised);
  auto it = Board().formats.find(format);
  // Setting the same handle again must not free the block that is about to be stored.
  if (it != Board().formats.end() && it->second != h) GlobalFree(it->second);
  Board().formats[format] = h;
}
}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  auto b = std::make_unique<Block>();
  // At least one byte, so that a fixed block of size 0 still has an address to serve as its
  // handle.
  b->data.assign(bytes ? bytes : 1, '\0');  // always zeroed, which GMEM_ZEROINIT asks for
  b->size = bytes;
  b->moveable = (flags & GMEM_MOVEABLE) != 0;
  // Taken before the move below; moving the unique_ptr leaves both the Block and its memory where
  // they are.
  HGLOBAL h = b->moveable ? static_cast<HGLOBAL>(b.get()) : static_cast<HGLOBAL>(b->data.data());
  std::lock_guard<std::mutex> g(Memory().lock);
  Memory().blocks.emplace(h, std::move(b));
  return h;
}

LPVOID GlobalLock(HGLOBAL mem) {
  std::lock_guard<std::mutex> g(Memory().lock);
  Block* b = FindBlock(mem);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (b->moveable) ++b->locks;
  return b->data.data();
}

BOOL GlobalUnlock(HGLOBAL mem) {
  std::lock_guard<std::mutex> g(Memory().lock);
  Block* b = FindBlock(mem);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!b->moveable || b->locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  // After two locks the first unlock returns TRUE, the second FALSE with NO_ERROR, and a third
  // FALSE with ERROR_NOT_LOCKED. Only the error code tells the last two apart.
  if (--b->locks > 0) return TRUE;
  SetLastError(NO_ERROR);
  return FALSE;
}

HGLOBAL GlobalFree(HGLOBAL mem) {
  std::lock_guard<std::mutex> g(Memory().lock);
  if (Memory().blocks.erase(mem) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return mem;
  }
  return nullptr;
}

SIZE_T GlobalSize(HGLOBAL mem) {
  std::lock_guard<std::mutex> g(Memory().lock);
  Block* b = FindBlock(mem);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return b->size;
}

BOOL OpenClipboard(HWND) {
  std::lock_guard<std::mutex> g(Board().lock);
  // The thread that has it open may open it again; opens are not counted, so one CloseClipboard
  // ends them all.
  if (Board().failOpen || (Board().openedBy != 0 && !OpenedByMe())) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  Board().openedBy = GetCurrentThreadId();
  return TRUE;
}

BOOL CloseClipboard() {
  std::lock_guard<std::mutex> g(Board().lock);
  if (!OpenedByMe()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  Board().openedBy = 0;
  return TRUE;
}

BOOL EmptyClipboard() {
  std::lock_guard<std::mutex> g(Board().lock);
  if (!OpenedByMe()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  FreeAll(Board().formats);
  FreeAll(Board().synthesised);
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE mem) {
  std::lock_guard<std::mutex> g(Board().lock);
  if (!OpenedByMe()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  // GlobalSize gives 0 for an unknown handle as well as for an empty block. On failure the block
  // stays the caller's.
  if (!mem || GlobalSize(mem) == 0) {  // delayed rendering is not supported
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ReplaceContent(format, mem);
  return mem;
}

HANDLE GetClipboardData(UINT format) {
  std::lock_guard<std::mutex> g(Board().lock);
  if (!OpenedByMe()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  if (auto it = Board().formats.find(format); it != Board().formats.end()) return it->second;
  if (auto it = Board().synthesised.find(format); it != Board().synthesised.end()) return it->second;
  // Reached only when the format is neither set nor converted already; storing the result lets a
  // repeated call return the same handle.
  HGLOBAL h = Synthesise(format);
  if (h) Board().synthesised[format] = h;
  return h;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  std::lock_guard<std::mutex> g(Board().lock);
  auto& fm = Board().formats;
  if (fm.count(format)) return TRUE;
  // Any text format stands for all three, matching what Synthesise can make. The clipboard need
  // not be open.
  return IsTextFormat(format) && (fm.count(CF_TEXT) || fm.count(CF_OEMTEXT) || fm.count(CF_UNICODETEXT));
}

namespace win32test {
void SetClipboardBytes(UINT format, const std::string& bytes) {
  std::lock_guard<std::mutex> g(Board().lock);
  FreeAll(Board().formats);
  FreeAll(Board().synthesised);
  Board().formats[format] = NewBlock(bytes.data(), bytes.size());
}

void SetClipboardUnicodeText(const std::wstring& text) {
  // The terminating NUL is part of the stored bytes.
  SetClipboardBytes(CF_UNICODETEXT,
                    std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * sizeof(wchar_t)));
}

std::optional<std::string> ClipboardBytes(UINT format) {
  std::lock_guard<std::mutex> g(Board().lock);
  // Looks only at formats that were really set, not at converted text.
  auto it = Board().formats.find(format);
  if (it == Board().formats.end()) return std::nullopt;
  return BlockBytes(it->second);
}

void ClearClipboard() {
  std::lock_guard<std::mutex> g(Board().lock);
  FreeAll(Board().formats);
  FreeAll(Board().synthesised);
  // Also closes the clipboard, whichever thread had it open; a forced open failure stays in
  // effect.
  Board().openedBy = 0;
}

void SetOpenClipboardFails(bool fails) {
  std::lock_guard<std::mutex> g(Board().lock);
  Board().failOpen = fails;
}
}  // namespace win32test
