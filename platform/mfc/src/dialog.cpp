// Dialogs from templates described in code: creation, data exchange, the
// modal run and its end.
#include <afxdialogex.h>

#include <map>
#include <mutex>
#include <utility>

namespace {

// Builds dialogs from registered or directly supplied templates and runs them modally or
// modelessly. Create and DoModal look the template up through FindTemplate, CreateIndirect is
// handed one, and all three go through CreateFromTemplate, which makes the window, then its
// controls, and then sends WM_INITDIALOG. OnInitDialog fills the controls through UpdateData, OnOK
// reads them back, and EndDialog records the result that DoModal returns. The registered templates
// are shared by all threads under one lock.
struct Templates {
  std::mutex lock;
  std::map<UINT, afx::DialogTemplate> byId;
};
// Made on first use, so registration works even from another source's static initialiser, and
// never deleted, so the table stays usable during shutdown.
Templates& TheTemplates() {
  static auto* t = new Templates;
  return *t;
}

// Scales both corners from dialog units to pixels, so callers get the pixel size as right minus
// left and bottom minus top.
RECT Pixels(int x, int y, int cx, int cy) {
  RECT r{x, y, x + cx, y + cy};
  MapDialogRect(nullptr, &r);
  return r;
}

// The first control that takes the focus: visible, enabled, a tab stop.
HWND FirstTabStop(HWND dialog) {
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    const DWORD style = static_cast<DWORD>(GetWindowLongW(c, GWL_STYLE));
    if ((style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED)) return c;
  }
  return nullptr;
}

}  // namespace

void AfxRegisterDialogTemplate(UINT id, const afx::DialogTemplate& dialogTemplate) {
  auto& t = TheTemplates();
  std::lock_guard<std::mutex> g(t.lock);
  t.byId[id] = dialogTemplate;
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  // An object that already has its window is left alone, which lets the exchange run again without
  // subclassing the control a second time.
  if (control.m_hWnd || !dx->m_pDlgWnd) return;
  if (HWND h = ::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id)) control.SubclassWindow(h);
}

void DDX_Text(CDataExchange* dx, int id, CString& value) {
  if (dx->m_bSaveAndValidate)
    dx->m_pDlgWnd->GetDlgItemText(id, value);
  else
    dx->m_pDlgWnd->SetDlgItemText(id, value);
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
  if (dx->m_bSaveAndValidate)
    value = static_cast<int>(IsDlgButtonChecked(dx->m_pDlgWnd->m_hWnd, id));
  else
    CheckDlgButton(dx->m_pDlgWnd->m_hWnd, id, static_cast<UINT>(value));
}

IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_MESSAGE(WM_INITDIALOG, &CDialog::HandleInitDialog)
ON_COMMAND(IDOK, &CDialog::OnOK)
ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog() = default;
CDialog::CDialog(UINT templateId, CWnd* parent)
    : m_nIDHelp(templateId), m_pParentWnd(parent), m_templateId(templateId) {}
CDialog::~CDialog() = default;

// A template given to InitModalIndirect wins over the registered one. The result is a copy, so the
// lock need not be held while the dialog is built from it.
bool CDialog::FindTemplate(afx::DialogTemplate* out) const {
  if (m_hasIndirect) {
    *out = m_indirect;
    return true;
  }
  auto& t = TheTemplates();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.byId.find(m_templateId);
  if (it == t.byId.end()) return false;
  *out = it->second;
  return true;
}

void CDialog::InitModalIndirect(const afx::DialogTemplate& dialogTemplate, CWnd* parent) {
  m_indirect = dialogTemplate;
  m_hasIndirect = true;
  if (parent) m_pParentWnd = parent;
}

