// Private heaps over the C allocator: each heap knows its blocks, so that
// destroying it frees them and a fixed-size heap can refuse what exceeds it.
#include <malloc.h>
#include <win32/test/heap.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <unordered_map>

namespace {

// The lock guards used and blocks. The maximum is set before the heap is registered and does not
// change after that.
struct Heap {
  std::mutex lock;
  SIZE_T maximum = 0;  // 0: growable
  // Sum of the sizes asked for, without the allocator's own overhead.
  SIZE_T used = 0;
  std::unordered_map<void*, SIZE_T> blocks;
};

// Allocated once and not deleted, so heaps still work while static objects are being destroyed at
// exit.
std::mutex& HeapsLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::set<Heap*>& Heaps() {
  static auto* s = new std::set<Heap*>;
  return *s;
}

std::atomic<int> g_compactions{0};

// Compares the handle as an address before anything reads through it, so an unknown handle gives
// null instead of a bad access.
Heap* Find(HANDLE h) {
  std::lock_guard<std::mutex> g(HeapsLock());
  auto* heap = static_cast<Heap*>(h);
  return Heaps().count(heap) ? heap : nullptr;
}

}  // namespace

// The initial size is only checked against the maximum; nothing is reserved.
HANDLE HeapCreate(DWORD, SIZE_T initialSize, SIZE_T maximumSize) {
  if (maximumSize != 0 && initialSize > maximumSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* heap = new Heap;
  heap->maximum = maximumSize;
  std::lock_guard<std::mutex> g(HeapsLock());
  Heaps().insert(heap);
  return heap;
}

BOOL HeapDestroy(HANDLE h) {
  Heap* heap = nullptr;
  // Must stay outside the registry lock: the first GetProcessHeap call runs HeapCreate, which
  // takes that same lock.
  if (h == GetProcessHeap()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> g(HeapsLock());
    auto it = Heaps().find(static_cast<Heap*>(h));
    if (it == Heaps().end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    heap = *it;
    // Removed from the registry before its blocks are freed, so of two threads destroying the same
    // heap only one finds it.
    Heaps().erase(it);
  }
  for (auto& [block, size] : heap->blocks) free(block);
  delete heap;
  return TRUE;
}

LPVOID HeapAlloc(HANDLE h, DWORD flags, SIZE_T bytes) {
  Heap* heap = Find(h);
  if (!heap) return nullptr;
  std::lock_guard<std::mutex> g(heap->lock);
  // With a maximum of 100 and 60 in use, 40 more bytes fit exactly and 41 are refused.
  if (heap->maximum != 0 && heap->used + bytes > heap->maximum) return nullptr;
  // A request for zero bytes still gets a block of its own, recorded with size 0.
  void* block = malloc(bytes ? bytes : 1);
  if (!block) return nullptr;
  if (flags & HEAP_ZERO_MEMORY) memset(block, 0, bytes);
  heap->blocks[block] = bytes;
  heap->used += bytes;
  return block;
}

BOOL HeapFree(HANDLE h, DWORD, LPVOID block) {
  if (!block) return TRUE;
  Heap* heap = Find(h);
  if (!heap) return FALSE;
  std::lock_guard<std::mutex> g(heap->lock);
  auto it = heap->blocks.find(block);
  // A block of another heap, or one already freed, is refused before it can reach free.
  if (it == heap->blocks.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  heap->used -= it->second;
  heap->blocks.erase(it);
  free(block);
  return TRUE;
}

HANDLE GetProcessHeap() {
  static HANDLE heap = HeapCreate(0, 0, 0);
  return heap;
}

SIZE_T HeapCompact(HANDLE h, DWORD) {
  if (!Find(h)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // A heap here is bookkeeping over the C allocator: what is given back is
  // the allocator's, whichever heap asked.
  malloc_trim(0);
  g_compactions.fetch_add(1);
  // Zero is returned on success too, so the last error is what tells success from a bad handle.
  SetLastError(NO_ERROR);
  return 0;
}

namespace win32test {
int HeapCompactions() { return g_compactions.load(); }
}  // namespace win32test
