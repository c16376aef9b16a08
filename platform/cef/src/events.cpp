/*
 * Plays browser events to a client's handlers: popups, context menus, downloads, drags and
 * resource requests. Each function looks up the handler through the browser's client, hands it
 * small in-memory objects that implement the framework's interfaces, and reads the outcome from
 * the return value or from those objects as soon as the call returns. Without a handler, each
 * event has a fixed default outcome. Downloads come in two forms that share the item, callback and
 * path choice: one simulated in a single call, and one whose owner reports progress step by step
 * through Begin, Update and Finish.
 */
#include "events.h"

#include <commdlg.h>
#include <win32/fspath.h>

#include <algorithm>
#include <fstream>
#include <optional>

#include <atomic>
#include <mutex>

namespace cefimpl {
namespace {

// An editable list the handler changes in place; the caller reads the outcome back through Items.
// It starts as a copy, so the defaults passed in are not altered.
class MenuModelImpl final : public CefMenuModel {
 public:
  explicit MenuModelImpl(std::vector<ceftest::MenuItem> items) : items_(std::move(items)) {}

  bool Clear() override {
    items_.clear();
    return true;
  }
  size_t GetCount() override { return items_.size(); }
  bool AddSeparator() override {
    // A separator carries -1 as its command id, the same value GetIndexOf returns for not found,
    // which is why lookups test the separator flag as well.
    items_.push_back({-1, "", true});
    return true;
  }
  bool AddItem(int commandId, const CefString& label) override {
    items_.push_back({commandId, label.ToString(), false});
    return true;
  }
  bool InsertItemAt(size_t index, int commandId, const CefString& label) override {
    // An index equal to the count is allowed and appends; only a larger one is refused.
    if (index > items_.size()) return false;
    items_.insert(items_.begin() + static_cast<long>(index), {commandId, label.ToString(), false});
    return true;
  }
  bool Remove(int commandId) override {
    // Removes just the first item with this id; duplicates further down stay.
    int i = GetIndexOf(commandId);
    return i >= 0 && RemoveAt(static_cast<size_t>(i));
  }
  bool RemoveAt(size_t index) override {
    if (index >= items_.size()) return false;
    items_.erase(items_.begin() + static_cast<long>(index));
    return true;
  }
  int GetIndexOf(int commandId) override {
    for (size_t i = 0; i < items_.size(); ++i)
      if (!items_[i].separator && items_[i].commandId == commandId) return static_cast<int>(i);
    return -1;
  }
  int GetCommandIdAt(size_t index) override { return index < items_.size() ? items_[index].commandId : -1; }
  CefString GetLabelAt(size_t index) override { return index < items_.size() ? items_[index].label : ""; }
  MenuItemType GetTypeAt(size_t index) override {
    if (index >= items_.size()) return MENUITEMTYPE_NONE;
    return items_[index].separator ? MENUITEMTYPE_SEPARATOR : MENUITEMTYPE_COMMAND;
  }

  const std::vector<ceftest::MenuItem>& Items() const { return items_; }

 private:
  std::vector<ceftest::MenuItem> items_;
  IMPLEMENT_REFCOUNTING(MenuModelImpl);
};

// Describes a click by its type flags and page address alone: the position is always 0,0, the
// frame address equals the page's, and link and selection are empty.
class ContextMenuParamsImpl final : public CefContextMenuParams {
 public:
  ContextMenuParamsImpl(int typeFlags, std::string pageUrl) : flags_(typeFlags), pageUrl_(std::move(pageUrl)) {}
  int GetXCoord() override { return 0; }
  int GetYCoord() override { return 0; }
  TypeFlags GetTypeFlags() override { return static_cast<TypeFlags>(flags_); }
  CefString GetLinkUrl() override { return CefString(); }
  CefString GetPageUrl() override { return pageUrl_; }
  CefString GetFrameUrl() override { return pageUrl_; }
  CefString GetSelectionText() override { return CefString(); }
  bool IsEditable() override { return (flags_ & CM_TYPEFLAG_EDITABLE) != 0; }

 private:
  int flags_;
  std::string pageUrl_;
  IMPLEMENT_REFCOUNTING(ContextMenuParamsImpl);
};

// The state a handler sees of one download. The same object is passed with every update, so a
// handler that keeps a reference sees later changes too. In progress means neither complete nor
// canceled.
class DownloadItemImpl final : public CefDownloadItem {
 public:
  DownloadItemImpl(uint32_t id, std::string url, std::wstring suggested, int64_t total)
      : id_(id), url_(std::move(url)), suggested_(std::move(suggested)), total_(total) {}

