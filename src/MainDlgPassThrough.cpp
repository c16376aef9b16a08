// The camera and microphone pass-through: a phone's request starts or stops
// the PC's device for it, and every captured frame and buffer goes to that
// phone through the core library. One camera stream and one microphone stream
// for the whole client; a start takes the device over from the phone it
// served before.
#include "MainDlgPassThrough.h"

#include <qv_core.h>

#include <atomic>
#include <exception>
#include <functional>
#include <thread>

#include "CameraSelectDlg.h"
#include "MainDlg.h"
#include "NoticeNomalDlg.h"
#include "PreviewTavroDlg.h"
#include "common/camera/MediaSampleLog.h"
#include "common/commonfun/StrConvert.h"
#include "common/json/CJsonObject.h"
#include "common/sql/Sql.h"
#include "common/task/ThreadStarter.h"
#include "common/xlog/XLog.h"

namespace {

constexpr int kCameraReserved = 1000000;

// A "提示" box on the calling thread; true when the user confirmed a box
// that asks for it.
bool ShowBox(HWND owner, const std::wstring& text, bool askConfirm) {
  bool confirmed = false;
  CNoticeNomalDlg box;
  std::function<void()> onOk;
  if (askConfirm) onOk = [&confirmed] { confirmed = true; };
  box.SetInfo(owner, POINT{0, 0}, L"提示", text, onOk);
  box.DoModal();
  return confirmed;
}

// The first step of every start: false when the setting refuses it (with the
// notice once per preview window, every time for a phone without one).
bool PermissionGranted(CMainDlg* dlg, bool camera, int deviceId, HWND owner) {
  Sql* sql = Sql::Instance();
  if (camera ? sql->CanOpenCamera() : sql->CanOpenMicrophone()) return true;
  std::shared_ptr<CPreviewTavroDlg> preview;
  if (dlg->VisitPrewWnd(&deviceId, preview)) {
    // Requests may come together: one of them takes the notice.
    if (!(camera ? preview->TakeCameraNotice() : preview->TakeMicrophoneNotice())) return false;
  }
  ShowBox(owner, camera ? L"检测到摄像头权限未开启，可在常用设置-云手机权限中开启"
                        : L"检测到麦克风权限未开启，可在常用设置-云手机权限中开启",
          false);
  return false;
}

int IndexOfName(const std::vector<std::wstring>& names, const std::wstring& name) {
  if (name.empty()) return -1;
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<int>(i);
  return -1;
}

// Shows the chooser on the calling thread and keeps what the user chose as
// the start's device; a chooser ended otherwise, or one that ends while the
// main window goes, leaves it as it was.
void ChooseDevice(CMainDlg* dlg, PassThroughStarts& starts, bool camera, HWND owner,
                  const std::vector<std::wstring>& names, int preselect) {
  CCameraSelectDlg chooser;
  chooser.SetDeviceList(owner, names, camera, preselect);
  chooser.DoModal();
  if (chooser.Choice() && dlg->PublishedWindow()) starts.SetSelectedDeviceName(camera, *chooser.Choice());
}

// Where a started graph's samples and its end go.
LocalMediaSink SinkOf(CMainDlg* dlg) { return {&OnLocalMediaData, dlg->PublishedWindow(), WM_MEDIA_GRAPH_EVENT}; }

// The line of a stop that found another phone's stream.
void LogSkippedStop(const wchar_t* what, const CCameraDS::StopOutcome& outcome, int deviceId) {
  if (outcome.result != CCameraDS::StopResult::kOtherPhone) return;
  XLOG(LV_INFO, std::wstring(what) + L" skipped, id:{0} is not the stream's phone {1}")
      .Arg(deviceId)
      .Arg(outcome.streamDeviceId);
}

// The line of a stop that came before the start of the stream.
void LogStopBeforeStart(const wchar_t* what, int deviceId) {
  XLOG(LV_INFO, std::wstring(what) + L" skipped, id:{0} asked before the stream's start").Arg(deviceId);
}

// The line of a start that a later request overtook.
void LogOvertakenStart(bool camera, int deviceId) {
  XLOG(LV_INFO, camera ? L"start camera skipped, id:{0} was overtaken by a later request"
                       : L"start microphone skipped, id:{0} was overtaken by a later request")
      .Arg(deviceId);
}

// A start's first steps: its ticket, a look whether a later request overtook
// it while it waited for the start before it (then no box and no chooser),
// and the permission step.
bool StartWanted(CMainDlg* dlg, PassThroughStarts& order, bool camera, uint64_t& ticket, const DeviceTarget& target,
                 HWND owner) {
  if (!ticket) ticket = order.TakeTicket(camera);
  if (order.Overtaken(camera, ticket, target)) {
    LogOvertakenStart(camera, target.deviceId);
    return false;
  }
  return PermissionGranted(dlg, camera, target.deviceId, owner);
}

// A step of a start on the device, in its turn; false, and the start ends,
// when a later request overtook it (a stop may come while the chooser or a
// box is up).
bool StartStep(PassThroughStarts& order, bool camera, uint64_t ticket, const DeviceTarget& target,
               const std::function<void()>& step) {
  if (order.ActForStart(camera, ticket, target, step)) return true;
  LogOvertakenStart(camera, target.deviceId);
  return false;
}

// Steps of a microphone start after the permission step; logFormat, when
// given, logs the format once the device is chosen.
void RunMicrophoneStart(CMainDlg* dlg, PassThroughStarts& order, uint64_t ticket, HWND owner,
                        const DeviceTarget& target, int sampleRate, int channels, int bitsPerSample, int deviceType,
                        const std::function<void()>& logFormat) {
  order.SetSelectedDeviceName(false, L"");
  CCameraDS* ds = CCameraDS::GetInstance();
  if (!StartStep(order, false, ticket, target, [ds] { ds->StopAndRelease(kLocalMediaAudio); })) return;
  std::vector<std::wstring> names;
  ds->GetMicrophoneDevices(names);
  if (names.empty()) {
    XLOG(LV_ERR, L"get microphone fail, open microphone fail!");
    ShowBox(owner, L"没有检测到麦克风", false);
    return;
  }
  std::wstring name = names[0];
  if (names.size() >= 2) {
    ChooseDevice(dlg, order, false, owner, names, 0);
    name = order.SelectedDeviceName(false);
    if (name.empty()) {
      XLOG(LV_ERR, L"has not select microphone");
      return;
    }
  }
  if (logFormat) logFormat();
  CCameraDS::StartResult result{};
  if (!StartStep(order, false, ticket, target, [&] {
        result = ds->StartMicrophone(name, target, sampleRate, channels, bitsPerSample, deviceType, SinkOf(dlg));
      }))
    return;
  switch (result) {
    case CCameraDS::StartResult::kRunning:
      XLOG(LV_INFO, L"start microphone succ :{0}").Arg(name);
      break;
    case CCameraDS::StartResult::kNotRunning:
      XLOG(LV_ERR, L"start microphone fail :{0}").Arg(name);
      break;
    case CCameraDS::StartResult::kNotOpened:
      XLOG(LV_ERR, L"open microphone fail :{0}").Arg(name);
      ShowBox(owner, L"麦克风打开失败，请更换麦克风", false);
      break;
  }
}

// The stop shared by the microphone's stops, in its turn (ticket); `stopped`
// tells the phone. False when a start that came after it has acted.
bool StopMicrophoneOf(PassThroughStarts& order, uint64_t ticket, const DeviceTarget& phone,
                      const std::function<void()>& stopped) {
  CCameraDS::StopOutcome outcome;
  if (!order.ActForStop(false, ticket, [&] { outcome = CCameraDS::GetInstance()->StopMicrophone(phone, stopped); }))
    return false;
  LogSkippedStop(L"stop microphone", outcome, phone.deviceId);
  return true;
}

// A phone's microphone stop ("stop audio" or its JSON request).
void StopPhoneMicrophone(PassThroughStarts& order, uint64_t ticket, const DeviceTarget& t) {
  if (!ticket) ticket = order.TakeStopTicket(false, t);
  const bool acted = StopMicrophoneOf(order, ticket, t, [&t] {
    XLOG(LV_INFO, L"stop microphone succ:{0}").Arg(t.deviceId);
    qv_core_stopRecord(t.ip.c_str(), t.port);
  });
  if (!acted) LogStopBeforeStart(L"stop microphone", t.deviceId);
}

// The camera start's launcher: a thread of its own.
void StartCameraThread(StartCameraArgs args) {
  args.ticket = args.dlg->TakePassThroughTicket(true);
  StartDetachedThread(L"start camera", [args] {
    if (MainDlgRef held; held.get() == args.dlg) args.dlg->StartCamera(args);
  });
}

}  // namespace

