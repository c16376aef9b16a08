// The modal chooser in which the user picks the PC camera or microphone that
// goes through to a cloud phone. It returns its choice to the start that runs
// it: after DoModal, Choice() holds the selected name for ok, an empty name
// for close and cancel; DoModal itself always answers cancel.
#pragma once
#include <afxdialogex.h>
#include <windows.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "StaticTrans.h"

class CCameraSelectDlg : public CDialogEx {
  DECLARE_DYNAMIC(CCameraSelectDlg)
 public:
  enum { IDD = 150 };
  enum : UINT { kTitleLabelId = 1058 };

  CCameraSelectDlg();
  ~CCameraSelectDlg() override;
  // Dialog template 150 with its caption label (once per process).
  static void RegisterTemplate();

  void SetDeviceList(const HWND& owner, const std::vector<std::wstring>& names, bool isCamera, int selectedIndex);
  // What the user chose: the name for ok, empty for close or cancel; nothing
  // when the chooser ended otherwise.
  const std::optional<std::wstring>& Choice() const { return m_choice; }

 protected:
  enum class ItemStyle { kNormal, kHover, kSelected };

  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  afx_msg int OnCreate(LPCREATESTRUCTW cs);
  afx_msg void OnPaint();
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  DECLARE_MESSAGE_MAP()

 private:
  friend struct CameraSelectDlgTestPeer;

  // Members in the order of the chooser's data model.
  CStaticTrans m_titleLabel;
  std::wstring m_caption = L"选择摄像头";
  HFONT m_titleFont = nullptr;
  std::wstring m_resDir;
  HWND m_hOwner = nullptr;
  std::vector<std::wstring> m_names;
  std::set<std::wstring> m_nameSet;
  DWORD m_backColor = 0xFFFFFFFF;
  DWORD m_textColor = 0xFF000000;
  std::map<std::wstring, RECT> m_buttonRects;
  std::map<std::wstring, RECT> m_itemRects;
  std::wstring m_selectedName;
  int m_selectedIndex = 0;
  bool m_isCamera = true;
  std::wstring m_hoveredName;
  bool m_overItem = false;
  std::optional<std::wstring> m_choice;

  // Rectangles of the item at position i (from 0).
  static RECT ItemRect(int i);
  static RECT IconRect(int i);
  static RECT NameRect(int i);
  std::wstring Skin(const wchar_t* file) const { return m_resDir + file; }
  void PaintItem(int i, ItemStyle style);
  // Repaints every item but the selected one: the item named hover in hover
  // style, the one named normal (or every one, when normal is null) in
  // normal style.
  void RepaintUnselected(const std::wstring* hover, const std::wstring* normal);
  // The name under the point: first match in key order, or null.
  static const std::wstring* NameAt(const std::map<std::wstring, RECT>& rects, POINT pt);
};