  bool IsValid() override { return true; }
  bool IsInProgress() override { return !complete_ && !canceled_; }
  bool IsComplete() override { return complete_; }
  bool IsCanceled() override { return canceled_; }
  int64_t GetCurrentSpeed() override { return 0; }
  // Multiplies before dividing, as integer division would otherwise give 0 until the end: 50 of
  // 200 bytes is 5000 / 200 = 25. A total of 0 or less counts as unknown and gives -1.
  int GetPercentComplete() override { return total_ > 0 ? static_cast<int>(received_ * 100 / total_) : -1; }
  int64_t GetTotalBytes() override { return total_; }
  int64_t GetReceivedBytes() override { return received_; }
  CefString GetFullPath() override { return path_; }
  uint32_t GetId() override { return id_; }
  CefString GetURL() override { return url_; }
  CefString GetOriginalUrl() override { return url_; }
  CefString GetSuggestedFileName() override { return suggested_; }
  CefString GetContentDisposition() override { return CefString(); }
  CefString GetMimeType() override { return "application/octet-stream"; }

  void Finish(const std::wstring& path) {
    path_ = path;
    received_ = total_;
    complete_ = true;
  }
  void Progress(int64_t received, int64_t total) {
    received_ = received;
    total_ = total;
  }
  void Cancel() { canceled_ = true; }

 private:
  uint32_t id_;
  std::string url_;
  std::wstring suggested_;
  int64_t total_;
  int64_t received_ = 0;
  std::wstring path_;
  bool complete_ = false;
  bool canceled_ = false;
  IMPLEMENT_REFCOUNTING(DownloadItemImpl);
};

// Records the handler's answer instead of acting on it. The result is read right after
// OnBeforeDownload returns, so Continue has to be called within that call to take effect.
class BeforeDownloadCallbackImpl final : public CefBeforeDownloadCallback {
 public:
  void Continue(const CefString& downloadPath, bool showDialog) override {
    // The first answer stands; a repeated Continue cannot change the path or the dialog choice.
    if (result_.continued) return;
    result_.continued = true;
    result_.path = downloadPath.ToWString();
    result_.showDialog = showDialog;
  }
  ceftest::DownloadResult result_;

 private:
  IMPLEMENT_REFCOUNTING(BeforeDownloadCallbackImpl);
};

class DownloadItemCallbackImpl final : public CefDownloadItemCallback {
 public:
  void Cancel() override {}
  void Pause() override {}
  void Resume() override {}

 private:
  IMPLEMENT_REFCOUNTING(DownloadItemCallbackImpl);
};

// A drag that carries files only. GetFileName gives the first of them, and GetFileNames adds to
// the caller's list rather than replacing it.
class DragDataImpl final : public CefDragData {
 public:
  explicit DragDataImpl(std::vector<std::wstring> files) : files_(std::move(files)) {}
  bool IsReadOnly() override { return true; }
  bool IsLink() override { return false; }
  bool IsFragment() override { return false; }
  bool IsFile() override { return !files_.empty(); }
  CefString GetLinkURL() override { return CefString(); }
  CefString GetFragmentText() override { return CefString(); }
  CefString GetFileName() override { return files_.empty() ? CefString() : CefString(files_[0]); }
  bool GetFileNames(std::vector<CefString>& names) override {
    for (auto& f : files_) names.push_back(f);
    return !files_.empty();
  }

