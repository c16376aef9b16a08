// Windows paths take either slash between their parts.
#pragma once

inline bool IsPathSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
