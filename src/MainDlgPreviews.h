// The preview windows of cloud phones as the main window sees them: the
// window class and the members the main window reads and writes. The preview
// window's own behaviour lives with its subsystem; this is the least of it
// that the main window, its close sequence and the preview resize need.
#pragma once
#include <afxdialogex.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "DeviceInfo.h"
#include "common/json/CJsonObject.h"
#include "common/ui/UiThreadDispatcher.h"

#define WM_PREW_SET_QUALITY (WM_USER + 1002)
#define WM_PREW_CONTROL (WM_USER + 1006)
#define WM_PREW_SHOW (WM_USER + 1012)
#ifndef WM_EXITSIZEMOVE
#define WM_EXITSIZEMOVE 0x0232
#endif

class CPreviewBaseDlg : public std::enable_shared_from_this<CPreviewBaseDlg>, public CDialogEx {
 public:
  CPreviewBaseDlg();
  ~CPreviewBaseDlg() override;

  void SetDeviceInfo(DEVICEINFO info);
  // Closes the preview: ends its dialog on its own thread. The preview takes
  // itself out of the main window's map when its thread ends.
  void ClosePrewWnd(int saveByTask, int firstExitNotice, int savePosition);
  // Unless one runs, posts WM_EXITSIZEMOVE count times, elapseMs apart.
  void StartRelayoutTimer(int count, int elapseMs);
  void SetPlaying(int playing);
  // Operations of the push path (PreviewPush.cpp).
  void SetLatency(const int* milliseconds);
  void SetStatusText(const CString& text, const int* statusCode);
  void SetOrientation(int landscape);
  bool GetDevProvider(int* out);
  void SetMacroRecordTime(uint64_t elapsed);
  void LoadKeyboard(std::string packageName);
  int CloseKeyboardSet();
  // The page's "keyboard-plan" and "keyboard-plan-new" for this phone (type -1
  // when the page gave none).
  void OnKeyboardPlan(int type, std::string planUcid, std::string planName, int width, int height);
  // The mouse-hidden hint above the picture: set and cleared by the push
  // consumer, read by the preview's thread when it lays the window out.
  void SetHintText(std::wstring text);
  std::wstring GetHintText() const;
  // The window handle while the preview is open; null once it closes.
  HWND GetSafeWindow() const { return m_closed || m_destroyed ? nullptr : m_hWnd; }

  // ---- opening, closing and notices to the main window ----
  // Pool task queued at initialisation: the phone joins the shared list of
  // open phones; reads the right-button setting.
  void RegisterOpenDevice();
  // UI-thread task: ends the connection and the render thread, then tells the
  // main window "close_device".
  void ClosePhone();
  // Pool task: saves the position, then posts ClosePhone.
  void SavePosAndClose();
  // Sends {"type","id","data"} to the main window (WM_PREW_NOTIFY); nothing
  // for an id of 0 or less or without a main window.
  void NotifyMainWnd(const int& deviceId, std::string type, neb::CJsonObject data);
  // Stops a running macro record; true when one was being stopped (the close
  // then waits for its notice).
  bool StopMacroRecord(bool closeAfter);
  // Remembered position of a phone's window.
  void SavePrewPos(int deviceId, HWND hwnd, bool maximised, bool rotated);
  bool LoadPrewPos(int deviceId, RECT* rect, bool* maximised);
  // Closes the connection and connects the window's render child again with
  // the current record (the record may name another phone by now).
  void Reconnect();
  // Closes the phone's connection, then has the render thread (which owns the
  // render child) destroy the child, and waits for it.
  void DestroyRenderWnd();
  // The record, copied for the caller.
  std::shared_ptr<DEVICEINFO> Device() const;
  // Screenshot callback of the core library; takes back the file-name tag
  // riding in the block's context.
  static void CaptureCallback(struct CoreDeviceAddr* addr, void* unused, int code, const char* data, int length);

  HWND m_renderWnd = nullptr;
  int m_playing = 0;
  UINT_PTR m_relayoutTimer = 0;
  UiTaskOwner m_uiTaskOwner;
  uint64_t m_lastInputTick = 0;
  std::string m_packageName;
  int m_titleHeight = 40;
  int m_toolbarWidth = 40;
  CStatic m_hintStatic;
  std::atomic<bool> m_closed{false};
  int m_qualityDropped = 0;
  std::shared_ptr<DEVICEINFO> m_device;
  int m_videoWidth = 720;
  int m_videoHeight = 1280;
  bool m_cameraNoticePending = true;
  bool m_microphoneNoticePending = true;
  std::atomic<bool> m_destroyed{false};
  // State of the push path's operations.
  int m_statusCode = 0;
  std::wstring m_statusText;
  std::atomic<int> m_lastLatency{0};
  std::atomic<uint64_t> m_macroRecordElapsed{0};
  std::atomic<int> m_keyboardSetCloses{0};

 private:
  int m_relayoutLeft = 0;  // pulses still to post
  mutable std::mutex m_hintLock;
  std::wstring m_hintText;  // under m_hintLock
};

class CPreviewTavroDlg : public CPreviewBaseDlg {
 public:
  CPreviewTavroDlg() = default;
};