DeviceTarget TargetOf(int deviceId, const DEVICEINFO* record) {
  DeviceTarget target;
  target.deviceId = deviceId;
  if (record) {
    target.ucid = record->ucid;
    target.ip = record->ip;
    target.port = record->port;
    target.authParams = record->authParams;
  }
  return target;
}

// ---- requests of the phone ----

void CMainDlg::OnMediaPushJson(HWND previewWindow, DeviceTarget target, std::string json) {
  neb::CJsonObject request;
  if (!request.Parse(json)) {
    XLOG(LV_ERR, L"push msgex:{0} ,json err").Arg(json);
    return;
  }
  if (!request.KeyExist("typestr")) return;
  const std::string type = request.GetString("typestr");
  if (type == "camera") {
    XLOG(LV_INFO, L"push msgex:{0}:{1}").Arg(target.deviceId).Arg(json);
    const int width = request.GetInt("width", 0);
    const int height = request.GetInt("height", 0);
    if (request.GetBool("start", false)) {
      StartCameraThread({this, previewWindow, target, width, height, request.GetInt("facing", 0)});
    } else {
      AsyncStopCamera({this, target, width, height});
    }
  } else if (type == "microphone") {
    XLOG(LV_INFO, L"push msgex:{0}:{1}").Arg(target.deviceId).Arg(json);
    if (request.GetBool("start", false)) {
      AsyncStartMicrophone({this, previewWindow, target, request.GetInt("channels", 0),
                            request.GetInt("sample_rate", 0), request.GetInt("bits_per_sample", 0),
                            request.GetInt("devtype", 0)});
    } else {
      AsyncStopMicrophone({this, target});
    }
  }
}

