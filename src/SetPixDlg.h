// The quality picker: a small pop-up list under a preview's quality button,
// run modally on a thread of its own. It marks the current quality, sends the
// chosen one to the preview and closes; it also closes as soon as it is no
// longer the foreground window.
#pragma once
#include <afxdialogex.h>
#include <windows.h>

#include "PngButton.h"
#include "common/cef/DeviceInfo.h"

class CSetPixDlg : public CDialogEx {
  DECLARE_DYNAMIC(CSetPixDlg)
 public:
  enum { IDD = 137 };
  enum : UINT { kItem1080Id = 1033, kItem720Id = 1030, kItem480Id = 1031, kItem360Id = 1032 };

  // What the preview gives the picker.
  struct Options {
    RECT rect{0, 0, 0, 0};       // where the picker goes on the screen
    BYTE hdSupported = 1;        // 1 when the 1080p item is offered
    int quality = kQuality720p;  // a VideoQuality
    HWND ownerWnd = nullptr;     // the preview that hears of the choice
  };

  explicit CSetPixDlg(const Options& options);
  ~CSetPixDlg() override;
  // Dialog template 137 with the four items (once per process).
  static void RegisterTemplate();

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  BOOL OnInitDialog() override;
  // Pictures of the four items for the current quality; the current item
  // shows its highlighted picture.
  void LoadItemPictures();
  void SetItemPictures(CPngButton& item, const wchar_t* normal, const wchar_t* active);
  // The foreground watch's tick: closes the picker once it has lost the
  // foreground without a choice.
  void WatchForeground();
  void Choose(int code);

  afx_msg int OnCreate(LPCREATESTRUCTW cs);
  afx_msg void OnPaint();
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void OnItem1080();
  afx_msg void OnItem720();
  afx_msg void OnItem480();
  afx_msg void OnItem360();
  DECLARE_MESSAGE_MAP()

 private:
  CPngButton m_item1080;
  CPngButton m_item720;
  CPngButton m_item480;
  CPngButton m_item360;
  CString m_resDir;
  RECT m_rect;
  int m_chosen = 0;  // 1 once an item was clicked
  int m_quality;
  HWND m_ownerWnd;
  BYTE m_hdSupported;
};
