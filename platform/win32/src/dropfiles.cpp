// Dropped files: the shell's drop handle holds the paths until the receiver
// releases it with DragFinish.
#include <shellapi.h>
#include <windows.h>
#include <win32/test/dropfiles.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct HDROP__ {
  std::vector<std::wstring> paths;
};

namespace {

std::mutex& DropLock() {
  static std::mutex lock;
  return lock;
}
// The handles not yet released, guarded by DropLock. Looking a handle up here before using it lets
// a finished one be refused without touching its memory.
std::set<HDROP>& LiveDrops() {
  static std::set<HDROP> drops;
  return drops;
}

}  // namespace

UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT size) {
  // Held throughout the copy, so DragFinish on another thread cannot delete the paths meanwhile.
  std::lock_guard<std::mutex> g(DropLock());
  if (!drop || !LiveDrops().count(drop)) return 0;
  if (index == 0xFFFFFFFFu) return static_cast<UINT>(drop->paths.size());
  if (index >= drop->paths.size()) return 0;
  const std::wstring& path = drop->paths[index];
  // The length leaves out the terminator, so the caller's buffer needs one more. With size 5, a
  // path of 10 characters is cut to 4 and 4 is returned.
  if (!buffer) return static_cast<UINT>(path.size());
  if (size == 0) return 0;
  const size_t n = std::min<size_t>(path.size(), size - 1);
  path.copy(buffer, n);
  buffer[n] = L'\0';
  return static_cast<UINT>(n);
}

void DragFinish(HDROP drop) {
  std::lock_guard<std::mutex> g(DropLock());
  if (LiveDrops().erase(drop)) delete drop;
}

namespace win32test {

bool DropFiles(HWND target, const std::vector<std::wstring>& paths) {
  // The drop goes to the nearest window, from the target up through its parents, that accepts
  // files.
  HWND receiver = target;
  while (receiver && !(GetWindowLongW(receiver, GWL_EXSTYLE) & WS_EX_ACCEPTFILES)) receiver = GetParent(receiver);
  if (!receiver) return false;
  HDROP drop = new HDROP__{paths};
  {
    std::lock_guard<std::mutex> g(DropLock());
    // Registered before posting, as the receiver may query the handle before PostMessageW returns.
    // Once posted, the receiver owns it.
    LiveDrops().insert(drop);
  }
  if (PostMessageW(receiver, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0)) return true;
  DragFinish(drop);
  return false;
}

int LiveDropHandles() {
  std::lock_guard<std::mutex> g(DropLock());
  return static_cast<int>(LiveDrops().size());
}

}  // namespace win32test
