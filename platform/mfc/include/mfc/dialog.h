// Dialogs described in code. A program registers its dialog templates (what
// a .rc file holds) by id with AfxRegisterDialogTemplate; CDialog builds the
// window and its controls from the template, sends WM_INITDIALOG
// (OnInitDialog, once: a later WM_INITDIALOG is not handled) and, for
// DoModal, runs a modal loop on the calling thread until EndDialog. OK and
// Cancel (and WM_CLOSE, Esc, Enter) reach OnOK and OnCancel.
#pragma once
#include <atomic>
#include <string>
#include <vector>

#include "mfc/wnd.h"

namespace afx {
// One control of a template; coordinates in dialog units.
struct DialogItem {
  std::wstring className;  // "BUTTON", "STATIC", "EDIT" or any registered class
  std::wstring text;
  UINT id = 0;
  DWORD style = WS_CHILD | WS_VISIBLE;
  DWORD exStyle = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
};
struct DialogTemplate {
  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  DWORD exStyle = 0;
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  std::wstring title;
  std::vector<DialogItem> items;
};
}  // namespace afx

// Replaces any template of that id.
void AfxRegisterDialogTemplate(UINT id, const afx::DialogTemplate& dialogTemplate);

class CDataExchange {
 public:
  CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}
  BOOL m_bSaveAndValidate;
  CWnd* m_pDlgWnd;
};

// Binds the control of that id to the object (once).
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
void DDX_Text(CDataExchange* dx, int id, CString& value);
void DDX_Check(CDataExchange* dx, int id, int& value);

class CDialog : public CWnd {
  DECLARE_DYNAMIC(CDialog)
 public:
  CDialog();
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);
  ~CDialog() override;

  // Modal: returns EndDialog's code; -1 when the dialog could not be made
  // (no template), and for a window that ended otherwise (destroyed, or a
  // WM_QUIT, which is posted again for the outer loops) the code as it stood
  // (-1 unless EndDialog ran).
  virtual INT_PTR DoModal();
  // Modeless: the window exists (and shows when the template says so).
  virtual BOOL Create(UINT templateId, CWnd* parent = nullptr);
  BOOL CreateIndirect(const afx::DialogTemplate& dialogTemplate, CWnd* parent = nullptr);
  // Uses this template instead of a registered one (the next DoModal).
  void InitModalIndirect(const afx::DialogTemplate& dialogTemplate, CWnd* parent = nullptr);
  // From any thread. Ends the modal loop with the code; a modeless dialog
  // is only hidden.
  virtual void EndDialog(int result);
  void MapDialogRect(LPRECT rect) const { ::MapDialogRect(m_hWnd, rect); }
  void SetDefID(UINT id) { ::SendMessageW(m_hWnd, DM_SETDEFID, id, 0); }
  DWORD GetDefID() const { return static_cast<DWORD>(::SendMessageW(m_hWnd, DM_GETDEFID, 0, 0)); }
  void NextDlgCtrl() const {}
  void PrevDlgCtrl() const {}

  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  BOOL PreTranslateMessage(MSG* msg) override;

  UINT m_nIDHelp = 0;  // the template id
  CWnd* m_pParentWnd = nullptr;

 protected:
  afx_msg LRESULT HandleInitDialog(WPARAM wParam, LPARAM lParam);
  BOOL CreateFromTemplate(const afx::DialogTemplate& dialogTemplate, HWND parent);
  // Lets the dialog manager handle keys and mouse messages of the dialog.
  BOOL PreTranslateInput(MSG* msg);
  DECLARE_MESSAGE_MAP()

 private:
  bool FindTemplate(afx::DialogTemplate* out) const;
  UINT m_templateId = 0;
  bool m_hasIndirect = false;
  afx::DialogTemplate m_indirect;
  std::atomic<bool> m_inDoModal{false};  // EndDialog may run on any thread
  bool m_initDialogDue = false;  // the window's thread: WM_INITDIALOG of the creation not yet handled
};
