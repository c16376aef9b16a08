// Test side of the clipboard: its content, and failure of OpenClipboard.
#pragma once
#include <windows.h>

#include <optional>
#include <string>

namespace win32test {
// Replace the content with one format's bytes (text formats: include the NUL).
void SetClipboardBytes(UINT format, const std::string& bytes);
void SetClipboardUnicodeText(const std::wstring& text);
// The bytes stored for the format, without synthesis; nullopt when absent.
std::optional<std::string> ClipboardBytes(UINT format);
void ClearClipboard();
// While set, OpenClipboard fails with ERROR_ACCESS_DENIED (another owner).
void SetOpenClipboardFails(bool fails);
}  // namespace win32test