uint64_t CMainDlg::TakePassThroughTicket(bool camera) { return m_passThrough.TakeTicket(camera); }

uint64_t CMainDlg::TakePassThroughStopTicket(bool camera, const DeviceTarget& phone) {
  return m_passThrough.TakeStopTicket(camera, phone);
}

// ---- camera ----

void CMainDlg::StartCamera(StartCameraArgs args) {
  const auto starting = m_passThrough.HoldStart(true);
  if (!StartWanted(this, m_passThrough, true, args.ticket, args.target, args.previewWindow)) return;
  m_passThrough.SetSelectedDeviceName(true, std::wstring());
  CCameraDS* ds = CCameraDS::GetInstance();
  auto step = [&](const std::function<void()>& act) {
    return StartStep(m_passThrough, true, args.ticket, args.target, act);
  };
  for (;;) {
    if (!step([ds] { ds->StopAndRelease(kLocalMediaVideo); })) return;
    std::vector<std::wstring> names;
    ds->GetCameraDevices(names);
    if (names.empty()) {
      XLOG(LV_INFO, L"open camera name fail, has not camera device!");
      ShowBox(args.previewWindow, L"没有检测到摄像头", false);
      return;
    }
    if (names.size() == 1) {
      m_passThrough.SetSelectedDeviceName(true, names[0]);
    } else {
      int preselect = IndexOfName(names, m_passThrough.SelectedDeviceName(true));
      if (preselect < 0) {
        std::string last;
        Sql::Instance()->Get("last_select_camera", &last);
        if (!last.empty()) preselect = IndexOfName(names, MultiByteToWide(last.c_str(), -1, CP_UTF8));
      }
      ChooseDevice(this, m_passThrough, true, args.previewWindow, names, preselect < 0 ? 0 : preselect);
    }
    const std::wstring name = m_passThrough.SelectedDeviceName(true);
    if (name.empty()) {
      XLOG(LV_INFO, L"open camera name fail, has not select camera name!");
      return;
    }
    Sql::Instance()->Set("last_select_camera", WideToMultiByte(name.c_str(), -1, CP_UTF8).c_str());
    CCameraDS::StartResult result{};
    if (!step([&] { result = ds->StartCamera(name, args.target, args.facing, args.width, args.height, SinkOf(this)); }))
      return;
    switch (result) {
      case CCameraDS::StartResult::kRunning:
        XLOG(LV_INFO, L"start camera succ, name:{0}").Arg(name);
        return;
      case CCameraDS::StartResult::kNotRunning:
        XLOG(LV_INFO, L"start camera fail, name:{0}").Arg(name);
        return;
      case CCameraDS::StartResult::kNotOpened:
        break;
    }
    XLOG(LV_INFO, L"open camera fail, name:{0}").Arg(name);
    std::wstring error = ds->TakeCameraError();
    if (error.empty()) error = L"摄像头打开失败，请更换摄像头";
    if (!ShowBox(args.previewWindow, error, true)) return;
  }
}

