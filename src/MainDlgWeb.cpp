// Messages to the web pages: scripts run in the main frame of the main page
// or of a child web window. Sends to one page run one at a time, in the order
// they were made, so a page sees its events in order.
#include <functional>
#include <map>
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

std::mutex g_mainClientLock;  // guards CMainDlg::m_mainWebClient

// The sends of one page, run in order by one serial queue.
class PageSendQueue {
 public:
  using Runner = std::function<void(const WebScriptTask&)>;
  explicit PageSendQueue(Runner runner) : m_runner(std::move(runner)) {}

  void Push(WebScriptTask task) {
    m_queue->Push([this, task = std::move(task)] { Run(task); });
  }

 private:
  // The serial queue's tasks must not throw.
  void Run(const WebScriptTask& task) {
    try {
      m_runner(task);
    } catch (...) {
      XLOG(LV_ERR, L"exe js fun fail, except, js:{0}").Arg(ScriptForLog(task.text));
    }
  }

  Runner m_runner;
  std::shared_ptr<SerialTaskQueue> m_queue = std::make_shared<SerialTaskQueue>();
};

// Queues live for the whole process: a drain task may still hold one.
PageSendQueue& MainPageQueue() {
  static auto* queue = new PageSendQueue(ExecuteMainFrameScript);
  return *queue;
}

void RunInChildPage(const std::string& windowId, const WebScriptTask& task) {
  MainDlgRef dlg;
  if (!dlg) return;
  // Under the child-window lock the window object cannot be deleted while
  // its script is handed to its browser.
  bool ran = false;
  dlg->WithChildWebWindow(windowId, [&](CChildWebDlg* child) {
    if (!child || !child->m_hWnd) return;
    ExeJsFun(child, task.text, task.asMessage, task.isUtf8);
    ran = true;
  });
  if (!ran) XLOG(LV_ERR, L"exe js fun fail, client is null js:{0}").Arg(ScriptForLog(task.text));
}

PageSendQueue& ChildPageQueue(const std::string& windowId) {
  static std::mutex lock;
  static auto* queues = new std::map<std::string, PageSendQueue*>;
  std::lock_guard<std::mutex> g(lock);
  PageSendQueue*& queue = (*queues)[windowId];
  if (!queue) queue = new PageSendQueue([windowId](const WebScriptTask& task) { RunInChildPage(windowId, task); });
  return *queue;
}

}  // namespace

void PostToWeb(bool asMessage, bool isUtf8, std::string text) {
  MainPageQueue().Push(WebScriptTask{std::move(text), asMessage, isUtf8});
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
  bool found = false, toChild = false;
  {
    MainDlgRef dlg;
    toChild = dlg && dlg->GetChildWebWindowHwnd(windowId, &found);
  }
  if (toChild)
    ChildPageQueue(windowId).Push(WebScriptTask{std::move(text), asMessage, isUtf8});
  else
    PostToWeb(asMessage, isUtf8, std::move(text));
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

void CMainDlg::CreateMainWebClient() {
  CefRefPtr<CefWebClient> client = new CefWebClient();
  client->SetClientInfo(L"MainWebClient", [] {});
  std::lock_guard<std::mutex> g(g_mainClientLock);
  m_mainWebClient = client;
}

CefRefPtr<CefWebClient> CMainDlg::MainWebClient() {
  std::lock_guard<std::mutex> g(g_mainClientLock);
  return m_mainWebClient;
}

void CMainDlg::ReleaseMainWebClient() {
  CefRefPtr<CefWebClient> client;
  {
    std::lock_guard<std::mutex> g(g_mainClientLock);
    client.swap(m_mainWebClient);
  }
  if (!client) return;
  if (CefRefPtr<CefBrowser> browser = client->GetBrowser()) browser->GetHost()->CloseBrowser(true);
}
