// The page's upload window: files chosen in the dialog or dropped on the
// page, one uploader per accepted file kept in the client by its uuid, the
// page's start, close and delete of those uploaders, and the file-URL check.
#include "common/cef/UploadRequests.h"

#include <shobjidl.h>
#include <windows.h>

#include <exception>
#include <map>
#include <utility>

#include "common/cef/BridgeHost.h"
#include "common/commonfun/FileUtil.h"
#include "common/commonfun/StrConvert.h"
#include "common/http_unity/HttpUnity.h"
#include "common/json/CJsonObject.h"
#include "common/path_mgr/PathMgr.h"
#include "common/sql/Sql.h"
#include "common/task/ThreadStarter.h"
#include "common/task/TaskThreadPool.h"
#include "common/xlog/XLog.h"
#include "upload/uploadFiles.h"

namespace {

// The files chosen in the shell's open dialog, in the dialog's order; empty
// when cancelled.
std::vector<std::wstring> ChooseUploadFiles() {
  // CoInitialize also succeeds with S_FALSE on a thread that already has COM, and that call must
  // be balanced too. It fails when the thread already uses another threading model; COM is still
  // usable then, so the dialog is tried whatever the result and only the closing CoUninitialize
  // depends on it.
  const HRESULT init = CoInitialize(nullptr);
  std::vector<std::wstring> chosen;
  IFileOpenDialog* dialog = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog))) &&
      dialog) {
    const COMDLG_FILTERSPEC filter[] = {{L"ALL Files(*.*)", L"*.*"}};
    FILEOPENDIALOGOPTIONS options = 0;
    IShellItemArray* items = nullptr;
    // One chain of steps: the first that fails ends it, and chosen stays empty. Show returns a
    // failure code when the user cancels, so cancelling takes the same way out as an error. The
    // new options are or-ed into those read by GetOptions, which keeps the dialog's defaults.
    if (SUCCEEDED(dialog->SetTitle(L"添加上传文件")) && SUCCEEDED(dialog->SetFileTypes(1, filter)) &&
        SUCCEEDED(dialog->GetOptions(&options)) &&
        SUCCEEDED(dialog->SetOptions(options | FOS_ALLOWMULTISELECT | FOS_FILEMUSTEXIST)) &&
        SUCCEEDED(dialog->Show(nullptr)) && SUCCEEDED(dialog->GetResults(&items)) && items) {
      DWORD count = 0;
      if (FAILED(items->GetCount(&count))) count = 0;
      for (DWORD i = 0; i < count; ++i) {
        IShellItem* item = nullptr;
        if (FAILED(items->GetItemAt(i, &item)) || !item) continue;
        LPWSTR path = nullptr;
        // An item without a file system path fails here and is left out of the result. The
        // returned string belongs to the caller, so it is copied into chosen first and then given
        // back with CoTaskMemFree.
        if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path) {
          chosen.emplace_back(path);
          CoTaskMemFree(path);
        }
        item->Release();
      }
      items->Release();
    }
    dialog->Release();
  }
  // Balances only a CoInitialize that succeeded, and comes after the items and the dialog are
  // released, since COM interfaces must not outlive it.
  if (SUCCEEDED(init)) CoUninitialize();
  return chosen;
}

// The result of Get is not passed on: a key that leaves value untouched reads as an empty string,
// which the callers below treat as not signed in.
std::string StoredSetting(const char* key) {
  std::string value;
  Sql::Instance()->Get(key, &value);
  return value;
}

}  // namespace

// Blocks the calling thread until the dialog closes, then joins the same path as dropped files.
// The three arguments are not used.
void CefWebClient::OpenUploadDialog(const std::string& /*uid*/, const std::string& /*token*/,
                                    const std::string& /*type*/) {
  // The upload takes the signed-in user from the settings.
  std::vector<std::string> paths;
  for (const std::wstring& path : ChooseUploadFiles()) paths.push_back(WideToUtf8(path));
  if (paths.empty()) {
    XLOG(LV_ERR, L"has not choose file");
    return;
  }
  UploadDroppedFiles(std::move(paths));
}

