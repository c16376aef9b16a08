// Private heaps. Here a heap is a bookkeeping object over the C allocator; a
// growable heap (maximum size 0) never runs out before the allocator does.
#pragma once
#include "win32/base.h"

#define HEAP_NO_SERIALIZE 0x00000001
#define HEAP_GENERATE_EXCEPTIONS 0x00000004
#define HEAP_ZERO_MEMORY 0x00000008

// Null with ERROR_INVALID_PARAMETER when initialSize exceeds a non-zero maximumSize.
HANDLE HeapCreate(DWORD options, SIZE_T initialSize, SIZE_T maximumSize);
// Frees every block still allocated from the heap.
BOOL HeapDestroy(HANDLE heap);
// Null when a fixed-size heap has no room left.
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block);
// The process's own heap; HeapDestroy refuses it.
HANDLE GetProcessHeap();
// Gives the C allocator's free pages (of every thread's arena) back to the
// system. Returns 0 with NO_ERROR: nothing free is left committed.
SIZE_T HeapCompact(HANDLE heap, DWORD flags);
