// The preview window of one cloud phone: a dialog run modally on a thread of
// its own, hosting the render child that the core library draws the phone's
// stream into from a second thread (the render thread). Other threads reach
// it only through a shared pointer and only while m_closed is clear.
#pragma once
#include <afxcmn.h>
#include <afxdialogex.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KeyBoardSelectPlanDlg.h"
#include "KeyBoardSetDlg.h"
#include "PngButtonEx.h"
#include "PreviewBaseDlgMessages.h"
#include "PreviewGeometry.h"
#include "PreviewLife.h"
#include "PrewGroupBtDlg.h"
#include "StaticTrans.h"
#include "common/cef/DeviceInfo.h"
#include "common/json/CJsonObject.h"
#include "common/screenRecord/ScreenCaptureWriter.h"
#include "common/screenRecord/WmvWrite.h"
#include "common/task/HeldLock.h"
#include "common/ui/PublishingWindow.h"
#include "common/ui/UiThreadDispatcher.h"
#include "keyboard/KeyboardEnv.h"
#include "keyboard/PackageConfigs.h"

struct CoreConnectParams;
class KeyboardMappingWriter;

// The texts a connect block points to, alive as long as the block is used.
struct CoreConnectTexts {
  char deviceId[15] = {};
  std::string ip, uid, token, language;
};
// Fills the connect block for the record's phone into render: the settings'
// picture level, muting and language, the decoder flags; a reconnect also
// decodes in software when the record asks for it.
void FillCoreConnectParams(const DEVICEINFO& device, HWND render, bool reconnect, CoreConnectTexts* texts,
                           CoreConnectParams* params);

class CPreviewBaseDlg;
// For tests: runs in LoadKeyboard once it has read the window's size.
void SetLoadKeyboardProbe(std::function<void(CPreviewBaseDlg*)> probe);

// One plan as the plan chooser page offers it.
struct KeyboardPlanEntry {
  std::string planUcid;  // 32 lowercase hex digits, new at every build of the list
  std::string planName;  // UTF-8
  bool canModify = false;
  bool canDelete = false;
  bool isSelect = false;
  std::wstring planId;  // the plan's file name
};

class CPreviewBaseDlg : public std::enable_shared_from_this<CPreviewBaseDlg>, public PublishingWindow<CDialogEx> {
 public:
  // ==== what other windows and threads call ====
  // The main window makes, opens, reuses, arranges and closes previews; the
  // push consumer hands them what the phone reports; the bridge, the
  // pass-through and the pool reach them through the main window's map.
  enum { IDD = 166 };
  CPreviewBaseDlg();
  ~CPreviewBaseDlg() override;

  // Implemented by the product preview.
  virtual void SetSyncState(bool running, bool inGroup, bool keepFlags) = 0;

  // ---- the record (PreviewBaseDlg.cpp) ----
  // Replaces the record; with an open window also the caption.
  void SetDeviceInfo(DEVICEINFO info);
  // Replaces the record of a window reused for another phone unless the
  // window is closing (false then); ShowCaption shows it afterwards.
  bool AdoptDeviceInfo(const DEVICEINFO& info);
  // With an open window, the record's caption on the title row and the
  // window, set by the window's own thread.
  void ShowCaption();
  // The record as it is now (null before SetDeviceInfo). It never changes:
  // a change or a reused window replaces it, so callers keep it for their work.
  std::shared_ptr<const DEVICEINFO> Device() const;
  // Changes the record: edit changes a copy, which replaces the record under
  // m_deviceLock (edit takes no lock). False without a record.
  bool UpdateDevice(const std::function<void(DEVICEINFO&)>& edit);

