// The browser framework's processes and threads: the browser UI thread (a
// message-loop thread of its own), the IO thread (pages' resource requests)
// and the renderer's main thread, which plays the render process inside this
// process.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "include/cef_app.h"
#include "include/test/page_driver.h"

namespace cefimpl {

// Queue work for the thread; false when it does not run. Tasks run in the
// order they were queued; the UI thread also runs them inside nested modal
// loops.
bool PostUi(std::function<void()> task);
bool PostRenderer(std::function<void()> task);
bool PostIo(std::function<void()> task);
DWORD UiThreadId();
HWND UiTaskWindow();
DWORD RendererThreadId();
DWORD IoThreadId();
uint64_t PostedTaskCount();
// Runs task on the UI thread and waits for it, handling messages sent to the
// calling thread meanwhile; false when there is no UI thread.
bool RunOnUiAndWait(const std::function<void()>& task);
bool RunOnRendererAndWait(const std::function<void()>& task);
// The renderer's main thread, started by CefInitialize, or alone in a
// renderer sub-process (RunRendererProcess).
void StartRendererThread();
// A renderer sub-process's whole life: the renderer thread with the
// application's render handler, the page its browser process names on the
// channel, until that process closes the channel. Returns the exit code.
int RunRendererProcess(CefRefPtr<CefApp> app, int channel);

// The engine's start ended with a cef_resultcode_t (from CefInitialize, or
// from the backend for a start that went on): the context is initialized
// when it runs, the browsers asked for meanwhile are made (or fail), and
// CefWhenStartEnds's callbacks run. Nothing after CefShutdown gave it up.
void EndStart(int code);
// UI-thread work that makes a browser: held while the engine's start is
// under way, in order, then queued as PostUi does.
bool PostUiOnceStarted(std::function<void()> task);

bool Initialized();
CefRefPtr<CefApp> App();
CefRefPtr<CefRenderProcessHandler> RenderHandler();
CefRefPtr<CefCommandLine> GlobalCommandLine();

void SetProcessArguments(std::vector<std::wstring> argv);
std::vector<std::wstring> ProcessArguments();
CefSettings LastSettings();
std::vector<std::wstring> ProcessArgv(const std::string& processType);
std::vector<ceftest::SubProcessRun> SubProcessRuns();
void ClearSubProcessRuns();

}  // namespace cefimpl
