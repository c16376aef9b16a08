// How many preview windows are alive in the process (for tests: the heap is
// compacted once the last one is gone).
#pragma once

int LivePreviewWindows();
