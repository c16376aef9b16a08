// The product preview's commands: its button clicks and the codes its
// floating group posts. Keys and screenshots of a phone that leads a running
// sync group are also handed to the main window, which replays them.
#include <qv_core.h>

#include <cstring>
#include <string>
#include <thread>

#include "MainDlgServices.h"
#include "PreviewBaseDlgMessages.h"
#include "PreviewControls.h"
#include "PreviewTavroDlg.h"
#include "common/cef/ControlChannel.h"
#include "common/cef/NoticeWindows.h"
#include "common/commonfun/StrConvert.h"
#include "common/task/TaskThreadPool.h"
#include "common/ui/LiveWindow.h"
#include "common/xlog/XLog.h"

namespace {

// Longest device id text handed to the capture request; a 17-digit id keeps its first 15 digits.
constexpr size_t kDeviceIdTextMax = 15;

// Tells the user that full-screen mode does not support turning the phone.
constexpr wchar_t kRotateRefused[] = L"全屏模式，不支持该操作";
// Tells the user that the window cannot be made top-most while a macro is being recorded.
constexpr wchar_t kTopMostRefused[] = L"宏录制中，不支持置顶";

}  // namespace

// Commands call this last, so the keyboard ends on the render child and not on the button just
// pressed. With no live render window the focus stays where it is.
void CPreviewTavroDlg::FocusRender() {
  HWND render = RenderWnd();
  if (IsLiveWindow(render)) ::SetFocus(render);
}

void CPreviewTavroDlg::BroadcastToGroup(const std::shared_ptr<const DEVICEINFO>& device, const char* type,
                                        neb::CJsonObject data) {
  // Judged by the snapshot the caller took at its start, not by a fresh record. A null device, a
  // phone outside a group or a paused group sends nothing.
  if (device && device->inSyncGroup && device->syncRunning) NotifyMainWnd(device->deviceId, type, std::move(data));
}

void CPreviewTavroDlg::SendFunctionKey(int key, bool needsRender) {
  if (!IsPlaying()) return;
  std::shared_ptr<const DEVICEINFO> device = Device();
  HWND render = RenderWnd();
  // With a dead render child, volume up ends here. Back passes, skips the call to the phone below,
  // and still sends the group {"cmd": key}.
  if (needsRender && (!device || !IsLiveWindow(render))) return;
  if (IsLiveWindow(render)) qv_core_send_function_key_by_hwnd(render, key);
  neb::CJsonObject data;
  data.Add("cmd", key);
  BroadcastToGroup(device, "syn_ctl_key", data);
  FocusRender();
}

void CPreviewTavroDlg::OnCloseButton() {
  // An open key-mapping editor is closed first; the window on the next press.
  if (CloseKeyboardSet() == 0) ClosePrewWnd(kCloseAsUser);
}

void CPreviewTavroDlg::OnBackButton() { SendFunctionKey(kKeyBack, false); }
void CPreviewTavroDlg::OnHomeButton() { SendFunctionKey(kKeyHome, false); }
void CPreviewTavroDlg::OnSelectButton() { SendFunctionKey(kKeyAppSelect, false); }
void CPreviewTavroDlg::OnVolumeUpButton() { SendFunctionKey(kKeyVolumeUp, true); }
void CPreviewTavroDlg::OnVolumeDownButton() { SendFunctionKey(kKeyVolumeDown, true); }
void CPreviewTavroDlg::OnFloatingBallButton() { SendFunctionKey(kKeyFloatingBall, true); }

void CPreviewTavroDlg::OnMaxButton() { ToggleMaximise(); }

void CPreviewTavroDlg::OnMinButton() {
  // The key-mapping window is only hidden here, not closed.
  if (IsLiveWindow(m_keyboardSetDlg.m_hWnd)) m_keyboardSetDlg.ShowWindow(SW_HIDE);
  ShowWindow(SW_MINIMIZE);
  FocusRender();
  RequestRelayoutRepaint();
}