// Common end of the dialog and the drop. The sign-in is checked before any file is looked at, the
// page is told of the accepted files in one "upload-state" event, and only then does each file get
// a pool task that makes its uploader.
void CefWebClient::UploadDroppedFiles(std::vector<std::string> paths) {
  if (paths.empty()) {
    XLOG(LV_ERR, L"drap files is null");
    return;
  }
  const std::string uid = StoredSetting("login-useruid");
  if (uid.empty()) {
    XLOG(LV_ERR, L"upload drap files fail, uid is null");
    return;
  }
  const std::string token = StoredSetting("login-usertoken");
  if (token.empty()) {
    XLOG(LV_ERR, L"upload drap files fail, token is null");
    return;
  }
  // Starts as a JSON array, so when every path is refused the page still gets an event, with an
  // empty list.
  neb::CJsonObject files("[]");
  std::map<std::string, std::string> accepted;  // uuid -> path
  for (const std::string& path : paths) {
    if (IsUploadingPath(path)) {
      XLOG(LV_ERR, L"the file:{0}, has uploading").Arg(path);
      continue;
    }
    const int64_t size = QueryFileSizeA(path, true);
    // Zero is refused along with negative sizes: a file of 0 bytes is skipped, one of 1 byte is
    // accepted.
    if (size <= 0) {
      XLOG(LV_ERR, L"the file:{0}, size {1} low than 0").Arg(path).Arg(static_cast<long long>(size));
      continue;
    }
    // This uuid ties everything together: the page gets it with the file's name and size, the
    // client keeps the uploader under it, and the page's later start and delete requests name it.
    const std::string uuid = CreateGuidString();
    neb::CJsonObject file;
    file.Add("fileName", PathMgr::Instance()->GetFileNameA(path));
    file.Add("fileSize", static_cast<long long>(size));
    file.Add("uuid", uuid);
    files.Add(file);
    accepted[uuid] = path;
  }
  neb::CJsonObject event, data;
  data.Add("state", "choose");
  data.Add("files", files);
  event.Add("type", "upload-state");
  event.Add("data", data);
  const std::string text = event.ToString();
  IBridgeHost* host = GetBridgeHost();
  // Without a main window the event is dropped, but the uploaders below are still made.
  if (host->MainWindow()) host->PostToWeb(true, true, text);
  XLOG(LV_INFO, L"choose to upload file info:{0}").Arg(text);
  // Posted after the event, so the uuids are on their way to the page before an uploader exists.
  // The map is sorted by uuid, so tasks start in that order, while the page's list keeps the order
  // of paths. The job's reference keeps this client alive until its task has run.
  for (const auto& [uuid, path] : accepted)
    PostAsyncTask(StartFileUploadTask, FileUploadJob{this, path, uuid, uid, token});
}

// The uploader is registered under its uuid before it gets its parameters, so FindUpload can
// already return it while it is being prepared. The local shared_ptr keeps it alive here even if a
// close or delete takes it out of the map meanwhile.
void StartFileUploadTask(FileUploadJob job) {
  auto uploader = std::make_shared<uploadFiles>();
  // The replaced uploader goes here, outside the lock.
  job.client->KeepUpload(job.uuid, uploader).reset();
  uploader->SetUploadParam(job.uid, job.token, {job.path}, false, false);
  Sleep(1);  // a prescribed pause before preparing; it waits for nothing
  uploader->PrepareUpload(job.uuid);
}

// An empty argument ends the request without an answer to the page. The check itself runs in the
// pool, so the caller does not wait for the network.
void CefWebClient::CheckFileUrlExist(const std::string& url, const std::string& requestId) {
  if (url.empty() || requestId.empty()) return;
  PostAsyncTask(CheckFileUrlTask, url, requestId);
}

void CheckFileUrlTask(std::string url, std::string requestId) {
  // Only the log lines use the redacted address; the check needs the real one.
  const std::string logUrl = RedactSecrets(url);
  XLOG(LV_INFO, L"start check url:{0},rid:{1}").Arg(logUrl).Arg(requestId);
  // Stays false when the check throws, so the page gets its answer in that case too.
  bool isexist = false;
  try {
    isexist = HttpUnity::CheckUrlExist(url);
  } catch (...) {
    LogCaught({LV_ERR, L"start check url:{0},except:{1}", L"start check url:{0},except"}, logUrl);
  }
  XLOG(LV_INFO, L"end check url:{0},rid:{1},isexist:{2}")
      .Arg(logUrl)
      .Arg(requestId)
      .Arg(static_cast<long long>(isexist));
  neb::CJsonObject answer, data;
  data.Add("isexist", isexist);
  // Sent back unchanged, so the page can match the answer to its request when several checks run
  // at once.
  data.Add("requestId", requestId);
  answer.Add("type", "response-fileurl-isexist");
  answer.Add("data", data);
  IBridgeHost* host = GetBridgeHost();
  if (host->MainWindow()) host->PostToWeb(true, true, answer.ToString());
}

void RunStartUploadTask(CefRefPtr<CefWebClient> client, std::string uuid) {
  if (!client) return;
  // The shared_ptr holds the uploader for the whole of BeginUpload, even if another task drops it
  // from the map. An unknown uuid does nothing.
  if (std::shared_ptr<uploadFiles> uploader = client->FindUpload(uuid)) uploader->BeginUpload();
}

void RunCloseUploadTask(CefRefPtr<CefWebClient> client) {
  if (!client) return;
  // Each is closed while the page's map still holds it, then the map lets
  // them go; they are released here, outside its lock.
  const std::map<std::string, std::shared_ptr<uploadFiles>> uploads = client->Uploads();
  for (const auto& [uuid, uploader] : uploads)
    if (uploader) uploader->CloseUpload();
  for (const auto& [uuid, uploader] : uploads) client->ForgetUpload(uuid, uploader);
}

void RunDeleteUploadItemTask(CefRefPtr<CefWebClient> client, std::string uuid) {
  if (!client) return;
  // An unknown uuid ends the task. Otherwise this reference keeps the uploader alive through the
  // delete and past its removal from the map.
  std::shared_ptr<uploadFiles> uploader = client->FindUpload(uuid);
  if (!uploader) return;
  uploader->DeleteUploadItem(uuid);
  // The uploader itself goes with the copy above, outside the lock.
  client->ForgetUpload(uuid, uploader);
}

// Starts the one uploader EnsureGlobalUploader provides, which is apart from those kept by uuid in
// a client.
void BeginProcessUpload() { EnsureGlobalUploader()->BeginUpload(); }
