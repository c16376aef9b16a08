// Internal: state shared by the shell functions and the COM objects, and the
// item-id list form (a CoTaskMemAlloc block holding a NUL-terminated path).
#pragma once
#include <win32/test/shell.h>
#include <windows.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace win32::detail {

struct ShellState {
  std::mutex lock;
  struct DialogAnswer {
    std::optional<std::vector<std::wstring>> chosen;  // nullopt: cancel
    bool replace = false;  // a save dialog's replacement of an existing file is confirmed
  };
  std::deque<DialogAnswer> dialogScript;
  std::vector<win32test::DialogShown> dialogsShown;
  std::vector<win32test::FolderBrowse> folderBrowses;
  std::vector<std::wstring> folderSelections;
  std::deque<std::wstring> parsedNames;  // the latest kParsedNamesKept
  static constexpr size_t kParsedNamesKept = 64;
  std::atomic<int> liveObjects{0};
};
ShellState& Shell();

PIDLIST_ABSOLUTE NewIdList(const std::wstring& winPath);
std::wstring IdListPath(PCIDLIST_ABSOLUTE pidl);
LPWSTR CoTaskStrDup(const std::wstring& text);

}  // namespace win32::detail
