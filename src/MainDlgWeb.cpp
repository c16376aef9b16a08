// Messages to the web pages: scripts run in the main frame of the main page
// or of a child web window. Sends to one page run one at a time, in the order
// they were made, so a page sees its events in order.
#include <memory>
#include <mutex>

#include "ChildWebDlg.h"
#include "MainDlg.h"
#include "common/cef/BridgeSender.h"
#include "common/cef/CefWebClient.h"
#include "common/cef/MainFrameScript.h"
#include "common/commonfun/StrConvert.h"
#include "common/task/SerialTaskQueue.h"
#include "common/xlog/XLog.h"
#include "include/cef_browser.h"

namespace {

// The main page's sends, for the whole process (a drain holds the queue too).
SerialTaskQueue& MainPageQueue() {
  static const auto queue = std::make_shared<SerialTaskQueue>();
  return *queue;
}

// Runs a send in the child window it was queued for: the window of that id
// whose queue carried it. One that went meanwhile (even if another of the
// same id came) drops it with its line.
void RunInChildPage(const std::string& windowId, const SerialTaskQueue* sends, const WebScriptTask& task) {
  MainDlgRef dlg;
  if (!dlg) return;
  // Under the child-window lock the window object cannot be deleted while
  // its script is handed to its browser.
  bool ran = false;
  dlg->WithChildWebWindow(windowId, [&](CChildWebDlg* child) {
    if (!child || !child->PublishedWindow() || child->Sends().get() != sends) return;
    ExeJsFun(child, task.text, task.asMessage, task.isUtf8);
    ran = true;
  });
  if (!ran) XLOG(LV_ERR, L"exe js fun fail, client is null js:{0}").Arg(ScriptForLog(task.text));
}

// The send queue of the child window of that id while it has a window.
std::shared_ptr<SerialTaskQueue> ChildPageQueue(const std::string& windowId) {
  std::shared_ptr<SerialTaskQueue> sends;
  MainDlgRef dlg;
  if (dlg)
    dlg->WithChildWebWindow(windowId, [&](CChildWebDlg* child) {
      if (child && child->PublishedWindow()) sends = child->Sends();
    });
  return sends;
}

}  // namespace

void PostToWeb(bool asMessage, bool isUtf8, std::string text) {
  MainPageQueue().Push([task = WebScriptTask{std::move(text), asMessage, isUtf8}] {
    RunScriptSend(task.text, [&task] { ExecuteMainFrameScript(task); });  // the queue's tasks must not throw
  });
}

void ExecuteMainFrameScript(const WebScriptTask& task) {
  if (task.text.empty()) {
    XLOG(LV_ERR, L"exe js fun fail, js fun is null");
    return;
  }
  CefRefPtr<CefWebClient> client;
  {
    MainDlgRef dlg;
    client = dlg ? dlg->MainWebClient() : nullptr;
  }
  RunMainFrameScript(std::move(client), task.text, task.asMessage, task.isUtf8);
}

void PostToWebWindow(std::string text, bool asMessage, bool isUtf8, std::string windowId) {
  std::shared_ptr<SerialTaskQueue> sends = ChildPageQueue(windowId);
  if (!sends) {
    PostToWeb(asMessage, isUtf8, std::move(text));
    return;
  }
  // The queue, not the task, is held by its window; a drain holds it until it ends.
  sends->Push(
      [windowId = std::move(windowId), queue = sends.get(), task = WebScriptTask{std::move(text), asMessage, isUtf8}] {
        RunScriptSend(task.text, [&] { RunInChildPage(windowId, queue, task); });
      });
}

HWND GetWebWindowHwnd(std::string windowId) {
  MainDlgRef dlg;
  if (!dlg) return nullptr;
  bool found = false;
  HWND child = dlg->GetChildWebWindowHwnd(windowId, &found);
  return found ? child : dlg->PublishedWindow();
}

void CMainDlg::OpenNewUrl(std::string url) {
  CefRefPtr<CefWebClient> client = MainWebClient();
  if (!client) {
    XLOG(LV_ERR, L"open new url fail, client is null,url:{0}").Arg(UrlForLog(url));
    return;
  }
  CefRefPtr<CefBrowser> browser = client->GetBrowser();
  if (!browser) {
    XLOG(LV_ERR, L"open new url fail, brower is null,url:{0}").Arg(UrlForLog(url));
    return;
  }
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  if (!frame) {
    XLOG(LV_ERR, L"open new url fail, main frame is null,url:{0}").Arg(UrlForLog(url));
    return;
  }
  frame->LoadURL(CefString(url));
  XLOG(LV_INFO, L"open new url succ,url:{0}").Arg(UrlForLog(url));
}

// ---- the main browser client ----

void CMainDlg::Unpublish() { UnpublishMainDlg(this); }

namespace {
// The main page's client: its browser's creation is a change the web UI
// load waits for.
class MainPageClient : public CefWebClient {
 public:
  explicit MainPageClient(std::shared_ptr<WebUiLoadGate> gate) : m_gate(std::move(gate)) {}
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override {
    CefWebClient::OnAfterCreated(browser);
    m_gate->Changed();
  }

 private:
  const std::shared_ptr<WebUiLoadGate> m_gate;
};
}  // namespace

void CMainDlg::CreateMainWebClient() {
  CefRefPtr<CefWebClient> client = new MainPageClient(m_webUiLoad.Gate());
  client->SetClientInfo(L"MainWebClient", [] {});
  std::lock_guard<CheckedMutex> g(m_mainWebClientLock);
  m_mainWebClient = client;
}

CefRefPtr<CefWebClient> CMainDlg::MainWebClient() {
  std::lock_guard<CheckedMutex> g(m_mainWebClientLock);
  return m_mainWebClient;
}

void CMainDlg::ReleaseMainWebClient() {
  CefRefPtr<CefWebClient> client;
  {
    std::lock_guard<CheckedMutex> g(m_mainWebClientLock);
    client.swap(m_mainWebClient);
  }
  m_webUiLoad.Gate()->Changed();
  if (!client) return;
  if (CefRefPtr<CefBrowser> browser = client->GetBrowser()) browser->GetHost()->CloseBrowser(true);
}