void CPreviewTavroDlg::OnReconnectButton() {
  // The one button has two meanings, chosen by the status. In the closing case it goes through
  // OnCloseButton, so an open key-mapping editor still takes the first press.
  if (m_statusCode == kStatusOfferClose)
    OnCloseButton();
  else
    Reconnect();
}

void CPreviewTavroDlg::OnCaptureButton() {
  std::shared_ptr<const DEVICEINFO> device = Device();
  if (!IsPlaying() || !device) return;
  std::string idText = std::to_string(device->deviceId);
  // Cut before c_str() is taken below, since changing the string afterwards could invalidate the
  // pointer. idText must stay alive and unchanged until the request has been made.
  if (idText.size() > kDeviceIdTextMax) idText.resize(kDeviceIdTextMax);
  CoreDeviceAddr addr = PhoneControlBlock(device->ip, device->port);
  addr.deviceId = idText.c_str();
  // The name rides to the callback, which takes the buffer back.
  char* name = nullptr;
  // An unnamed phone leaves the context null, and the delete[] after a refused request then does
  // nothing.
  if (!device->deviceName.empty()) {
    std::string ansi = Utf8ToAnsi(device->deviceName);
    // The limit is applied after the conversion because it counts bytes of the ANSI text, which
    // may differ in length from the UTF-8 name.
    if (ansi.size() > kCaptureNameMax) ansi.resize(kCaptureNameMax);
    // The extra byte and the zero fill keep the name terminated even when it uses all
    // kCaptureNameMax bytes.
    name = new char[kCaptureNameMax + 1]();
    std::memcpy(name, ansi.data(), ansi.size());
  }
  addr.context = name;
  // A refused request never reaches the callback.
  if (qv_core_send_screencap_msg(&addr, CPreviewBaseDlg::CaptureCallback) < 0) delete[] name;
  // The group is told even when this phone's own request was refused.
  BroadcastToGroup(device, "syn_ctl_capture", neb::CJsonObject("{}"));
  FocusRender();
}

void CPreviewTavroDlg::OnRotateButton() {
  if (!IsPlaying()) return;
  if (IsMaximised()) {
    ShowNoticeAsync(kRotateRefused, NoticeOwner());
    return;
  }
  std::shared_ptr<const DEVICEINFO> device = Device();
  HWND render = RenderWnd();
  if (device && IsLiveWindow(render)) {
    // Anything other than kPortrait turns back to kPortrait. The record changes only when the call
    // returns 0 or more, so after a refusal the next press asks for the same orientation again.
    const Orientation wanted = device->landscape == kPortrait ? kLandscape : kPortrait;
    // The window turns when the phone reports its new orientation.
    if (qv_core_set_forcerotation(render, wanted) >= 0)
      UpdateDevice([wanted](DEVICEINFO& record) { record.landscape = wanted; });
  }
  FocusRender();
}

void CPreviewTavroDlg::OnTopMostButton() {
  std::shared_ptr<const DEVICEINFO> device = Device();
  // Only a known device that is recording refuses; without a device the command goes on and logs
  // id 0.
  if (device && device->isMacroRecord) {
    ShowNoticeAsync(kTopMostRefused, NoticeOwner());
    return;
  }
  BOOL moved = FALSE;
  // The window's own style decides, not a stored flag, because the button group also takes
  // top-most off its owner and gives it back.
  if (GetExStyle() & WS_EX_TOPMOST) {
    SetButtonPictures(&m_topMostButton, L"top.png", L"top.png", L"");
    SetTopMost(0);
    moved = ::SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  } else {
    SetButtonPictures(&m_topMostButton, L"top_hot.png", L"top_hot.png", L"");
    SetTopMost(1);
    moved = ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  }
  XLOG(LV_INFO, L"set window top, id:{0}, top:{1}, ret:{2}")
      .Arg(device ? device->deviceId : 0)
      .Arg(TopMost())
      .Arg(static_cast<int>(moved));
  FocusRender();
}

