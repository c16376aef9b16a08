// The preview window's life: its dialog template, construction, the record of
// its phone, window creation and initialisation (the phone joins the shared
// list of open phones), WM_PREW_CONTROL and destruction.
#include <shellapi.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <utility>

#include "MainDlgServices.h"
#include "PreviewBaseDlg.h"
#include "PreviewControls.h"
#include "common/commonfun/NamedObjects.h"
#include "common/commonfun/StrConvert.h"
#include "common/path_mgr/PathMgr.h"
#include "common/sql/Sql.h"
#include "common/task/TaskThreadPool.h"
#include "common/ui/LiveWindow.h"
#include "common/xlog/XLog.h"
#include "keyboard/KeyboardMappingWriter.h"
#include "keyboard/PackageConfigsMp.h"
#include "SkinControls.h"
#include "common/task/ThreadStarter.h"
#include "common/ProcessLifetime.h"

namespace {

constexpr COLORREF kTitleTextColor = 0x006F6F6F;
constexpr COLORREF kTipTextColor = 0x00FF0000;

LOGFONTW PreviewFont(LONG height, LONG weight) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  wcsncpy(lf.lfFaceName, L"微软雅黑", LF_FACESIZE - 1);
  return lf;
}

// The allocator keeps the pages the preview windows' threads freed (a burst
// of phones left the client at twice its idle size): a second after the last
// window of a burst ended, they are given back, on the pool.
std::atomic<unsigned> g_previewsEnded{0};
std::atomic<bool> g_compactionArmed{false};
constexpr UINT kCompactAfterMs = 1000;

// One armed at a time; released unrun it lets the next be armed. A window
// that ended meanwhile hands it on for another second: a burst still goes on.
class HeapCompaction : public Runable {
 public:
  explicit HeapCompaction(unsigned ended) : m_ended(ended) {}
  ~HeapCompaction() override {
    if (!m_handedOn) g_compactionArmed = false;
  }
  void Run() override {
    if (g_previewsEnded.load() == m_ended) {
      PostAsyncTask([] { ::HeapCompact(::GetProcessHeap(), 0); });
      return;
    }
    m_handedOn = true;
    g_uiThreadDispatcher->PostLater(kCompactAfterMs, new HeapCompaction(g_previewsEnded.load()));
  }
  static void Arm() {
    if (!g_uiThreadDispatcher || g_compactionArmed.exchange(true)) return;
    g_uiThreadDispatcher->PostLater(kCompactAfterMs, new HeapCompaction(g_previewsEnded.load()));
  }

 private:
  const unsigned m_ended;
  bool m_handedOn = false;
};

}  // namespace

