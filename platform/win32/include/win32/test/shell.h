// Test side of the shell: script the results of the next file dialogs, and
// read what the system asked the shell to show.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace win32test {
// Queue the outcome of the next dialog Show: the chosen item, or a cancel.
// Without a script a dialog is cancelled. A process started by a test takes
// its first outcomes from TAVRO_TEST_DIALOGS ("|" between dialogs, "*"
// between the paths of one, an empty outcome cancels).
void ScriptDialogResult(const std::wstring& winPath);
// Several chosen items, for a dialog with multiple selection.
void ScriptDialogResults(const std::vector<std::wstring>& winPaths);
void ScriptDialogCancel();
// A save dialog's choice of a file that exists, whose replacement the user
// confirms; with ScriptDialogResult the replacement is declined (the dialog
// is then cancelled, as nothing else answers).
void ScriptDialogReplacing(const std::wstring& winPath);

struct DialogShown {
  HWND owner;
  DWORD options;  // FOS_ flags at the time of Show (a save dialog's OFN_ flags)
  std::wstring title;
  std::wstring filter;  // the file types as "name|spec|...|" (empty: none set)
  std::wstring fileName;  // the name a save dialog offered
};
std::vector<DialogShown> DialogsShown();

// What each folder browser was asked: owner, title, flags and the folder the
// callback selected with BFFM_SETSELECTIONW ("" when none).
struct FolderBrowse {
  HWND owner;
  std::wstring title;
  UINT flags;
  std::wstring selection;
};
std::vector<FolderBrowse> FolderBrowsesShown();

// Paths passed to SHOpenFolderAndSelectItems, in call order.
std::vector<std::wstring> FolderSelections();
// Names the desktop folder was asked to parse (the latest 64), in call
// order, also those it could not parse.
std::vector<std::wstring> ParsedDisplayNames();

// Objects created by CoCreateInstance and the shell not yet released.
int LiveComObjects();

// Forget scripts and journals.
void ResetShell();
}  // namespace win32test