  // ---- the window's life (PreviewBaseDlg.cpp, PreviewBaseDlgClose.cpp, PreviewBaseDlgRender.cpp) ----
  // Starts the render thread ahead of initialisation, which gives it its
  // work; only before other threads can reach the window.
  void PrepareRenderThread();
  // Closes the preview: ends its dialog on its own thread. The preview takes
  // itself out of the main window's map when its thread ends.
  void ClosePrewWnd(int saveByTask, int firstExitNotice, int savePosition);
  // What a close does besides: save the position (on a pool task or at once)
  // and show the first-exit notice; ClosePrewWnd's arguments in their order.
  struct CloseSteps {
    int saveByTask, firstExitNotice, savePosition;
  };
  // The user closes: the first-exit notice, the position saved by a task.
  static constexpr CloseSteps kCloseAsUser{1, 1, 1};
  // Closed for the user (a group stops, a phone is replaced): the position saved by a task.
  static constexpr CloseSteps kCloseSavingByTask{1, 0, 1};
  // The main window closes it: the position saved at once.
  static constexpr CloseSteps kCloseSavingNow{0, 0, 1};
  // The macro record ended with a close: the position stays as it was.
  static constexpr CloseSteps kCloseWithoutSaving{1, 0, 0};
  void ClosePrewWnd(CloseSteps steps) { ClosePrewWnd(steps.saveByTask, steps.firstExitNotice, steps.savePosition); }
  // A newer window of the phone took this one's place: closes it, at once or,
  // before its initialisation, as soon as that is done.
  void CloseOnceUp();
  // Closes the connection and connects the window's render child again with
  // the current record (the record may name another phone by now).
  void Reconnect();
  // What WM_PREW_CONTROL asks (its wParam).
  enum PrewControl : WPARAM {
    kPrewControlEndDialog = 1,     // the main window answered "close_device"
    kPrewControlPictureSize = 2,   // lParam: the stream's width (low word) and height (high word)
    kPrewControlBringToFront = 3,  // the stream plays: to the front, with the focus
  };
  // The window handle while the preview is open; null once it closes
  // (PublishedWindow() still gives it until WM_DESTROY).
  HWND GetSafeWindow() const { return IsClosed() ? nullptr : PublishedWindow(); }
  // The render thread has its work and the window was not destroyed.
  bool Rendering() const { return m_life.Rendering(); }
  // Closing or closed: other threads no longer use the window.
  bool IsClosed() const { return m_life.Closed(); }
  // The stream plays in the render child.
  bool IsPlaying() const { return m_playing != 0; }
  // The render child, null before the render thread made it and once it went.
  HWND RenderWnd() const { return m_renderWnd; }

  // ---- what the push consumer hands over (PreviewBaseDlgPush.cpp unless named) ----
  // Whether render is this preview's render child.
  bool DrawsInto(HWND render) const;
  // A play state: shows or hides the render child, starts or ends playing,
  // marks in the record the state and how the connection ended, and sets the
  // status line to statusText (the main window's text for the state).
  void ApplyPlayState(int deviceId, HWND render, PlayState state, const CString& statusText);
  // The next connection decodes in software.
  void AskSoftwareDecode();
  // Input made on the phone: noted for the idle rules; a picture lowered for
  // standby returns to the record's quality.
  void NoteInput();
  // The picture size the phone reports, handed to the window's thread.
  void PostPictureSize(uint16_t width, uint16_t height);
  // The mouse-hidden hint above the picture; empty removes it.
  void ShowMouseHint(const std::wstring& hint);
  bool GetDevProvider(int* out);
  // The latency badge (PreviewBaseDlgStatus.cpp).
  void SetLatency(const int* milliseconds);
  // The phone turned (PreviewBaseDlgLayout.cpp).
  void SetOrientation(Orientation landscape);
  // Stores the elapsed time and draws the recording clock into its area
  // (PreviewBaseDlgMacroRecord.cpp).
  void SetMacroRecordTime(uint64_t elapsed);
  // Asks the catalogue for the package's plans at the stream's size
  // (PreviewBaseDlgKeyboard.cpp).
  void LoadKeyboard(std::string packageName);

  // ---- the page's requests for this phone (PreviewBaseDlgKeyboard.cpp unless named) ----
  // The plan chooser page's operations (the "type" of its requests).
  enum KeyboardPlanOperation : int {
    kPlanList = 0,
    kPlanCreate = 1,
    kPlanRename = 2,
    kPlanDelete = 3,
    kPlanSelect = 4
  };
  // The page's "keyboard-plan" and "keyboard-plan-new" for this phone (type -1
  // when the page gave none).
  void OnKeyboardPlan(int type, std::string planUcid, std::string planName, int width, int height);
  // Runs script in the plan chooser's page when the chooser has a window.
  void ExecuteInPlanChooser(std::string script, bool wrap, bool utf8);
  // Switching to other phones: the page is asked to open it
  // (PreviewBaseDlgSwitch.cpp).
  void OpenPrevDevice();
  void OpenNextDevice();

