// The name check every archive extraction makes before it writes anything.
#pragma once
#include <string>

// True when the stored name stays below the folder it is extracted into: not
// absolute, no drive, and no ".." component between either separator.
bool IsSafeArchiveEntryName(const std::wstring& name);
