// The process's one input context and the keyboard's key state, both set by
// tests in place of a user.
#include <imm.h>
#include <win32/test/ime.h>

#include <set>

#include "window_internal.h"

using namespace win32::detail;

namespace {

struct ImeData {
  win32test::ImeState state;
  std::set<int> keysDown;
};
// Allocated once and not deleted, so its address can serve as the context's handle for the whole
// run.
ImeData& Data() {  // KernelLock
  static auto* d = new ImeData;
  return *d;
}
// The context's handle: any non-null value names the process's one context.
HIMC TheContext() { return reinterpret_cast<HIMC>(&Data()); }

// Sets the last error itself, so callers just return their failure value.
bool Valid(HIMC himc) {
  if (himc && himc == TheContext()) return true;
  SetLastError(ERROR_INVALID_HANDLE);
  return false;
}

}  // namespace

HIMC ImmGetContext(HWND hwnd) {
  std::lock_guard<std::mutex> g(KernelLock());
  if (!FindWindowLocked(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // Counts contexts taken and not yet released; GetImeState shows it, so a test can notice a
  // missing release.
  ++Data().state.held;
  return TheContext();
}

BOOL ImmReleaseContext(HWND, HIMC himc) {
  std::lock_guard<std::mutex> g(KernelLock());
  // A release without a matching get fails instead of taking the count below zero. The window is
  // not checked, so the context can be released after its window is gone.
  if (!Valid(himc) || Data().state.held == 0) return FALSE;
  --Data().state.held;
  return TRUE;
}

BOOL ImmGetOpenStatus(HIMC himc) {
  std::lock_guard<std::mutex> g(KernelLock());
  // FALSE stands both for a closed input method and for a bad handle; only the latter sets the
  // last error.
  return Valid(himc) && Data().state.open;
}

BOOL ImmSetOpenStatus(HIMC himc, BOOL open) {
  std::lock_guard<std::mutex> g(KernelLock());
  if (!Valid(himc)) return FALSE;
  Data().state.open = open != FALSE;
  return TRUE;
}

BOOL ImmGetConversionStatus(HIMC himc, LPDWORD conversion, LPDWORD sentence) {
  std::lock_guard<std::mutex> g(KernelLock());
  if (!Valid(himc)) return FALSE;
  // Either pointer may be null when the caller wants just one of the values.
  if (conversion) *conversion = Data().state.conversion;
  if (sentence) *sentence = Data().state.sentence;
  return TRUE;
}

BOOL ImmSetConversionStatus(HIMC himc, DWORD conversion, DWORD sentence) {
  std::lock_guard<std::mutex> g(KernelLock());
  if (!Valid(himc)) return FALSE;
  Data().state.conversion = conversion;
  Data().state.sentence = sentence;
  return TRUE;
}

short GetAsyncKeyState(int virtualKey) {
  std::lock_guard<std::mutex> g(KernelLock());
  // Sets the high bit, which makes the short negative, so both a sign test and a mask with 0x8000
  // see the key as down. The low bit is left clear.
  return Data().keysDown.count(virtualKey) ? static_cast<short>(0x8000) : 0;
}

namespace win32test {

ImeState GetImeState() {
  std::lock_guard<std::mutex> g(KernelLock());
  return Data().state;
}

// Leaves the count of held contexts as it is.
void SetImeState(bool open, DWORD conversion, DWORD sentence) {
  std::lock_guard<std::mutex> g(KernelLock());
  Data().state.open = open;
  Data().state.conversion = conversion;
  Data().state.sentence = sentence;
}

// Keys are a set, so pressing twice is the same as once, and a single release undoes it.
void SetKeyDown(int virtualKey, bool down) {
  std::lock_guard<std::mutex> g(KernelLock());
  if (down)
    Data().keysDown.insert(virtualKey);
  else
    Data().keysDown.erase(virtualKey);
}

}  // namespace win32test
