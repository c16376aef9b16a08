// Resources of a program built without a resource compiler: icons and
// cursors are handles (one per name, never failing); string resources and the
// pictures of icons are registered in code by the program.
#pragma once
#include <string>

#include "win32/base.h"
#include "win32/window.h"

#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
#ifdef UNICODE
#define MAKEINTRESOURCE MAKEINTRESOURCEW
#else
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#endif

#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDC_IBEAM MAKEINTRESOURCEW(32513)
#define IDC_WAIT MAKEINTRESOURCEW(32514)
#define IDC_CROSS MAKEINTRESOURCEW(32515)
#define IDC_SIZEALL MAKEINTRESOURCEW(32646)
#define IDC_SIZENWSE MAKEINTRESOURCEW(32642)
#define IDC_SIZENESW MAKEINTRESOURCEW(32643)
#define IDC_SIZEWE MAKEINTRESOURCEW(32644)
#define IDC_SIZENS MAKEINTRESOURCEW(32645)
#define IDC_HAND MAKEINTRESOURCEW(32649)
#define IDI_APPLICATION MAKEINTRESOURCEW(32512)

// The same handle for the same module and name (a number or a text).
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
BOOL DestroyIcon(HICON icon);
BOOL DestroyCursor(HCURSOR cursor);

// Characters copied without the terminator; 0 when the id has no string.
// With bufferMax 0, *buffer receives a pointer to the read-only string.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax);

namespace win32 {
// The program's string table, filled at start-up in place of a .rc file.
void SetStringResource(UINT id, const std::wstring& text);
// The picture (a PNG file; a relative name is in the executable's folder)
// of the program's icon resource id, for whoever draws the icon.
void SetIconResource(UINT id, const std::wstring& pictureFile);
// The picture file of an icon handle; empty for an icon without one.
std::wstring IconPictureFile(HICON icon);
}  // namespace win32

#ifdef UNICODE
#define LoadIcon LoadIconW
#define LoadCursor LoadCursorW
#define LoadString LoadStringW
#endif
