// Test side of the heaps.
#pragma once

namespace win32test {
// How many times HeapCompact gave the allocator's free pages back.
int HeapCompactions();
}  // namespace win32test