void CMainDlg::StopCamera(StopCameraArgs args) {
  const DeviceTarget& t = args.target;
  const uint64_t ticket = args.ticket ? args.ticket : m_passThrough.TakeStopTicket(true, t);
  CCameraDS::StopOutcome outcome;
  const bool acted = m_passThrough.ActForStop(true, ticket, [&] {
    outcome = CCameraDS::GetInstance()->StopCamera(t, [&t](const std::wstring& camera) {
      XLOG(LV_INFO, L"stop camera succ, name:{0},{1}").Arg(camera).Arg(t.deviceId);
      qv_core_stopCamera(t.ip.c_str(), t.port);
    });
  });
  if (!acted) {
    LogStopBeforeStart(L"stop camera", t.deviceId);
    return;
  }
  LogSkippedStop(L"stop camera", outcome, t.deviceId);
}

void CMainDlg::StopCameraStream(StopCameraStreamTask task) {
  const DeviceTarget& t = task.target;
  const uint64_t ticket = task.ticket ? task.ticket : m_passThrough.TakeTicket(true);
  m_passThrough.ActForStop(true, ticket, [&t] {
    CCameraDS::GetInstance()->StopCamera(t, [&t](const std::wstring&) { qv_core_stopCamera(t.ip.c_str(), t.port); });
  });
}

// ---- microphone ----

void CMainDlg::StartMicrophone(StartMicrophoneArgs args) {
  const auto starting = m_passThrough.HoldStart(false);
  if (!StartWanted(this, m_passThrough, false, args.ticket, args.target, args.previewWindow)) return;
  RunMicrophoneStart(this, m_passThrough, args.ticket, args.previewWindow, args.target, args.sampleRate, args.channels,
                     args.bitsPerSample, args.deviceType, nullptr);
}

