// The bridge dispatcher's catalogue: one row per page message (or group of
// messages sharing a handler), found by type, each with where it runs.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "common/cef/BridgeHost.h"
#include "common/cef/CefWebClient.h"
#include "common/json/CJsonObject.h"
#include "qv_core.h"

enum class BridgeRun {
  Inline,  // on the browser's UI thread, in the dispatcher's call
  Pool,    // a task on the task pool holding copies (the row may check members first)
  Thread,  // checked inline, then the handler starts a thread of its own
};

// What an inline handler gets; valid for the dispatcher's call only.
struct BridgeCall {
  CefWebClient* client;
  CefRefPtr<CefBrowser> browser;
  IBridgeHost* host;
  HWND mainWindow;
  neb::CJsonObject& message;  // the dispatcher's own, freed on return
  const std::string& type;
  const std::string& text;
};

struct BridgeRow {
  std::vector<std::string> types;
  BridgeRun run;
  // Runs on the browser's UI thread. A Pool row without one is queued whole.
  void (*handler)(const BridgeCall& call);
  // The task of a Pool row queued whole: the client (null when the row does
  // not hold it) and a copy of the message text.
  void (*task)(CefRefPtr<CefWebClient> client, std::string text);
  bool taskHoldsClient;
};

// The catalogue; a type stands in one row only.
const std::vector<BridgeRow>& BridgeCatalogue();

// Called as a row's work starts, on the thread it runs on: with Inline for
// the UI-thread part, with Pool when a queued task of the row starts. For
// tests and the benchmark; null removes it.
using BridgeObserver = std::function<void(const std::string& type, BridgeRun where)>;
void SetBridgeObserver(BridgeObserver observer);
void NotifyBridgeObserver(const std::string& type, BridgeRun where);

// Queues f on the task pool as work of that row: the observer hears of its
// start; what f throws the pool's guard logs.
void PostBridgeTask(const std::string& type, std::function<void()> f);

// Longest message text the dispatcher takes; longer ones are dropped.
constexpr size_t kMaxBridgeText = 4 * 1024 * 1024;

// The message for log lines: printed with "userInfo", "token" and
// "auth_params" blanked.
std::wstring BridgeTextForLog(const neb::CJsonObject& message);

// Reading members.
bool HasData(const neb::CJsonObject& message);
// The shared missing-member line: "{0} has not data, {1}" and its kin.
void LogMissing(const wchar_t* format, const BridgeCall& call);
// True when the message holds a non-empty data.url; else logs why not.
bool HasUrl(const BridgeCall& call);

// Handlers of the settings and window messages.
void OnWriteLocalLog(const BridgeCall& call);
void OnWindowClose(const BridgeCall& call);
void OnUrlMessage(const BridgeCall& call);
void OnPageLoaded(const BridgeCall& call);
void OnSet(const BridgeCall& call);
void OnStartUpdate(const BridgeCall& call);
void OnOpenFolder(const BridgeCall& call);
void OnLoginState(const BridgeCall& call);
void OnShowWindFrame(const BridgeCall& call);
void OnLocalPreviewPath(const BridgeCall& call);
void OnCurrentPage(const BridgeCall& call);
void OnDomainWhitelist(const BridgeCall& call);
void OnShieldTitleDbclick(const BridgeCall& call);
void OnFromMainToChild(const BridgeCall& call);
void RunSetTask(std::string key, std::string value);

// Handlers of the device, upload and status requests.
void OnBatchControlStatus(const BridgeCall& call);
void OnStartUpload(const BridgeCall& call);
void OnCloseUpload(const BridgeCall& call);
void OnDeleteUploadItem(const BridgeCall& call);
void OnUploadLog(const BridgeCall& call);
void OnRequestAdb(const BridgeCall& call);
void OnDeviceDetail(const BridgeCall& call);
void OnArrange(const BridgeCall& call);
void OnKeyboardPlan(const BridgeCall& call);
void OnOpenCloudPhone(const BridgeCall& call);

// Pool bodies.
struct DeviceDetailRequest {
  CefRefPtr<CefWebClient> client;  // carried, not used by the task
  std::string type;
  std::string requestId;
  int deviceId = 0;
  std::string ip;
  int port = 0;
};
void RunMultiOpenTask(CefRefPtr<CefWebClient> client, std::string text);
void RunControlAppTask(CefRefPtr<CefWebClient> client, std::string text);
void RunDeviceDetailTask(DeviceDetailRequest request);
void RunUserStatusTask(std::string text);
// The requests of other areas that the pool rows run.
void RunBatchControlTask(std::string text);
void RunBatchPreviewTask(std::string text);
void RunBatchInstallTask(std::string text);
// Completion of one phone's batch-install transfer, on a thread of the core
// library: the block's context is the request id (freed here).
void InstallResultCallback(CoreDeviceAddr* block, void* unused, int code, const char* data, int length);
void RequestDeviceDetail(const std::string& type, const std::string& requestId, int deviceId, const std::string& ip,
                         int port);

// An activity as "am start" takes it: a class name, or one that starts with a dot.
bool IsValidActivityName(const std::string& name);
