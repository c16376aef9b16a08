/*
 * Runs script text in the main frame of a client's browser. RunScriptSend wraps the steps of a
 * send and stops their exceptions, while RunMainFrameScript checks client, browser, frame and page
 * in turn before it converts and executes the text.
 */
#include "common/cef/MainFrameScript.h"

#include "common/cef/BridgeSender.h"
#include "common/commonfun/StrConvert.h"
#include "common/json/CJsonObject.h"
#include "common/task/ThreadStarter.h"
#include "common/xlog/XLog.h"
#include "include/cef_browser.h"

std::wstring ScriptForLog(const std::string& text) {
  std::wstring out;
  neb::CJsonObject json;
  // Larger texts are not parsed for the sake of a log line and show their length alone;
  // {"type":"a"} gives "type:a len:12".
  if (text.size() < 65536 && json.Parse(text) && json.IsObject()) {
    const std::string type = json.GetString("type");
    if (!type.empty()) out = L"type:" + Utf8ToWide(type) + L" ";
  }
  return out + L"len:" + std::to_wstring(text.size());
}

void RunMainFrameScript(CefRefPtr<CefWebClient> client, const std::string& text, bool asMessage, bool isUtf8,
                        std::wstring (*describe)(const std::string&)) {
  if (!client) {
    XLOG(LV_ERR, L"exe js fun fail, client is null js:{0}").Arg(describe(text));
    return;
  }
  CefRefPtr<CefBrowser> browser = client->GetBrowser();
  if (!browser) {
    XLOG(LV_ERR, L"exe js fun fail, brower is null js:{0}").Arg(describe(text));
    return;
  }
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  if (!frame) {
    XLOG(LV_ERR, L"exe js fun fail, main frame is null js:{0}").Arg(describe(text));
    return;
  }
  if (!client->MayHearClient(browser, frame)) {
    // The main frame shows a foreign page: it hears nothing of the client.
    XLOG(LV_ERR, L"exe js fun fail, not the client's page, url:{0} js:{1}")
        .Arg(UrlForLog(frame->GetURL().ToString()))
        .Arg(describe(text));
    return;
  }
  // CefString reads a std::string as UTF-8, so ANSI text must be converted first.
  const std::string body = isUtf8 ? text : AnsiToUtf8(text);
  // The text is inserted unquoted, so with asMessage it must be a JavaScript expression: {"a":1}
  // runs as native2web({"a":1}).
  frame->ExecuteJavaScript(CefString(asMessage ? "native2web(" + body + ")" : body), frame->GetURL(), 0);
}

void RunScriptSend(const std::string& text, const std::function<void()>& steps,
                   std::wstring (*describe)(const std::string&)) {
  try {
    steps();
  } catch (...) {
    // The exception ends here, so the caller gets no sign that the send failed.
    LogCaught({LV_ERR, L"exe js fun fail, except:{0} js:{1}", L"exe js fun fail, except, js:{0}", nullptr, 0},
              describe(text));
  }
}
