// The preview operations that the push path calls; key mapping's are in
// PreviewBaseDlgKeyboard.cpp.
#include <string>

#include "PreviewBaseDlg.h"
#include "common/xlog/XLog.h"

namespace {

// Card types of a phone that another provider hosts, for device ids whose
// first digit names none.
constexpr int kProviderOneCardTypes[] = {31, 32, 52, 53, 54};

bool IsProviderOneCard(int cardType) {
  for (int type : kProviderOneCardTypes)
    if (type == cardType) return true;
  return false;
}

// The picture hides for these: the stream does not play.
bool StopsPicture(PlayState state) {
  return state == PlayState::kConnecting || (state >= PlayState::kConnectionLost && state <= PlayState::kAuthCancelled);
}

// A connection lost after the phone ended it for good offers no reconnect;
// logs why.
bool EndedForGood(const DEVICEINFO* record, int deviceId) {
  if (!record) return false;
  if (record->kickedOffline) {
    XLOG(LV_INFO, L"已经被踢下线了，不展示重连, id:{0}").Arg(deviceId);
    return true;
  }
  if (record->authFailed) {
    XLOG(LV_INFO, L"登录认证失败了，不展示重连, id:{0}").Arg(deviceId);
    return true;
  }
  if (record->authCancelled) {
    XLOG(LV_INFO, L"已经被取消授权了，不展示重连, id:{0}").Arg(deviceId);
    return true;
  }
  return false;
}

// The ends that close the phone for good: logged, and marked in the record
// (its edit).
void RecordEnd(DEVICEINFO& record, PlayState state) {
  switch (state) {
    case PlayState::kKickedOffline:
      record.kickedOffline = true;
      break;
    case PlayState::kAuthCancelled:
      record.authCancelled = true;
      break;
    case PlayState::kAuthFailed:
      record.authFailed = true;
      break;
    default:
      break;
  }
}

void LogEnd(PlayState state, int deviceId) {
  switch (state) {
    case PlayState::kKickedOffline:
      XLOG(LV_INFO, L"已经被踢下线了:{0}").Arg(deviceId);
      break;
    case PlayState::kAuthCancelled:
      XLOG(LV_INFO, L"已经被取消授权了:{0}").Arg(deviceId);
      break;
    case PlayState::kAuthFailed:
      XLOG(LV_INFO, L"登录认证失败:{0}").Arg(deviceId);
      break;
    default:
      break;
  }
}

}  // namespace

bool CPreviewBaseDlg::DrawsInto(HWND render) const { return m_renderWnd == render; }

void CPreviewBaseDlg::ApplyPlayState(int deviceId, HWND render, PlayState state, const CString& statusText) {
  if (state == PlayState::kPlaying) {
    ShowWindowAsync(render, SW_SHOWDEFAULT);
    SetPlaying(1);
    if (const std::string package = PackageName(); package.empty()) {
      XLOG(LV_INFO, L"load keboard,id:{0} at start playing, package name:{1}").Arg(deviceId).Arg(package);
      LoadKeyboard("com.android.launcher8");
    }
  } else if (StopsPicture(state)) {
    ShowWindowAsync(render, SW_HIDE);
    StopPlaying(true);
  }

  int statusCode = kStatusNone;
  switch (state) {
    case PlayState::kConnectionLost:
      if (EndedForGood(Device().get(), deviceId)) return;
      statusCode = kStatusOfferReconnect;
      break;
    case PlayState::kKickedOffline:
    case PlayState::kAuthCancelled:
    case PlayState::kAuthFailed:
      LogEnd(state, deviceId);
      statusCode = kStatusOfferClose;
      break;
    case PlayState::kFetching:
      statusCode = kStatusFetching;
      break;
    default:
      break;
  }
  UpdateDevice([state](DEVICEINFO& record) {
    RecordEnd(record, state);
    record.displayStatus = state;
  });
  SetStatusText(statusText, &statusCode);
}

void CPreviewBaseDlg::AskSoftwareDecode() {
  UpdateDevice([](DEVICEINFO& record) { record.softwareDecode = true; });
}

void CPreviewBaseDlg::NoteInput() {
  m_lastInputTick = GetTickCount64();
  if (!m_qualityDropped) return;
  m_qualityDropped = 0;
  if (HWND hwnd = GetSafeWindow()) PostMessageW(hwnd, WM_PREW_SET_QUALITY, 0, kQualityIdleReturn);
}

void CPreviewBaseDlg::PostPictureSize(uint16_t width, uint16_t height) {
  if (HWND hwnd = GetSafeWindow())
    PostMessageW(hwnd, WM_PREW_CONTROL, kPrewControlPictureSize,
                 static_cast<LPARAM>(static_cast<uint32_t>(width) | static_cast<uint32_t>(height) << 16));
}

void CPreviewBaseDlg::ShowMouseHint(const std::wstring& hint) {
  SetHintText(hint);
  // The label is the window's thread's: its layout sets the text. A send
  // from here would hold every phone's pushes while that thread is busy.
  if (HWND hwnd = GetSafeWindow()) PostMessageW(hwnd, WM_SIZE, SIZE_RESTORED, 0);
}

bool CPreviewBaseDlg::GetDevProvider(int* out) {
  std::shared_ptr<const DEVICEINFO> device = Device();
  if (!device) {
    XLOG(LV_ERR, L"get dev provider fail, the prev info ptr is null");
    return false;
  }
  std::string id = std::to_string(device->deviceId);
  if (id.empty()) {
    XLOG(LV_ERR, L"get dev provider fail, the prev info id is null");
    return false;
  }
  switch (id[0]) {
    case '3':
    case '4':
      *out = kProvider1;
      break;
    case '6':
      *out = kProvider3;
      break;
    case '7':
      *out = kProvider2;
      break;
    case '1':
    case '2':
    case '5':
      *out = kProvider0;
      break;
    default: {
      *out = IsProviderOneCard(device->cardType) ? kProvider1 : kProvider0;
    }
  }
  return true;
}

void CPreviewBaseDlg::SetHintText(std::wstring text) {
  std::lock_guard<CheckedMutex> guard(m_hintLock);
  m_hintText.swap(text);
}

std::wstring CPreviewBaseDlg::GetHintText() const {
  std::lock_guard<CheckedMutex> guard(m_hintLock);
  return m_hintText;
}
