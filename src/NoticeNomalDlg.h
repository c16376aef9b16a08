// The modal message box every window uses: a white box with title, message,
// close and ok buttons (box mode), or a translucent one-line toast that goes
// away by itself.
#pragma once
#include <afxdialogex.h>
#include <windows.h>

#include <functional>
#include <map>
#include <string>

class CNoticeNomalDlg : public CDialogEx {
  DECLARE_DYNAMIC(CNoticeNomalDlg)
 public:
  enum { IDD = 152 };
  enum { kBoxMode = 0, kToastMode = 1 };

  CNoticeNomalDlg();
  ~CNoticeNomalDlg() override;

  // Registers the box's dialog template (once per process).
  static void RegisterTemplate();

  // Box mode. A centre of (0, 0) lets the box centre itself; onOk may be empty.
  void SetInfo(const HWND& owner, const POINT& center, const std::wstring& title, const std::wstring& text,
               std::function<void()> onOk);

  // What the last paint made clickable, by name ("closebtn20", "ok").
  const std::map<std::wstring, RECT>& HitRects() const { return m_hitRects; }

  HWND m_hOwner = nullptr;
  POINT m_center{0, 0};
  std::wstring m_title;
  std::wstring m_text;

 protected:
  std::wstring m_resDir;
  std::map<std::wstring, RECT> m_hitRects;
  DWORD m_backColor = 0xFFFFFFFF;
  DWORD m_titleColor = 0xFF333333;
  DWORD m_textColor = 0xFF666666;
  UINT_PTR m_timerId = 0;
  std::function<void()> m_onOk;

 public:
  int m_mode = kBoxMode;

 protected:
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  afx_msg int OnCreate(LPCREATESTRUCTW cs);
  afx_msg void OnPaint();
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  DECLARE_MESSAGE_MAP()

 private:
  POINT CenterPoint() const;
  void PlaceToast();
  void PaintBox(HDC dc, const RECT& rc);
  void PaintToast(HDC dc, const RECT& rc);
  // The pixel size in the header of "ok.png"; 118 x 40 when it cannot be read.
  SIZE OkButtonSize() const;
  const std::wstring* HitAt(POINT pt) const;
};