BOOL CDialog::CreateFromTemplate(const afx::DialogTemplate& t, HWND parent) {
  RECT r = Pixels(t.x, t.y, t.cx, t.cy);
  POINT origin{0, 0};  // positions are taken from the owner's client area
  if (parent && !(t.style & DS_ABSALIGN)) ::ClientToScreen(parent, &origin);
  r = {r.left + origin.x, r.top + origin.y, r.right + origin.x, r.bottom + origin.y};
  // WS_VISIBLE is held back until the controls exist and WM_INITDIALOG has been handled, so the
  // user does not see a half-built dialog.
  if (!CreateEx(t.exStyle, WC_DIALOG, t.title.c_str(), t.style & ~WS_VISIBLE, r.left, r.top, r.right - r.left,
                r.bottom - r.top, parent, nullptr))
    return FALSE;
  for (const auto& item : t.items) {
    RECT ir = Pixels(item.x, item.y, item.cx, item.cy);
    if (!CreateWindowExW(item.exStyle, item.className.c_str(), item.text.c_str(), item.style | WS_CHILD, ir.left,
                         ir.top, ir.right - ir.left, ir.bottom - ir.top, m_hWnd,
                         reinterpret_cast<HMENU>(static_cast<UINT_PTR>(item.id)), AfxGetInstanceHandle(), nullptr)) {
      // One control that cannot be made fails the whole dialog, and the window already created
      // must go with it.
      DestroyWindow();
      return FALSE;
    }
  }
  // Kept apart from m_hWnd because the WM_INITDIALOG handler may destroy the window; the check
  // after the message needs the original handle.
  HWND h = m_hWnd;
  HWND focus = FirstTabStop(h);
  // Must be set just before the message is sent: HandleInitDialog clears it and ignores a
  // WM_INITDIALOG that finds it unset.
  m_initDialogDue = true;
  const LRESULT setFocus = ::SendMessageW(h, WM_INITDIALOG, reinterpret_cast<WPARAM>(focus), 0);
  if (!IsWindow(h)) return FALSE;
  // A nonzero answer asks for the default focus; zero means the handler has placed the focus
  // itself. The handler may also have destroyed the control, hence the second window check.
  if (setFocus && focus && IsWindow(focus)) ::SetFocus(focus);
  if (t.style & DS_CENTER) CenterWindow();
  if (t.style & WS_VISIBLE) ::ShowWindow(h, SW_SHOWNORMAL);
  return TRUE;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
  m_templateId = templateId;
  m_nIDHelp = templateId;
  if (parent) m_pParentWnd = parent;
  afx::DialogTemplate t;
  if (!FindTemplate(&t)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return FALSE;
  }
  return CreateFromTemplate(t, m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr);
}

BOOL CDialog::CreateIndirect(const afx::DialogTemplate& dialogTemplate, CWnd* parent) {
  if (parent) m_pParentWnd = parent;
  return CreateFromTemplate(dialogTemplate, m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr);
}

// Returns -1 if no template is found, otherwise the value from ModalResult. The loop is armed
// before creation and run only if ContinueModal still agrees, so a dialog ended during its set-up
// never enters it.
INT_PTR CDialog::DoModal() {
  afx::DialogTemplate t;
  if (!FindTemplate(&t)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return -1;
  }
  HWND parent = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  // A parent that was disabled beforehand, for instance by an outer modal dialog, must stay so
  // afterwards.
  const bool reenableParent = parent && ::IsWindowEnabled(parent);
  if (reenableParent) ::EnableWindow(parent, FALSE);
  m_inDoModal = true;
  ArmModalLoop();  // before the window exists: EndDialog in OnInitDialog counts
  if (CreateFromTemplate(t, parent) && ContinueModal()) RunArmedModalLoop(MLF_SHOWONIDLE);
  if (m_hWnd)
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                   SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The parent is enabled before the dialog is destroyed; while it is disabled, Windows could not
  // activate it and would pick some other window.
  if (reenableParent) ::EnableWindow(parent, TRUE);
  if (m_hWnd) DestroyWindow();
  m_inDoModal = false;
  return ModalResult();
}

// Ending does not destroy the window: in a modal run DoModal does that once its loop has returned.
void CDialog::EndDialog(int result) {
  EndModalLoop(result);
  if (!m_inDoModal && m_hWnd) ::EndDialog(m_hWnd, result);  // a modeless dialog hides
}

LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM) {
  // Only the creation's own: a stray one (posted or sent later) would set
  // the dialog up a second time over what it has made.
  if (!std::exchange(m_initDialogDue, false)) return FALSE;
  return OnInitDialog();
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  // If the data exchange fails, the dialog stays open.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::PreTranslateMessage(MSG* msg) {
  if (CWnd::PreTranslateMessage(msg)) return TRUE;
  return PreTranslateInput(msg);
}

// Only keyboard and mouse messages are offered to IsDialogMessageW, which handles such keys as
// Tab, Enter and Escape; a TRUE result means the message is already dealt with and must not be
// dispatched again.
BOOL CDialog::PreTranslateInput(MSG* msg) {
  const bool key = msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST;
  const bool mouse = msg->message >= WM_MOUSEFIRST && msg->message <= WM_MOUSELAST;
  if (!key && !mouse) return FALSE;
  return ::IsDialogMessageW(m_hWnd, msg);
}

IMPLEMENT_DYNAMIC(CDialogEx, CDialog)

BEGIN_MESSAGE_MAP(CDialogEx, CDialog)
END_MESSAGE_MAP()

void CDialogEx::SetBackgroundColor(COLORREF color, BOOL repaint) {
  m_backgroundColor = color;
  if (repaint && m_hWnd) Invalidate();
}