 private:
  std::vector<std::wstring> files_;
  IMPLEMENT_REFCOUNTING(DragDataImpl);
};

// Simulated and engine downloads draw from this one counter, so their ids do not collide; it is
// atomic so that callers on different threads get different numbers.
uint32_t NextDownloadId() {
  static std::atomic<uint32_t> next{1};
  return next++;
}

}  // namespace

ceftest::PopupResult OpenPopupNow(CefRefPtr<BrowserImpl> browser, const std::string& url,
                                  cef_window_open_disposition_t disposition, bool navigate) {
  ceftest::PopupResult result;
  // A closed browser opens nothing: the result has neither a popup nor the cancelled mark.
  if (browser->IsClosed()) return result;
  CefRefPtr<CefClient> client = browser->GetClient();
  auto lifeSpan = client ? client->GetLifeSpanHandler() : nullptr;
  std::string target = NormalizeUrl(url);
  CefWindowInfo info;
  info.SetAsPopup(nullptr, CefString());
  CefBrowserSettings settings;
  CefRefPtr<CefDictionaryValue> extraInfo;
  CefPopupFeatures features;
  bool noJavascriptAccess = false;
  // A true return from the handler forbids the popup. Otherwise info, client and extraInfo, which
  // the handler receives by reference and may replace, are used below as it left them.
  if (lifeSpan && lifeSpan->OnBeforePopup(browser, browser->GetMainFrame(), target, CefString(), disposition, true,
                                          features, info, client, settings, extraInfo, &noJavascriptAccess)) {
    result.cancelled = true;
    return result;
  }
  // Without navigate the popup starts with an empty address, although the handler was shown the
  // real target.
  result.popup =
      CreateBrowserNow(info, client, navigate ? target : std::string(), true, browser->GetWindowHandle(), extraInfo);
  return result;
}

// Returns the menu as the handler left it, which may be empty, or the defaults unchanged when
// there is no handler.
std::vector<ceftest::MenuItem> ContextMenuNow(CefRefPtr<BrowserImpl> browser, int typeFlags,
                                              const std::vector<ceftest::MenuItem>& defaults) {
  CefRefPtr<CefClient> client = browser->GetClient();
  auto handler = client ? client->GetContextMenuHandler() : nullptr;
  CefRefPtr<MenuModelImpl> model = new MenuModelImpl(defaults);
  auto frame = browser->GetMainFrame();
  if (handler)
    handler->OnBeforeContextMenu(browser, frame, new ContextMenuParamsImpl(typeFlags, frame ? frame->GetURL() : ""),
                                 model);
  return model->Items();
}

bool ContextMenuCommandNow(CefRefPtr<BrowserImpl> browser, int typeFlags, int commandId) {
  CefRefPtr<CefClient> client = browser->GetClient();
  auto handler = client ? client->GetContextMenuHandler() : nullptr;
  if (!handler) return false;
  auto frame = browser->GetMainFrame();
  bool handled = handler->OnContextMenuCommand(
      browser, frame, new ContextMenuParamsImpl(typeFlags, frame ? frame->GetURL() : ""), commandId, EVENTFLAG_NONE);
  // The menu closes whether or not the command was handled, so the dismissal follows in both
  // cases, after the command.
  handler->OnContextMenuDismissed(browser, frame);
  return handled;
}

// UI thread: where a download goes. Continued with the dialog, the platform's
// save dialog decides (offered the continued path; none when cancelled, and
// an existing file is chosen only when its replacement was confirmed);
// without it, the continued path.
std::optional<std::wstring> SavePath(CefRefPtr<BrowserImpl> browser, const ceftest::DownloadResult& continued) {
  // No answer from the handler, or an empty path, means there is no place to save and the callers
  // cancel the download.
  if (!continued.continued || continued.path.empty()) return std::nullopt;
  if (!continued.showDialog) return continued.path;
  std::vector<wchar_t> file(32768, L'\0');
  // Copies at most 32767 characters into the zero-filled buffer of 32768, so a terminating null
  // remains even when the path is cut.
  std::copy_n(continued.path.c_str(), std::min(continued.path.size(), file.size() - 1), file.begin());
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = browser->GetWindowHandle();
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  // OFN_NOCHANGEDIR keeps browsing in the dialog from changing the process's current directory, on
  // which relative paths elsewhere depend.
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
  // The call returns false both when the user cancels and when the dialog fails; either way there
  // is no path.
  if (!GetSaveFileNameW(&ofn)) return std::nullopt;
  // Built from the pointer, so the text ends at the first null and the unused rest of the buffer
  // is left out.
  return std::wstring(file.data());
}

// Continued downloads complete at once: one update in progress, one complete.
// The simulated transfer writes the download's address as the file's content.
ceftest::DownloadResult DownloadNow(CefRefPtr<BrowserImpl> browser, const std::string& url,
                                    const std::wstring& suggestedName, int64_t totalBytes) {
  CefRefPtr<CefClient> client = browser->GetClient();
  auto handler = client ? client->GetDownloadHandler() : nullptr;
  // A missing handler or a refusal ends here with an empty result, before an id is used up or an
  // update is sent.
  if (!handler || !handler->CanDownload(browser, url, "GET")) return {};
  CefRefPtr<DownloadItemImpl> item = new DownloadItemImpl(NextDownloadId(), url, suggestedName, totalBytes);
  CefRefPtr<BeforeDownloadCallbackImpl> before = new BeforeDownloadCallbackImpl;
  handler->OnBeforeDownload(browser, item, suggestedName, before);
  // A copy, so nothing the handler does with the callback later reaches the result.
  ceftest::DownloadResult result = before->result_;
  CefRefPtr<DownloadItemCallbackImpl> callback = new DownloadItemCallbackImpl;
  const std::optional<std::wstring> path = SavePath(browser, result);
  std::ofstream out;
  if (path) out.open(winfs::ToFsPath(*path), std::ios::binary | std::ios::trunc);
  // Tested in order: no path, a failed write, then a failed close. The close comes before the last
  // check because buffered bytes may reach the disk only then, and a full disk would otherwise
  // pass as success.
  if (!path || !(out << url) || !(out.close(), out)) {
    item->Cancel();
    handler->OnDownloadUpdated(browser, item, callback);
    return result;
  }
  // The file is already written at this point. With a total of 1000 the handler first sees 0 of
  // 1000 in progress, then 1000 of 1000 complete; totalBytes is only reported and does not set the
  // file's size.
  handler->OnDownloadUpdated(browser, item, callback);
  item->Finish(*path);
  handler->OnDownloadUpdated(browser, item, callback);
  result.savedPath = *path;
  result.completed = true;
  return result;
}

// A download whose bytes are moved by the owner of this object, which only keeps the client
// informed. Begin comes first and gives the path, then any number of Updates, then Finish. The
// total starts at -1, so the percentage is unknown until an Update brings a real one.
EngineDownload::EngineDownload(CefRefPtr<BrowserImpl> browser, const std::string& url,
                               const std::wstring& suggestedName)
    : browser_(std::move(browser)), item_(new DownloadItemImpl(NextDownloadId(), url, suggestedName, -1)) {}

bool EngineDownload::Begin(std::wstring* path) {
  CefRefPtr<CefClient> client = browser_->GetClient();
  auto handler = client ? client->GetDownloadHandler() : nullptr;
  const std::string url = item_->GetURL().ToString();
  CefRefPtr<BeforeDownloadCallbackImpl> before = new BeforeDownloadCallbackImpl;
  // With no handler or a refusal the callback is never continued, so SavePath finds no path and
  // the download is cancelled below.
  if (handler && handler->CanDownload(browser_, url, "GET"))
    handler->OnBeforeDownload(browser_, item_, item_->GetSuggestedFileName(), before);
  const std::optional<std::wstring> chosen = SavePath(browser_, before->result_);
  if (!chosen) {
    // Marks the item canceled and tells the handler, so after a false return the caller has
    // nothing left to report; its path is untouched.
    Finish(false);
    return false;
  }
  // Kept in path_ as well, because Finish reports it as the item's full path.
  path_ = *path = *chosen;
  Tell();
  return true;
}

void EngineDownload::Update(int64_t received, int64_t total) {
  // The cast holds because the constructor stores a DownloadItemImpl in item_. Both numbers are
  // running totals that replace the earlier ones, not amounts to add.
  static_cast<DownloadItemImpl*>(item_.get())->Progress(received, total);
  Tell();
}

// Completion uses the path stored by Begin and sets the received count to the last known total.
// The state changes before Tell, so the handler's last update already shows the download as
// complete or canceled.
void EngineDownload::Finish(bool complete) {
  auto* item = static_cast<DownloadItemImpl*>(item_.get());
  if (complete)
    item->Finish(path_);
  else
    item->Cancel();
  Tell();
}

// Looks the handler up anew for each update instead of keeping it from Begin; when the browser has
// no client or no download handler, the update is dropped.
void EngineDownload::Tell() {
  CefRefPtr<CefClient> client = browser_->GetClient();
  auto handler = client ? client->GetDownloadHandler() : nullptr;
  if (handler) handler->OnDownloadUpdated(browser_, item_, new DownloadItemCallbackImpl);
}

// True means the handler cancels the drag; without a handler the answer is false and the drag goes
// on.
bool DragEnterNow(CefRefPtr<BrowserImpl> browser, const std::vector<std::wstring>& files, int mask) {
  CefRefPtr<CefClient> client = browser->GetClient();
  auto handler = client ? client->GetDragHandler() : nullptr;
  return handler &&
         handler->OnDragEnter(browser, new DragDataImpl(files), static_cast<cef_drag_operations_mask_t>(mask));
}

// Returns whether the request may go on. Only RV_CANCEL from the handler stops it; a closed
// browser, a missing handler or an exception lets it through with changed false.
bool ResourceRequestNow(CefRefPtr<BrowserImpl> browser, CefRefPtr<FrameImpl> frame, const std::string& url,
                        const std::string& method, RequestHeaders* headers, bool* changed) {
  *changed = false;
  CefRefPtr<CefClient> client = browser->GetClient();
  auto handler = client && !browser->IsClosed() ? client->GetRequestHandler() : nullptr;
  if (!handler) return true;
  try {
    CefRefPtr<CefRequest> request = MakeResourceRequest(url, method, *headers);
    bool disableDefaultHandling = false;
    auto resources =
        handler->GetResourceRequestHandler(browser, frame, request, false, false, CefString(), disableDefaultHandling);
    if (!resources) return true;
    // No callback is passed, so the handler has to decide through its return value, and anything
    // but RV_CANCEL counts as going on.
    if (resources->OnBeforeResourceLoad(browser, frame, request, nullptr) == RV_CANCEL) return false;
    *changed = ChangedHeaders(request, headers);
  } catch (...) {
    *changed = false;  // a request its handler failed on goes as the page made it
  }
  return true;
}

}  // namespace cefimpl