  // ---- settings, arrangement, pass-through and screenshots ----
  // Starts the idle check unless it runs; non-zero when one runs
  // (PreviewBaseDlgIdle.cpp).
  int StartIdleTimer();
  // Re-applies "standby-mode" to this window.
  int ApplyStandbyMode();
  // Unless one runs, posts WM_EXITSIZEMOVE count times, elapseMs apart
  // (PreviewBaseDlgFrame.cpp).
  void StartRelayoutTimer(int count, int elapseMs);
  void RestoreWindow();
  // What the arrangement reads of a preview, taken at once (PreviewBaseDlgLayout.cpp).
  using Geometry = PreviewGeometry;
  Geometry ArrangeGeometry() const;
  // The camera's and the microphone's refusal notice, once per window: true
  // for the one request (of those that come together) that shows it.
  bool TakeCameraNotice() { return m_cameraNoticePending.exchange(false); }
  bool TakeMicrophoneNotice() { return m_microphoneNoticePending.exchange(false); }
  // Screenshot callback of the core library; takes back the file-name tag
  // riding in the block's context (PreviewBaseDlgScreenshot.cpp).
  static void CaptureCallback(struct CoreDeviceAddr* addr, void* unused, int code, const char* data, int length);

 protected:
  // ==== what the product preview builds on ====
  DECLARE_MESSAGE_MAP()
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  // Shows the maximise or restore picture.
  virtual void UpdateMaxRestoreButton(int) {}

