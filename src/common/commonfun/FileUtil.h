// Free helpers for files, folders and short texts used by every component.
// Wide paths are Windows paths; narrow paths are in the ANSI code page unless
// stated otherwise.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Copies the tree below source into target, overwriting files of the same
// name. A file-system error ends the copy and is thrown as
// std::filesystem::filesystem_error; callers catch it.
void CopyDirectory(const std::wstring& source, const std::wstring& target);
// Deletes the folder with everything in it. Links inside are removed as links;
// what they point to is left alone.
void DeleteDirectory(const std::wstring& path);
// Puts a freshly filled folder in place of folder by renames, so that a
// failed or refused fill leaves the old folder whole. fill gets a new, empty
// folder beside folder (no trailing separator) and tells whether it
// succeeded; then its sub-folder inner (the fresh folder itself when inner is
// empty) takes the place of folder, and only then is the old folder deleted.
// Whatever happens, nothing of the fresh or the old folder stays behind. True
// when the new folder is in place.
bool SwapInFreshFolder(const std::wstring& folder, const std::function<bool(const std::wstring& fresh)>& fill,
                       const std::wstring& inner = L"");
// Appends the names (without folder) of the files whose extension equals one
// of the suffixes (no dot, case-sensitive).
void ListFilesBySuffix(const std::wstring& folder, const std::vector<std::string>& suffixes,
                       std::vector<std::wstring>& out, bool recursive);
// Whether a file or folder stands at the path.
bool FileExists(const std::wstring& path);
std::string ReadFileToString(const std::wstring& path);
// On success data is a new zero-terminated array of size + 1 bytes that the
// caller releases with delete[]. False for a missing, empty or unreadable file.
bool ReadFileToBuffer(const std::wstring& path, char*& data, int64_t& size);
bool WriteStringToFile(const std::wstring& path, const std::string& data);
// Size in bytes, 0 on failure.
int64_t QueryFileSize(const std::wstring& path);
int64_t QueryFileSizeA(const std::string& path, bool isUtf8);
// 32 lower-case hex digits, "" when the file cannot be opened.
std::string GetFileMd5(const std::wstring& path);
// A Windows path in the form paths are compared in: the native path it maps
// to, letter case kept, as the file system compares names. "" for a path
// that is not absolute, maps nowhere or has a "." or ".." step.
std::string ComparablePath(const std::wstring& path);
// Whether the comparable path is the comparable folder or lies below it.
bool IsComparablePathWithin(const std::string& folder, const std::string& path);
// The parent folder with its trailing separator, or "".
std::wstring GetParentFolder(const std::wstring& path);
std::wstring GetExeFolder();
// The developer switch: the data root holds "debug1.txt".
bool HasDebugFile();
bool OpenFolderAndSelectFile(const std::wstring& path);
std::wstring SelectFolderDialog(HWND owner);
std::wstring SelectFileDialog(HWND owner);
std::string GetClipboardText();
std::string CreateGuidString();
// Appends the non-empty pieces between separators, leading blanks stripped.
void SplitString(std::vector<std::string>& out, const std::string& text, const std::string& separator);
bool IsAllDigits(const std::string& text);
// The decimal value of a text of digits only (IsAllDigits); 2147483647 when
// it is larger, however long the text.
int32_t DigitsToInt(const std::string& digits);
bool IsValidFileName(const std::string& name);
// Whether outside text may become a file name inside a folder: not empty, at
// most 255 bytes, no separator, drive colon, ".." or control character.
bool IsPlainName(const std::string& name);
// A record id of the page ("ucid", "macroRecordUcid") that may become a file
// name in the macro folder: a plain name of at most 128 bytes.
bool IsPlainRecordId(const std::string& id);