void CPreviewTavroDlg::OnSyncButton() {
  if (!IsPlaying()) return;
  std::shared_ptr<const DEVICEINFO> device = Device();
  if (!device) return;
  bool running = false;
  // The flag is flipped on the current record inside the update, and the new value is carried out
  // in running. The snapshot in device keeps the old value and serves only for the id.
  UpdateDevice([&running](DEVICEINFO& record) { running = record.syncRunning = !record.syncRunning; });
  NotifyMainWnd(device->deviceId, running ? "continue_syn" : "suspend_syn", neb::CJsonObject("{}"));
  // The picture shows what the next press will do: once the sync runs again, the button offers to
  // suspend it.
  if (running)
    SetButtonPictures(&m_syncButton, L"suspend_syn.png", L"suspend_syn.png", L"");
  else
    SetButtonPictures(&m_syncButton, L"continue_syn.png", L"continue_syn.png", L"");
  FocusRender();
}

void CPreviewTavroDlg::OnQualityButton() {
  if (!IsPlaying()) return;
  ShowQualityPicker();
  FocusRender();
}

void CPreviewTavroDlg::OnGroupButton() {
  if (!IsPlaying()) return;
  RECT window{}, button{};
  GetWindowRect(&window);
  // Without a button window the rectangle stays zero and the group is anchored at the top of the
  // screen, y = 0.
  if (m_groupButton.m_hWnd) m_groupButton.GetWindowRect(&button);
  // Must come before both branches: ShowGroup reads the anchor and owner stored here, and a newly
  // made popup reads the show request in its OnInitDialog.
  m_groupBtDlg.RequestShow({static_cast<int>(window.right), static_cast<int>(button.top), NoticeOwner()});
  if (IsLiveWindow(m_groupBtDlg.PopupWindow())) {
    // The pool task holds the window: the group is one of its members.
    std::shared_ptr<CPreviewBaseDlg> self = weak_from_this().lock();
    // ShowGroup waits in SendMessage until the popup's thread has laid out and shown the group.
    // Run as a pool task, that wait does not hold up the preview's thread.
    if (self) PostAsyncTask([self] { static_cast<CPreviewTavroDlg*>(self.get())->m_groupBtDlg.ShowGroup(1); });
  } else {
    m_groupBtDlg.StartModal();
  }
  FocusRender();
}

void CPreviewTavroDlg::OnArrangeButton() {
  if (!IsPlaying()) return;
  {
    MainDlgRef main;
    // Without a published main window nothing is posted to the web page.
    if (!main.PublishedWindow()) return;
  }
  neb::CJsonObject message;
  message.Add("type", "pc-arrange-cloundphone");
  message.Add("data", neb::CJsonObject("{}"));
  PostToWeb(true, false, message.ToString());
}

void CPreviewTavroDlg::OnPrevButton() { OpenPrevDevice(); }
void CPreviewTavroDlg::OnNextButton() { OpenNextDevice(); }

// The codes arrive by PostMessage from the popup's OnGroupCommand. They run the same handlers as
// the preview's own buttons, so the checks inside a handler, such as IsPlaying, hold for both ways
// in.
LRESULT CPreviewTavroDlg::OnHotkeyCmd(WPARAM code, LPARAM) {
  switch (code) {
    case kGroupVolumeUp:
      OnVolumeUpButton();
      break;
    case kGroupVolumeDown:
      OnVolumeDownButton();
      break;
    case kGroupRotate:
      OnRotateButton();
      break;
    case kGroupScreenshot:
      OnCaptureButton();
      break;
    case kGroupPreviousPhone:
      OnPrevButton();
      break;
    case kGroupNextPhone:
      OnNextButton();
      break;
    case kGroupArrange:
      OnArrangeButton();
      break;
    case kGroupFloatingBall:
      OnFloatingBallButton();
      break;
    case kGroupInstall:
    case kGroupShake:
    case kGroupKeyMapping:  // nothing here
    default:
      break;
  }
  return 1;
}
