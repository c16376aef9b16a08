// Page mouse events: the pages draw the windows' title rows, so a press on the
// top strip of a page drags its window natively, a double click on the main
// page's strip maximises or restores the main window, and files dropped on
// the main page are uploaded.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "common/cef/CefWebClient.h"

// The low-level mouse hook of a window drag: a button release that the page
// does not see (outside the page) removes it, and the next move ends the drag.
LRESULT CALLBACK DragMouseHookProc(int code, WPARAM wParam, LPARAM lParam);

// Pool task of a drop on the main page: uploads the files the drag handler
// collected while the page is the upload page, and empties the list.
void RunDropUploadTask(CefRefPtr<CefWebClient> client);

// Where the UTF-8 paths of a drop go; null (the default) is
// CefWebClient::UploadDroppedFiles. Tests put a recorder in its place.
using DropUploadSink = void (*)(CefWebClient& client, std::vector<std::string> paths);
void SetDropUploadSink(DropUploadSink sink);