void CMainDlg::StartAudio(StartAudioTask task) {
  const auto starting = m_passThrough.HoldStart(false);
  if (!StartWanted(this, m_passThrough, false, task.ticket, task.target, task.previewWindow)) return;
  const int provider = task.provider;
  const int sampleRate = provider == kProvider0 ? 48000 : 44100;
  const int channels = provider == kProvider0 ? 1 : 2;
  auto logFormat = [provider] {
    if (provider == kProvider0) {
      XLOG(LV_INFO, L"provider0_ devices , open microphone 48000");
    } else {
      XLOG(LV_INFO, L"other devices , open microphone 44100,{0}").Arg(provider);
    }
  };
  RunMicrophoneStart(this, m_passThrough, task.ticket, task.previewWindow, task.target, sampleRate, channels, 16,
                     provider, logFormat);
}

void CMainDlg::StopMicrophone(StopMicrophoneArgs args) { StopPhoneMicrophone(m_passThrough, args.ticket, args.target); }

void CMainDlg::StopAudio(StopAudioTask task) { StopPhoneMicrophone(m_passThrough, task.ticket, task.target); }

void CMainDlg::StopMicrophoneStream(StopMicrophoneStreamTask task) {
  const DeviceTarget& t = task.target;
  const uint64_t ticket = task.ticket ? task.ticket : m_passThrough.TakeTicket(false);
  StopMicrophoneOf(m_passThrough, ticket, t, [&t] {
    XLOG(LV_INFO, L"stop microphone succ");
    qv_core_stopRecord(t.ip.c_str(), t.port);
    XLOG(LV_INFO, L"音频数据关闭，id:{0}").Arg(t.deviceId);
  });
}

// ---- a device that failed or went away mid-stream ----

void CMainDlg::OnMediaGraphFailure(LocalMediaKind kind) {
  const bool camera = kind == kLocalMediaVideo;
  CCameraDS::GetInstance()->EndFailedStream(kind, [camera](const DeviceTarget& phone, long failure) {
    XLOG(LV_ERR, L"{0} stream ended by its device, code:{1}, id:{2}")
        .Arg(camera ? L"camera" : L"microphone")
        .Arg(static_cast<long long>(failure))
        .Arg(phone.deviceId);
    if (camera)
      qv_core_stopCamera(phone.ip.c_str(), phone.port);
    else
      qv_core_stopRecord(phone.ip.c_str(), phone.port);
  });
}

// ---- samples ----

void OnLocalMediaData(void*, LocalMediaInfo info, int* status, double*, BYTE* data, int* length) {
  MainDlgRef main;
  if (!main || !main->PublishedWindow()) return;
  ForwardLocalMedia(main.get(), info, status ? *status : -1, data, length ? *length : 0);
}

void ForwardLocalMedia(CMainDlg* dlg, const LocalMediaInfo& info, int status, const BYTE* data, int length) {
  const DeviceTarget& t = info.target;
  int deviceId = t.deviceId;
  std::shared_ptr<CPreviewTavroDlg> preview;
  std::shared_ptr<const DEVICEINFO> record;
  if (dlg->VisitPrewWnd(&deviceId, preview)) record = preview->Device();
  const bool camera = info.kind == kLocalMediaVideo;
  const bool hasData = status == 0 && data && length > 0;
  if (record) {
    LogLocalMediaSample(info, length);
    if (!hasData) return;
    if (camera)
      qv_core_startCamera(t.ip.c_str(), t.port, data, length, info.facing != 0 ? 1 : 0, info.width, info.height,
                          kCameraReserved);
    else
      qv_core_startRecord(t.ip.c_str(), t.port, data, length, info.sampleRate, info.channels, info.bitsPerSample,
                          info.deviceType);
    return;
  }
  // Its ticket before its line: a start that comes once the line is there
  // comes after this stop.
  const uint64_t ticket = dlg->TakePassThroughTicket(camera);
  LogUnforwardedMediaSample(info, length);
  if (camera)
    AsyncStopCameraStream({t, info.width, info.height, ticket});
  else
    AsyncStopMicrophoneStream({t, ticket});
}