void CPreviewBaseDlg::RegisterTemplate() {
  static std::once_flag once;
  std::call_once(once, [] {
    afx::DialogTemplate t;
    t.style = WS_POPUP | WS_CLIPCHILDREN;
    t.cx = 360;
    t.cy = 446;
    const DWORD shown = WS_CHILD | WS_VISIBLE;
    const DWORD hidden = WS_CHILD | WS_DISABLED;
    const DWORD button = BS_OWNERDRAW;
    // The layout places the visible controls; the hidden ones only carry
    // their ids (commands, hit-testing).
    t.items = {
        {L"STATIC", L"Static", kTitleStaticId, shown, 0, 2, 6, 190, 12},
        {L"STATIC", L"", kIconStaticId, hidden, 0, 0, 0, 8, 8},
        {L"BUTTON", L"关闭", kCloseId, shown | button, 0, 340, 4, 12, 12},
        {L"BUTTON", L"返回", kBackId, hidden | button, 0, 300, 430, 12, 12},
        {L"BUTTON", L"主页", kHomeId, shown | button, 0, 340, 410, 14, 14},
        {L"BUTTON", L"选择", kSelectId, shown | button, 0, 340, 428, 14, 14},
        {L"BUTTON", L"最大化/还原", kMaxId, shown | button, 0, 322, 4, 12, 12},
        {L"BUTTON", L"最小化", kMinId, shown | button, 0, 304, 4, 12, 12},
        {L"STATIC", L"Static", kHiddenStaticId, hidden, 0, 200, 6, 40, 10},
        {L"BUTTON", L"重连", kReconnectId, hidden | button, 0, 150, 200, 60, 20},
        {L"BUTTON", L"延时", kLatencyBadgeId, shown | button, 0, 340, 30, 14, 14},
        {L"BUTTON", L"音量+", kVolumeUpId, hidden | button, 0, 250, 72, 20, 14},
        {L"STATIC", L"0ms", kLatencyTextId, shown | SS_CENTER, 0, 334, 44, 26, 10},
        {L"BUTTON", L"音量-", kVolumeDownId, hidden | button, 0, 250, 90, 20, 14},
        {L"BUTTON", L"截图", kCaptureId, shown | button, 0, 334, 120, 26, 30},
        {L"BUTTON", L"旋转", kRotateId, shown | button, 0, 334, 86, 26, 30},
        {L"BUTTON", L"安装", kInstallId, hidden | button, 0, 250, 108, 20, 14},
        {L"BUTTON", L"置顶", kTopMostId, shown | button, 0, 282, 4, 12, 12},
        {L"BUTTON", L"停止同步", kStopSyncId, hidden | button, 0, 250, 126, 20, 14},
        {L"BUTTON", L"开始停同步", kSyncId, shown | button, 0, 150, 4, 60, 18},
        {L"STATIC", L"同步:", kSyncLabelId, hidden | SS_RIGHT, 0, 120, 6, 28, 10},
        {L"BUTTON", L"分辨率", kQualityButtonId, shown | button, 0, 250, 4, 26, 14},
        {L"BUTTON", L"wasd设置", kKeyboardSetId, hidden | button, 0, 250, 144, 20, 14},
        {L"BUTTON", L"窗口排列", kArrangeId, shown | button, 0, 250, 162, 20, 14},
        {L"BUTTON", L"剪切板", kClipboardId, hidden | button, 0, 250, 180, 20, 14},
        {L"BUTTON", L"下一台", kNextId, shown | button, 0, 334, 188, 26, 30},
        {L"BUTTON", L"上一台", kPrevId, shown | button, 0, 334, 154, 26, 30},
        {L"BUTTON", L"展示隐藏右侧栏", kSideBarId, hidden | button, 0, 250, 198, 20, 14},
        {L"BUTTON", L"组按钮", kGroupId, shown | button, 0, 334, 222, 26, 30},
        {L"STATIC", L"", kHintStaticId, shown | SS_CENTER, 0, 100, 24, 160, 12},
        {L"BUTTON", L"摇一摇", kShakeId, hidden | button, 0, 250, 216, 20, 14},
        {L"BUTTON", L"悬浮球", kFloatingBallId, shown | button, 0, 334, 52, 26, 30},
    };
    AfxRegisterDialogTemplate(IDD, t);
  });
}

BEGIN_MESSAGE_MAP(CPreviewBaseDlg, CDialogEx)
ON_WM_CREATE()
ON_WM_DESTROY()
ON_MESSAGE(WM_PREW_NOOP, &CPreviewBaseDlg::OnPrewNoop)
ON_MESSAGE(WM_PREW_FOCUS, &CPreviewBaseDlg::OnPrewFocus)
ON_MESSAGE(WM_PREW_SHOW, &CPreviewBaseDlg::OnPrewShow)
ON_MESSAGE(WM_PREW_CONTROL, &CPreviewBaseDlg::OnPrewControl)
ON_MESSAGE(kCaptionMessage, &CPreviewBaseDlg::OnCaptionMessage)
// the window frame
ON_WM_SIZING()
ON_WM_GETMINMAXINFO()
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONUP()
ON_WM_LBUTTONDBLCLK()
ON_WM_NCHITTEST()
ON_WM_NCLBUTTONDOWN()
ON_WM_NCLBUTTONUP()
ON_WM_SYSCOMMAND()
// quality and dropped files
ON_MESSAGE(WM_PREW_SET_QUALITY, &CPreviewBaseDlg::OnSwitchQuality)
ON_WM_DROPFILES()
ON_MESSAGE(kStandbyQualityMessage, &CPreviewBaseDlg::OnStandbyQuality)
END_MESSAGE_MAP()

CPreviewBaseDlg::CPreviewBaseDlg() : PublishingWindow(IDD, nullptr) { RegisterTemplate(); }

CPreviewBaseDlg::~CPreviewBaseDlg() {
  m_life.MarkClosed();
  if (g_uiThreadDispatcher) g_uiThreadDispatcher->KillTimer(&m_idleTimer);
  delete std::exchange(m_mappingWriter, nullptr);  // its destructor writes the plan
  for (CWnd* pop : {static_cast<CWnd*>(&m_selectPlanDlg), static_cast<CWnd*>(&m_keyboardSetDlg),
                    static_cast<CWnd*>(&m_groupBtDlg)})
    if (IsLiveWindow(pop->m_hWnd)) ::SendMessageW(pop->m_hWnd, WM_CLOSE, 0, 0);
  m_keyboardSetShown = 0;
  if (g_uiThreadDispatcher) g_uiThreadDispatcher->KillTimer(&m_relayoutTimer);
  if (g_uiThreadDispatcher) g_uiThreadDispatcher->CancelOwner(m_uiTaskOwner.Key());
  m_life.Stop();
  m_life.JoinOrDetach();
  // The render thread destroys its child when its loop ends; one it never
  // got to run is gone with its thread.
  m_renderWnd = nullptr;
  m_toolTip.DestroyWindow();
  m_toolTip2.DestroyWindow();
  m_titleFont.DeleteObject();
  m_hintFont.DeleteObject();
  {
    std::lock_guard<CheckedMutex> guard(m_deviceLock);
    m_device.reset();
  }
  m_wmvWriter.Stop();
  m_captureWriter.StopAndJoin();
  g_previewsEnded.fetch_add(1);
  HeapCompaction::Arm();
}

