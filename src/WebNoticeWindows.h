// The application's side of the pages' notices and tips: the announcement
// window and message boxes the browser layer asks for through its host.
#pragma once
#include <windows.h>

#include <memory>
#include <string>

#include "common/cef/NoticeWindows.h"

std::unique_ptr<NoticeWindow> MakeAppNoticeWindow();
std::unique_ptr<TipBox> MakeAppTipBox();
// A fresh box on the calling thread until it closes: a toast, or a box with that title.
void RunAppMessageBox(HWND owner, const std::wstring& title, const std::wstring& text, bool toast);
