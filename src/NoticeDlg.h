// The modeless announcement window of a browser client: a dark title strip,
// the announcement text wrapped over several lines and, for a typed
// announcement, a "查看详情" strip that hands the type back to the page.
#pragma once
#include <afxdialogex.h>
#include <windows.h>

#include <string>

#include "StaticTrans.h"

class CNoticeDlg : public CDialogEx {
  DECLARE_DYNAMIC(CNoticeDlg)
 public:
  enum { IDD = 148 };
  static constexpr UINT kTitleLabelId = 1053;

  CNoticeDlg();
  ~CNoticeDlg() override;

  // Registers the announcement's dialog template (once per process).
  static void RegisterTemplate();

  // An empty title keeps the previous one. Shown at the next paint; the label
  // keeps the title the window was created with.
  void SetContent(CString title, CString content, std::string type);

  const std::wstring& Title() const { return m_title; }
  const std::wstring& Content() const { return m_content; }
  const std::string& Type() const { return m_type; }

 protected:
  HFONT m_titleFont = nullptr;
  CStaticTrans m_titleLabel;
  std::wstring m_resDir;
  std::wstring m_title = L"公告";
  std::wstring m_content;
  std::string m_type;

  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnCancel() override;
  afx_msg void OnPaint();
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  DECLARE_MESSAGE_MAP()

 private:
  RECT DetailsRect() const;
  RECT CloseRect() const;
  bool PaintDetailsStrip(HDC dc, int width, int height);
  bool PaintCloseGlyph(HDC dc, const RECT& rc);
  bool PaintContent(HDC dc, int width, int height);
  void ShowDetails();
};