std::shared_ptr<const DEVICEINFO> CPreviewBaseDlg::Device() const {
  std::lock_guard<CheckedMutex> guard(m_deviceLock);
  return m_device;
}

bool CPreviewBaseDlg::UpdateDevice(const std::function<void(DEVICEINFO&)>& edit) {
  std::shared_ptr<const DEVICEINFO> old;
  {
    std::lock_guard<CheckedMutex> guard(m_deviceLock);
    if (!m_device) return false;
    auto changed = std::make_shared<DEVICEINFO>(*m_device);
    edit(*changed);
    old = std::exchange(m_device, std::move(changed));
  }
  return true;  // the old record goes outside the lock
}

CString CPreviewBaseDlg::BuildCaption() const {
  std::shared_ptr<const DEVICEINFO> device = Device();
  if (!device) return CString();
  const std::wstring caption =
      L"  " + Utf8ToWide(device->deviceName) + L"(ID:" + std::to_wstring(device->deviceId) + L")";
  return CString(caption.c_str());
}

void CPreviewBaseDlg::SetDeviceInfo(DEVICEINFO info) {
  std::shared_ptr<const DEVICEINFO> device = std::make_shared<const DEVICEINFO>(std::move(info));
  {
    std::lock_guard<CheckedMutex> guard(m_deviceLock);
    m_device.swap(device);
  }
  device.reset();  // the old record, outside the lock
  ShowCaption();
}

bool CPreviewBaseDlg::AdoptDeviceInfo(const DEVICEINFO& info) {
  std::shared_ptr<const DEVICEINFO> device = std::make_shared<const DEVICEINFO>(info);
  {
    // ClosePhone marks the window closing before it reads the record: under
    // the record's lock the mark is either seen here or the close reads the
    // new record.
    std::lock_guard<CheckedMutex> guard(m_deviceLock);
    if (IsClosed()) return false;
    m_device.swap(device);
  }
  return true;  // the old record goes outside the lock
}

void CPreviewBaseDlg::ShowCaption() {
  // Sent, as the texts' own messages were: the caller finds them set.
  if (HWND hwnd = GetSafeWindow()) ::SendMessageW(hwnd, kCaptionMessage, 0, 0);
}

LRESULT CPreviewBaseDlg::OnCaptionMessage(WPARAM, LPARAM) {
  // Before initialisation the caption is set there, from the same record.
  if (IsClosed() || !m_titleStatic.m_hWnd) return 0;
  m_caption = BuildCaption();
  m_titleStatic.SetWindowText(m_caption);
  SetWindowText(m_caption);
  return 0;
}

int CPreviewBaseDlg::OnCreate(LPCREATESTRUCTW cs) {
  if (OnCreateRoundCorners(this, cs) == -1) return -1;
  SetInitialRect();
  return 0;
}