  // ---- messages of the window (in the files of their concern) ----
  afx_msg int OnCreate(LPCREATESTRUCTW cs);
  afx_msg void OnDestroy();
  afx_msg LRESULT OnPrewControl(WPARAM wParam, LPARAM lParam);
  // kCaptionMessage: ShowCaption's work; always 0.
  afx_msg LRESULT OnCaptionMessage(WPARAM, LPARAM);
  afx_msg LRESULT OnPrewShow(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnPrewFocus(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnPrewNoop(WPARAM wParam, LPARAM lParam);
  afx_msg void OnSizing(UINT edge, LPRECT rect);
  afx_msg void OnGetMinMaxInfo(MINMAXINFO* info);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnLButtonDblClk(UINT flags, CPoint point);
  afx_msg LRESULT OnNcHitTest(CPoint point);
  afx_msg void OnNcLButtonDown(UINT hitTest, CPoint point);
  afx_msg void OnNcLButtonUp(UINT hitTest, CPoint point);
  afx_msg void OnSysCommand(UINT id, LPARAM lParam);
  // WM_PREW_SET_QUALITY: mode 0 sets code, 1 drops to 0, 2 returns to the
  // record's quality.
  afx_msg LRESULT OnSwitchQuality(WPARAM code, LPARAM mode);
  afx_msg void OnDropFiles(HDROP drop);
  afx_msg LRESULT OnStandbyQuality(WPARAM, LPARAM);

  // ---- steps the product preview's buttons and layout take ----
  // Sends {"type","id","data"} to the main window (WM_PREW_NOTIFY); nothing
  // for an id of 0 or less or without a main window (PreviewBaseDlgClose.cpp).
  void NotifyMainWnd(const int& deviceId, std::string type, neb::CJsonObject data);
  // Caption, hint and (maximised) the place beside the taskbar
  // (PreviewBaseDlgLayout.cpp).
  void LayoutTitleRow(UINT sizeType);
  // The background, unless the stream plays in a live render child.
  void PaintBackgroundIfIdle();
  // The product preview's title row ends here (its size handler sets it).
  void SetTitleRight(int right) { m_titleRight = right; }
  // The next maximised layouts repaint the background (PlaceRenderChild
  // counts them down).
  void RequestRelayoutRepaint();
  void ToggleMaximise();  // PreviewBaseDlgFrame.cpp
  bool IsMaximised() const;
  // Kept on top: the picker puts the window back on top after it closed.
  int TopMost() const { return m_topMost; }
  void SetTopMost(int topMost) { m_topMost = topMost; }
  // Loads the named pictures of m_resDir into the button (PreviewBaseDlgStatus.cpp).
  void SetButtonPictures(CPngButtonEx* button, const CString& normal, const CString& hot, const CString& pressed);
  // Shows code on the quality button; 3 becomes 2 for a phone without 1080p.
  // False (pictures kept) for a code that is none of the four
  // (PreviewBaseDlgQuality.cpp).
  bool SetQualityPictures(int* code, int cardType);
  // Opens the quality picker on a thread of its own.
  void ShowQualityPicker();
  // Drops the writer and closes an open editor; 1 when it was open
  // (PreviewBaseDlgKeyboard.cpp).
  int CloseKeyboardSet();
  // The status code SetStatusText takes: which offer the status overlay makes.
  enum StatusCode : int { kStatusNone = 0, kStatusOfferReconnect = 1, kStatusOfferClose = 2, kStatusFetching = 3 };

  // ---- state the product preview lays out and drives as well ----
  // The window's controls, on the window's thread.
  CToolTipCtrl m_toolTip;
  CStaticTrans m_titleStatic;
  CStaticTrans m_hintStatic;
  CPngButtonEx m_latencyBadge;
  CStaticTrans m_latencyText;
  CPngButtonEx m_qualityButton;
  CPngButtonEx m_standbyButton;
  CPrewGroupBtDlg m_groupBtDlg;
  CKeyBoardSetDlg m_keyboardSetDlg;
  // Layout of the window's thread.
  CString m_resDir;
  int m_titleHeight = 40;
  RECT m_latencyBadgeRect{0, 0, 0, 0};
  // Read and written across threads (the push consumer, the render thread,
  // the main window, pool tasks and pickers).
  std::atomic<int> m_statusCode{0};
  std::atomic<int> m_lastLatency{0};
  std::atomic<int> m_keyboardSetShown{0};

 private:
  // Dialog template 166 with the controls the preview binds (once per process).
  static void RegisterTemplate();
  // Calls fn(self) on the UI thread after elapseMs (the timers' clock) if the
  // preview still exists then: the task holds it weakly, so a preview that
  // goes first is neither kept nor reached. False when nothing was set (no
  // owner, no dispatcher, its timer refused): fn never runs.
  template <class F>
  bool RunLater(UINT elapseMs, F fn);

  // ---- status of the stream (PreviewBaseDlgStatus.cpp) ----
  void SetPlaying(int playing);
  // Play ends; with leaveKeyMapping a playing window closes key-mapping mode
  // first. True when it played.
  bool StopPlaying(bool leaveKeyMapping = false);
  void SetStatusText(const CString& text, const int* statusCode);
  // Has the painter redraw the picture area (below the title, left of the
  // toolbar), where the status overlays go.
  void InvalidatePictureArea(HWND hwnd);
  void ApplyLatency();
  struct LatencyShown {
    CString text;
    int band = -1;  // the picture to load; -1 keeps the one shown
  };
  // The mouse-hidden hint above the picture: set and cleared by the push
  // consumer, read by the preview's thread when it lays the window out
  // (PreviewBaseDlgPush.cpp).
  void SetHintText(std::wstring text);
  std::wstring GetHintText() const;

  // ---- key mapping (PreviewBaseDlgKeyboard.cpp) ----
  // The catalogue's answer for m_keyboardEnv. One for another app is
  // dropped; one for an earlier shape too, and the shape set now is asked
  // for. The answer to LoadKeyboard (load) adds its plans to the list; the
  // answer to a request made again for a shape (the editor's opening set it)
  // keeps the listed entries and their handles and marks its chosen plan.
  // Either adds the plans not listed yet and reloads with apply.
  void OnKeyboardEnvironment(zeph::EnvironmentCache env, bool load = true);
  // Queues SetKeyboardMappings; the task keeps the window alive.
  void ReloadKeyboardMappings(bool apply);
  // Reads the plan chosen for m_keyboardEnv into a new writer, fills an open
  // editor and, with apply, hands the plan text to the core library. A shape
  // the catalogue has no answer for yet is asked for; its answer reloads.
  void SetKeyboardMappings(bool apply);
  // Opens (shown 0) or closes the key-mapping editor.
  void ToggleKeyboardSet(int shown);
  // Shows why the editor cannot open, as a toast of its own thread.
  static void ShowKeyboardSetRefusal(std::weak_ptr<CPreviewBaseDlg> weak);
  // The create request: a new customised plan, chosen at once.
  void SelectKeyboardPlan(std::string planUcid, std::string planName);
  // Copies taken under m_keyboardLock.
  std::string PackageName() const;
  // The request: the stream's shape as LoadKeyboard or the editor's opening
  // last set it.
  KeyboardEnv KeyboardEnvironment() const;
  std::vector<KeyboardPlanEntry> KeyboardPlans() const;
  // Pool task that asks the catalogue with a copy of m_keyboardEnv: for
  // LoadKeyboard (load), or again for a shape that has no answer yet.
  void RequestKeyboardEnvironment(bool load = true);
  // "show-keyboard-select-plan" with the list to the plan chooser; lock held.
  void SendKeyboardPlansLocked();

  // ---- opening and closing (PreviewBaseDlg.cpp, PreviewBaseDlgClose.cpp) ----
  // The caption "  name(ID:id)" of the record.
  CString BuildCaption() const;
  // Pool task queued at initialisation: the phone joins the shared list of
  // open phones; reads the right-button setting.
  void RegisterOpenDevice();
  // UI-thread task: ends the connection and the render thread, then tells the
  // main window "close_device".
  void ClosePhone();
  // Pool task: saves the position, then posts ClosePhone.
  void SavePosAndClose();
  // ClosePhone on the UI thread under the window's owner key.
  static void PostClosePhone(const std::shared_ptr<CPreviewBaseDlg>& preview);

  // ---- the render thread (PreviewBaseDlgRender.cpp) ----
  // The body of the render thread: creates the render child, connects the
  // phone into it and runs its messages until WM_QUIT.
  int PreviewThread();
  // The render thread's body as its life runs it: PreviewThread, then the
  // child goes with its thread.
  void RunRenderThread();
  // Closes the phone's connection on this thread (logged), when one is open:
  // each connection is closed once, whatever closes it first.
  void ClosePhoneConnection();
  // The same with the connection's turn held.
  void CloseConnectionInTurn();
  // Closes the phone's connection, then has the render thread (which owns the
  // render child) destroy the child, and waits for it.
  void DestroyRenderWnd();
  // On the render thread: closes a connection still open, then destroys the
  // child, in one turn.
  void DestroyOwnRenderWnd();
  // Has the render thread hide the render child unless the phone plays by
  // the time it gets there: a hide decided on another thread could arrive
  // after the play started and leave the playing picture hidden.
  void HideRenderWhenIdle();
  void HideIdleRenderNow();  // on the render thread

  // ---- layout and painting (PreviewBaseDlgLayout.cpp) ----
  SIZE VideoSize() const;
  // Paints the picture area's background and the status overlay.
  void DrawBackground();
  // Where the render child goes in a client area of that size (client
  // coordinates): below the title row, left of the right strip, above the
  // macro strip; maximised, at the picture's aspect ratio.
  RECT RenderChildPlace(int clientWidth, int clientHeight, bool maximised, int landscape, int macroStrip) const;
  // WM_MOVE, WM_SIZE and WM_PAINT: places (or hides) the render child; false
  // when the client area is too small or too large to lay out.
  bool PlaceRenderChild();
  // WM_SIZE and WM_PAINT: the strips around the picture.
  void PaintStrips(UINT message);
  // The right strip: wider while the key-mapping editor is open.
  int RightStripWidth() const;

  // ---- window frame and remembered position (PreviewBaseDlgFrame.cpp) ----
  // Size and place of a new window: the group's rectangle, the remembered
  // position or the default size.
  void SetInitialRect();
  void PlaceWindow();
  void SetDefaultInitialSize();
  // Remembered position of a phone's window.
  void SavePrewPos(const int* deviceId, const HWND* window, const bool* isMaxWnd, const bool* rotate);
  bool LoadPrewPos(const int* deviceId, bool* isMaxWnd, int* x, int* y, int* width, int* height, bool* rotate);
  // Moves a planned rectangle onto the monitors (x and y only).
  static void FitToScreen(int* x, int* y, const int* width, const int* height);
  // The macro strip's height while the phone records a macro, else 0.
  int MacroStripHeight() const;
  // Not maximised, no key-mapping editor, no macro strip: the frame sizes.
  bool FrameSizable() const;
  // The point (client coordinates) lies on the title or toolbar strip.
  bool OnStrips(CPoint point) const;
  // A press on the frame counts as user input.
  void NoteFrameInput();

  // ---- quality and idle rules (PreviewBaseDlgQuality.cpp, PreviewBaseDlgIdle.cpp) ----
  // How WM_PREW_SET_QUALITY changes the stream (its lParam).
  enum QualityChange : LPARAM {
    kQualitySetCode = 0,     // to the code in wParam, the picker's choice
    kQualityIdleDrop = 1,    // the idle rule drops to the lowest quality
    kQualityIdleReturn = 2,  // input came back: the record's quality again
  };
  // Switches the stream of the live render child to code; logged with
  // loggedCode, and with the idle mode for an idle drop or return.
  void SwitchStreamQuality(HWND render, int code, int loggedCode, QualityChange mode = kQualitySetCode);
  // Body of the quality picker's thread: the picker runs modally at rect
  // while the preview (if still there) is kept from being top-most.
  static void QualityPickerThread(std::weak_ptr<CPreviewBaseDlg> weak, RECT rect, bool hd);
  // Quality picker threads that have not ended yet (process-wide).
  static int QualityPickersRunning();
  // The idle timer's task, once a second.
  void IdleClose();
  // The idle rule's step after the editor closed: a lower picture or a closed stream.
  void DropIdleStream();
  void ShowStandbyQuality();

  // ---- macro record (PreviewBaseDlgMacroRecord.cpp) ----
  // Stops a running macro record; true when one was being stopped (the close
  // then waits for its notice).
  bool StopMacroRecord(bool closeAfter);
  // Body of the macro-stop notice thread.
  void NotifyMacroStopped(int result, bool closeAfter);
  // Runs one shell command on the phone through its control channel.
  void SendAdbCommand(std::string command);
  // "hh:mm:ss" of the clock; hours take more digits when they need them.
  static std::wstring MacroClockText(uint64_t elapsedSeconds);
  // Copies the macro-record fields of source into the record, then sizes the
  // window for recording (at least 320 wide, top-most, the clock strip) or
  // takes the strip away again.
  void ApplyMacroRecordLayout(const std::shared_ptr<const DEVICEINFO>& source);

  // ---- switching (PreviewBaseDlgSwitch.cpp) ----
  // type "open-prev-cloudphone" or "open-next-cloudphone"; refused with a
  // toast while a macro records.
  void OpenNeighbourDevice(const char* type);

  // Lock order: m_mappingLock (spin count 2000), then m_keyboardLock, then
  // what they call into: the catalogue's lock, the editor's item lock, the
  // plan chooser's client lock, the task pool's queue. m_deviceLock,
  // m_latencyLock, m_hintLock, m_videoSizeLock and m_playStartLock come
  // last: nothing is taken inside them. m_timerStartLock is taken alone,
  // with only the UI dispatcher's lock inside; m_macroStopLock alone, with
  // only m_deviceLock inside. The connection's turn
  // (m_life) is taken with none of these held; inside it come the core
  // library's calls, the settings' cached values, m_keyboardLock and
  // m_deviceLock.

  // ---- the window's own thread ----
  CToolTipCtrl m_toolTip2;
  CFont m_titleFont;
  CFont m_hintFont;
  CString m_caption;
  SIZE m_titleTextSize{0, 0};
  int m_titleRight = 300;
  int m_toolbarWidth = 40;
  int m_sideBarVisible = 1;
  RECT m_statusButtonRect{0, 0, 0, 0};
  std::map<std::wstring, RECT> m_namedRects;
  CKeyBoardSelectPlanDlg m_selectPlanDlg;
  std::wstring m_planLabel, m_presetPlanName;
  // Set at WM_CREATE, used by the placement in OnInitDialog.
  int m_startMaximised = 0;
  int m_hasInitialRect = 0;
  struct {
    int x = 0, y = 0, width = 0, height = 0;
  } m_initialRect;
  RECT m_normalRect{0, 0, 0, 0};
  POINT m_lButtonDownPoint{0, 0};
  int m_ncDragging = 0;
  // Maximised layouts since a change: the first ones repaint the background.
  std::atomic<int> m_relayoutRepaint{1}, m_relayoutRepaintCount{0};
  // The recorders a macro-record stop addresses.
  int m_screenRecording = 0;
  WmvWrite m_wmvWriter;
  ScreenCaptureWriter m_captureWriter;
  bool m_useCaptureWriter = true;
  // Written together on the window's thread, read together (VideoSize).
  mutable CheckedMutex m_videoSizeLock;
  int m_videoWidth = 720;    // under m_videoSizeLock
  int m_videoHeight = 1280;  // under m_videoSizeLock

  // ---- the UI thread's dispatcher: tasks and timers of this window ----
  UiTaskOwner m_uiTaskOwner;
  // One start at a time of this window's re-layout pulse and idle check.
  CheckedMutex m_timerStartLock;
  UINT_PTR m_relayoutTimer = 0;
  std::atomic<int> m_relayoutLeft{0};  // ticks of the pulse left, this window's own
  UINT_PTR m_idleTimer = 0;
  int m_idlePeriodMs = 180000;

  // ---- the window's life and its render thread ----
  // The closing mark, a close asked before rendering, the stage and the
  // render thread's start, stop and join (m_closed, m_previewThread,
  // m_previewThreadId).
  PreviewLife m_life;
  std::atomic<int> m_playing{0};
  std::atomic<HWND> m_renderWnd{nullptr};
  // A play's start against the render thread's hide of an idle child.
  CheckedMutex m_playStartLock;

  // ---- the push consumer, pool tasks and the request threads ----
  std::atomic<uint64_t> m_lastInputTick{0};
  std::atomic<int> m_qualityDropped{0};
  std::atomic<uint64_t> m_macroRecordElapsed{0};
  std::atomic<int> m_rightMouseMove{0};  // written by a pool task
  std::atomic<int> m_topMost{0};         // the preview's thread and its picker's
  // Taken by the camera-start threads and pool workers of the requests.
  std::atomic<bool> m_cameraNoticePending{true};
  std::atomic<bool> m_microphoneNoticePending{true};
  // A macro-record stop whose notice has not run yet; a stop meanwhile joins
  // it and may ask that notice to close the window (the closers' threads,
  // the UI thread's idle close and notice).
  CheckedMutex m_macroStopLock;
  bool m_macroStopPending = false;  // under m_macroStopLock
  bool m_macroStopCloses = false;   // under m_macroStopLock
  CheckedMutex m_latencyLock;
  LatencyShown m_latencyShown;  // under m_latencyLock
  mutable CheckedMutex m_hintLock;
  std::wstring m_hintText;  // under m_hintLock

  // ---- the record of the phone ----
  mutable CheckedMutex m_deviceLock;
  std::shared_ptr<const DEVICEINFO> m_device;  // under m_deviceLock

  // ---- key mapping ----
  KeyboardMappingWriter* m_mappingWriter = nullptr;  // owned; under m_mappingLock
  CheckedSection m_mappingLock;
  // The plan list, the package in front and the environment request are
  // shared by the push consumer, the catalogue's answering thread, the
  // bridge and the pool: all under m_keyboardLock.
  mutable CheckedMutex m_keyboardLock;
  std::vector<KeyboardPlanEntry> m_planIds;
  std::string m_packageName;
  // LoadKeyboard sets its app and size, the editor's opening its size and
  // rotation; the core, the editor and the plan list all follow it.
  KeyboardEnv m_keyboardEnv;
  zeph::EnvironmentCache m_envCache;
  // The catalogue's hold on the phone of m_keyboardEnv (see holdDevice).
  std::shared_ptr<void> m_keyboardHold;
  int m_keyboardHoldId = 0;

  friend struct PreviewTestPeer;
};

template <class F>
bool CPreviewBaseDlg::RunLater(UINT elapseMs, F fn) {
  std::weak_ptr<CPreviewBaseDlg> weak = weak_from_this();
  if (weak.expired() || !g_uiThreadDispatcher) return false;
  return g_uiThreadDispatcher->PostLater(elapseMs, new FunctionRunable([weak, fn = std::move(fn)] {
                                           if (std::shared_ptr<CPreviewBaseDlg> self = weak.lock()) fn(self);
                                         }));
}