BOOL CPreviewBaseDlg::OnInitDialog() {
  CDialogEx::OnInitDialog();
  ModifyStyle(0, WS_SYSMENU | WS_MINIMIZEBOX);
  SetForegroundWindow();
  ::DragAcceptFiles(m_hWnd, TRUE);
  m_resDir = CString(PathMgr::Instance()->GetExeDir().c_str()) + L"res\\";
  {
    std::lock_guard<CheckedMutex> guard(m_keyboardLock);
    m_keyboardEnv.deviceId = -1;
    m_keyboardEnv.packageName.clear();
  }
  m_lastInputTick = GetTickCount64();
  if (Sql::Instance()->StandbyMode()) {
    StartIdleTimer();
  } else {
    UpdateDevice([](DEVICEINFO& device) { device.videoQuality = kQuality360p; });
  }
  m_toolTip.Create(this);
  m_toolTip.Activate(TRUE);
  m_toolTip.SetTipTextColor(kTipTextColor);
  m_toolTip.SetDelayTime(150);
  StopPlaying();
  std::shared_ptr<CPreviewBaseDlg> self = weak_from_this().lock();
  if (self) PostAsyncTask([self] { self->RegisterOpenDevice(); });

  LOGFONTW title = PreviewFont(19, FW_BOLD);
  m_titleFont.CreateFontIndirect(&title);
  if (m_titleStatic.m_hWnd) {
    m_titleStatic.SetFont(&m_titleFont, TRUE);
    m_titleStatic.m_textColor = kTitleTextColor;
  }
  m_caption = BuildCaption();
  if (m_titleStatic.m_hWnd) {
    m_titleStatic.SetWindowText(m_caption);
    CClientDC dc(&m_titleStatic);
    CFont* old = dc.SelectObject(&m_titleFont);
    m_titleTextSize = dc.GetTextExtent(m_caption);
    if (old) dc.SelectObject(old);
  }
  SetWindowText(m_caption);
  LOGFONTW hint = PreviewFont(20, FW_NORMAL);
  m_hintFont.CreateFontIndirect(&hint);
  if (m_hintStatic.m_hWnd) m_hintStatic.SetFont(&m_hintFont, TRUE);

  PlaceWindow();
  if (std::shared_ptr<const DEVICEINFO> device = Device(); device && device->isMacroRecord) ApplyMacroRecordLayout(device);
  GetWindowRect(&m_normalRect);

  // The destructor joins the render thread; self keeps the window for the
  // thread's length when the thread's own release is the last one.
  const bool closeAsked = m_life.BeginRendering([this, self] { RunRenderThread(); });
  // A close asked before rendering began (CloseOnceUp) is made now.
  if (closeAsked && !IsClosed()) ClosePrewWnd(kCloseWithoutSaving);
  if (!m_startMaximised) {
    StartRelayoutTimer(2, 50);
  } else {
    RunLater(100, [](const std::shared_ptr<CPreviewBaseDlg>& preview) {
      if (HWND hwnd = preview->GetSafeWindow()) ::PostMessageW(hwnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    });
  }
  return TRUE;
}

void CPreviewBaseDlg::RegisterOpenDevice() {
  auto record = Device();
  // At the main window's turn to rewrite the list: a window that ended
  // before this ran is not listed again; once the close sequence began,
  // nothing is.
  if (record && record->deviceId > 0) MainDlgRef().ListOpenDevice(record->deviceId);
  std::string rightMove;
  Sql::Instance()->Get("select_right_mouse_move", &rightMove);
  m_rightMouseMove = rightMove == "1" ? 1 : 0;
}

void CPreviewBaseDlg::PrepareRenderThread() { m_life.Start(); }

// A dialog that ends without its close (WM_CLOSE, WM_PREW_CONTROL 1 from
// anywhere, an EndDialog of another thread) closes its phone's connection
// here, before its children go, and must not leave its render thread
// running: that thread holds the window object. Marked closing first: no
// connect or reconnect comes after this close.
void CPreviewBaseDlg::OnDestroy() {
  WithdrawPublishedWindow();
  m_life.MarkClosed();
  ClosePhoneConnection();
  m_life.EndRendering();
  CDialogEx::OnDestroy();
}

LRESULT CPreviewBaseDlg::OnPrewControl(WPARAM wParam, LPARAM lParam) {
  switch (wParam) {
    case kPrewControlEndDialog:
      EndDialog(IDOK);
      break;
    case kPrewControlPictureSize: {
      const int width = static_cast<int16_t>(LOWORD(lParam));
      const int height = static_cast<int16_t>(HIWORD(lParam));
      // A size without a width or height would divide by zero below.
      if (width <= 0 || height <= 0) break;
      {
        std::lock_guard<CheckedMutex> guard(m_videoSizeLock);
        m_videoWidth = width;
        m_videoHeight = height;
      }
      RECT r{};
      GetWindowRect(&r);
      const int w = r.right - r.left, h = r.bottom - r.top;
      if (w < h) {
        const int newW = static_cast<int>(std::lround(static_cast<double>(h - 40) * width / height)) + 40;
        if (newW != w) ::SetWindowPos(m_hWnd, nullptr, 0, 0, newW, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW);
      } else {
        const int newH = static_cast<int>(std::lround(static_cast<double>(w - 40) * width / height)) + 40;
        if (newH != h) ::SetWindowPos(m_hWnd, nullptr, 0, 0, w, newH, SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW);
      }
      break;
    }
    case kPrewControlBringToFront:
      // The paint that would place the child may have run before the phone
      // played: place it now, or it shows where it was made.
      PlaceRenderChild();
      SetForegroundWindow();
      if (HWND render = m_renderWnd) ::PostMessageW(render, WM_SETFOCUS, 0, 0);
      break;
    default:
      break;
  }
  return 1;
}
