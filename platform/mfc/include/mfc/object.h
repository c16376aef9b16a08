// CObject with run-time class information, and CCmdTarget with message
// maps. A message map is a table of entries, each matching a message (and
// for WM_COMMAND a notification code and a range of ids) and calling a member
// through a small function; the macros below build those tables as the
// framework's source code expects them:
//
//   BEGIN_MESSAGE_MAP(CMainDlg, CDialogEx)
//     ON_WM_SIZE()
//     ON_MESSAGE(WM_TRAY_NOTIFY, &CMainDlg::OnTrayNotify)
//     ON_BN_CLICKED(1036, &CMainDlg::OnBnClickedClose)
//   END_MESSAGE_MAP()
#pragma once
#include <windows.h>

#include "mfc/cstring.h"
#include "mfc/types.h"

#define afx_msg
#define PASCAL
#define AFXAPI
#define AFX_CDECL

// Gives objects run-time class information and routes window messages to member functions through
// static tables. Both are chains: a class's record leads to its base's, and a search starts at the
// object's own class and moves towards the root. A virtual function finds the starting record for
// an object, while a static member names the record of one given class. The DECLARE_ macros go in
// the class and need their IMPLEMENT_ or BEGIN_MESSAGE_MAP counterpart in one source file. Once an
// entry matches, its thunk unpacks wParam and lParam into the handler's typed arguments.
class CObject;
// One constant record per class. Records are compared by address, so a class must have exactly
// one; the name plays no part in the comparison.
struct CRuntimeClass {
  LPCSTR m_lpszClassName;
  int m_nObjectSize;
  const CRuntimeClass* m_pBaseClass;
  // Null for classes made with IMPLEMENT_DYNAMIC, which cannot be created by record.
  CObject* (*m_pfnCreateObject)();
  // The object comes from new, so the caller owns it and deletes it; null when the class has no
  // creator.
  CObject* CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
  // A class counts as derived from itself, since the walk starts at this. A null base gives false,
  // because the loop stops before it would compare a null record.
  bool IsDerivedFrom(const CRuntimeClass* base) const {
    for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass)
      if (c == base) return true;
    return false;
  }
};

// RUNTIME_CLASS(CWnd) becomes &CWnd::classCWnd, so the argument must be a bare class name that can
// be pasted onto "class". The const_cast only fits the pointer type of GetRuntimeClass; the record
// itself is const and must not be written.
#define RUNTIME_CLASS(class_name) (const_cast<CRuntimeClass*>(&class_name::class##class_name))
// Leaves the access level at public, so members that follow need their own access specifier.
#define DECLARE_DYNAMIC(class_name)             \
 public:                                        \
  static const CRuntimeClass class##class_name; \
  CRuntimeClass* GetRuntimeClass() const override;
#define DECLARE_DYNCREATE(class_name) \
  DECLARE_DYNAMIC(class_name)         \
  static CObject* CreateObject();
// The record is built from addresses and constants alone, so it does not depend on the order in
// which source files are initialised. The base must have a record too, or the name pasted for it
// does not exist.
#define IMPLEMENT_RUNTIMECLASS_(class_name, base_class_name, creator)                                     \
  const CRuntimeClass class_name::class##class_name = {#class_name, static_cast<int>(sizeof(class_name)), \
                                                       RUNTIME_CLASS(base_class_name), creator};          \
  CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }
#define IMPLEMENT_DYNAMIC(class_name, base_class_name) IMPLEMENT_RUNTIMECLASS_(class_name, base_class_name, nullptr)
// Needs a default constructor that can be called, because the creator runs a plain new without
// arguments.
#define IMPLEMENT_DYNCREATE(class_name, base_class_name)         \
  CObject* class_name::CreateObject() { return new class_name; } \
  IMPLEMENT_RUNTIMECLASS_(class_name, base_class_name, &class_name::CreateObject)

// The constructor and copy operations are protected, so only derived classes can be instantiated.
// The virtual destructor lets an object from CreateObject be deleted through CObject*.
class CObject {
 public:
  static const CRuntimeClass classCObject;
  virtual ~CObject() = default;
  virtual CRuntimeClass* GetRuntimeClass() const;
  // Asks the virtual GetRuntimeClass, so the answer follows the real object and not the pointer's
  // type. A class without DECLARE_DYNAMIC of its own answers as its nearest base that has one.
  bool IsKindOf(const CRuntimeClass* c) const { return GetRuntimeClass()->IsDerivedFrom(c); }

 protected:
  CObject() = default;
  CObject(const CObject&) = default;
  CObject& operator=(const CObject&) = default;
};

class CCmdTarget;
// Calls the handler of one entry with the message's parameters; true when
// the entry handled it (*result is the message's result).
typedef bool (*AFX_PMSGTHUNK)(CCmdTarget* target, WPARAM wParam, LPARAM lParam, LRESULT* result);
// One row of a message map. Rows for messages other than WM_COMMAND leave the ids at 0, and the
// last row of a table has a null pfn.
struct AFX_MSGMAP_ENTRY {
  UINT nMessage;
  UINT nCode;  // WM_COMMAND: the notification code
  UINT nID;    // WM_COMMAND: the first and last id
  UINT nLastID;
  AFX_PMSGTHUNK pfn;
};
struct AFX_MSGMAP {
  // Must be the static function of the base class: the virtual GetMessageMap would return the
  // object's own table again and the walk would never reach the base.
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};

// Root of the classes with message maps. Thunks receive their target as this type and cast it to
// the class that wrote the map, which holds because the walk visits only tables of the object's
// own class and its bases.
class CCmdTarget : public CObject {
  DECLARE_DYNAMIC(CCmdTarget)
 public:
  // Routes a command (WM_COMMAND's id and code) through the message maps.
  virtual BOOL OnCmdMsg(UINT nID, int nCode);
  static const AFX_MSGMAP* GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const;

 protected:
  // The first entry of the maps (own, then the bases') that takes the message.
  bool DispatchMapEntry(UINT message, UINT code, UINT id, WPARAM wParam, LPARAM lParam, LRESULT* result);
};

// Leaves the access level at protected, so it usually stands at the end of a class or before a new
// access specifier.
#define DECLARE_MESSAGE_MAP()                   \
 protected:                                     \
  static const AFX_MSGMAP* GetThisMessageMap(); \
  const AFX_MSGMAP* GetMessageMap() const override;

// Opens a function body and an array that END_MESSAGE_MAP closes, so only entry macros may stand
// between the two. As the thunks are written inside a member function, they can call protected and
// private handlers of the class.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                      \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                                 \
    using ThisClass [[maybe_unused]] = theClass;                                    \
    using TheBaseClass = baseClass;                                                 \
    static const AFX_MSGMAP_ENTRY messageEntries[] = {
// The row of zeros ends the table, which carries no length. Both tables are function-local
// statics, so the returned pointer stays valid after the call.
#define END_MESSAGE_MAP()                                                                      \
  { 0, 0, 0, 0, nullptr }                                                                      \
  }                                                                                            \
  ;                                                                                            \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &messageEntries[0]}; \
  return &messageMap;                                                                          \
  }

// An entry whose handler body uses `self` (ThisClass*), wParam and lParam and
// sets `result`.
#define AFX_MSG_ENTRY_(msg, code, id, lastId, body)                                                       \
  {msg, code, id, lastId, [](CCmdTarget* target, WPARAM wParam, LPARAM lParam, LRESULT* result) -> bool { \
     [[maybe_unused]] auto* self = static_cast<ThisClass*>(target);                                       \
     (void)wParam, (void)lParam, (void)result;                                                            \
     body;                                                                                                \
     return true;                                                                                         \
   }},
// For messages matched by number alone: code and ids are 0. Handlers that return void leave
// *result as the caller set it.
#define AFX_WM_(msg, body) AFX_MSG_ENTRY_(msg, 0, 0, 0, body)

// The handler takes the raw WPARAM and LPARAM, and its return value becomes the message's result.
#define ON_MESSAGE(message, memberFxn) AFX_WM_(message, *result = (self->*(memberFxn))(wParam, lParam))
// BN_CLICKED and STN_CLICKED are 0 as well, so ON_COMMAND and ON_BN_CLICKED for one id give rows
// with the same key, and the earlier one takes the message.
#define ON_COMMAND(id, memberFxn) AFX_MSG_ENTRY_(WM_COMMAND, 0, id, id, (self->*(memberFxn))())
// Both ends belong to the range. With 100 to 110, a command from id 105 calls the handler with
// 105, read from the low word of wParam.
#define ON_COMMAND_RANGE(id, idLast, memberFxn) \
  AFX_MSG_ENTRY_(WM_COMMAND, 0, id, idLast, (self->*(memberFxn))(static_cast<UINT>(LOWORD(wParam))))
#define ON_CONTROL(code, id, memberFxn) AFX_MSG_ENTRY_(WM_COMMAND, code, id, id, (self->*(memberFxn))())
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_BN_DOUBLECLICKED(id, memberFxn) ON_CONTROL(BN_DOUBLECLICKED, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
#define ON_STN_CLICKED(id, memberFxn) ON_CONTROL(STN_CLICKED, id, memberFxn)
// Notifications a control handles itself (reflected from its parent).
#define WM_REFLECT_BASE 0xBC00
// The row's message is 0xBC00 + 0x0111 = 0xBD11. Its ids are 0 because the row sits in the
// control's own map, where there is no id to choose by.
#define ON_CONTROL_REFLECT(code, memberFxn) \
  AFX_MSG_ENTRY_(WM_REFLECT_BASE + WM_COMMAND, code, 0, 0, (self->*(memberFxn))())
#define ON_BN_CLICKED_REFLECT(memberFxn) ON_CONTROL_REFLECT(BN_CLICKED, memberFxn)

// The result matters here: -1 from OnCreate makes Windows abandon the creation of the window.
#define ON_WM_CREATE() AFX_WM_(WM_CREATE, *result = self->OnCreate(reinterpret_cast<LPCREATESTRUCTW>(lParam)))
// This and the entries below call the handler by name on ThisClass, and CWnd's handlers are not
// virtual. A class derived from ThisClass therefore needs its own entry for its own handler to be
// called; without a handler in ThisClass the name finds the inherited one.
#define ON_WM_DESTROY() AFX_WM_(WM_DESTROY, self->OnDestroy())
#define ON_WM_CLOSE() AFX_WM_(WM_CLOSE, self->OnClose())
#define ON_WM_PAINT() AFX_WM_(WM_PAINT, self->OnPaint())
// The client size is unsigned, unlike the position in ON_WM_MOVE, which can be negative on a
// monitor left of or above the primary one.
#define ON_WM_SIZE() AFX_WM_(WM_SIZE, self->OnSize(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)))
#define ON_WM_MOVE() AFX_WM_(WM_MOVE, self->OnMove(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)))
#define ON_WM_TIMER() AFX_WM_(WM_TIMER, self->OnTimer(static_cast<UINT_PTR>(wParam)))
#define ON_WM_SHOWWINDOW() \
  AFX_WM_(WM_SHOWWINDOW, self->OnShowWindow(static_cast<BOOL>(wParam), static_cast<UINT>(lParam)))
// Windows uses the low four bits of wParam itself, so a handler masks the id with 0xFFF0 before
// comparing it with an SC_ value.
#define ON_WM_SYSCOMMAND() AFX_WM_(WM_SYSCOMMAND, self->OnSysCommand(static_cast<UINT>(wParam), lParam))
#define ON_WM_QUERYDRAGICON() AFX_WM_(WM_QUERYDRAGICON, *result = reinterpret_cast<LRESULT>(self->OnQueryDragIcon()))
// The words of lParam are read as signed: a low word of 0xFFF6 gives x = -10, as happens when the
// mouse is captured and leaves the window.
#define AFX_MOUSE_(msg, fn) \
  AFX_WM_(msg, self->fn(static_cast<UINT>(wParam), CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam))))
#define ON_WM_LBUTTONDOWN() AFX_MOUSE_(WM_LBUTTONDOWN, OnLButtonDown)
#define ON_WM_LBUTTONUP() AFX_MOUSE_(WM_LBUTTONUP, OnLButtonUp)
#define ON_WM_LBUTTONDBLCLK() AFX_MOUSE_(WM_LBUTTONDBLCLK, OnLButtonDblClk)
#define ON_WM_RBUTTONDOWN() AFX_MOUSE_(WM_RBUTTONDOWN, OnRButtonDown)
#define ON_WM_RBUTTONUP() AFX_MOUSE_(WM_RBUTTONUP, OnRButtonUp)
#define ON_WM_MOUSEMOVE() AFX_MOUSE_(WM_MOUSEMOVE, OnMouseMove)
#define ON_WM_MOUSEHOVER() AFX_MOUSE_(WM_MOUSEHOVER, OnMouseHover)
// For non-client messages the same unpacking yields a hit-test code instead of key flags, and the
// point is in screen coordinates.
#define ON_WM_NCLBUTTONDOWN() AFX_MOUSE_(WM_NCLBUTTONDOWN, OnNcLButtonDown)
#define ON_WM_DROPFILES() AFX_WM_(WM_DROPFILES, self->OnDropFiles(reinterpret_cast<HDROP>(wParam)))
#define ON_WM_NCLBUTTONUP() AFX_MOUSE_(WM_NCLBUTTONUP, OnNcLButtonUp)
// The handler changes the rectangle in place; the result is set to TRUE to report the message as
// processed.
#define ON_WM_SIZING() AFX_WM_(WM_SIZING, self->OnSizing(static_cast<UINT>(wParam), reinterpret_cast<LPRECT>(lParam)); *result = TRUE)
#define ON_WM_WINDOWPOSCHANGED() AFX_WM_(WM_WINDOWPOSCHANGED, self->OnWindowPosChanged(reinterpret_cast<WINDOWPOS*>(lParam)))
#define ON_WM_MOUSELEAVE() AFX_WM_(WM_MOUSELEAVE, self->OnMouseLeave())
// The wheel distance is signed: a high word of 0xFF88 is -120, one notch towards the user. The
// point is in screen coordinates.
#define ON_WM_MOUSEWHEEL()                                                                                \
  AFX_WM_(WM_MOUSEWHEEL, *result = self->OnMouseWheel(LOWORD(wParam), static_cast<short>(HIWORD(wParam)), \
                                                      CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam))))
#define ON_WM_NCHITTEST() \
  AFX_WM_(WM_NCHITTEST, *result = self->OnNcHitTest(CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam))))
#define ON_WM_GETMINMAXINFO() AFX_WM_(WM_GETMINMAXINFO, self->OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lParam)))
// CWnd is named only where the macro is expanded, so a source file using this entry needs
// mfc/wnd.h. The window passed may be a temporary wrapper and should not be kept.
#define ON_WM_SETCURSOR()                                                                                             \
  AFX_WM_(WM_SETCURSOR, *result = self->OnSetCursor(CWnd::FromHandle(reinterpret_cast<HWND>(wParam)), LOWORD(lParam), \
                                                    HIWORD(lParam)))
// The low word of lParam is the repeat count and the high word the flags, so bit 30, "was already
// down", arrives as 0x4000 in the handler's last argument.
#define AFX_KEY_(msg, fn) \
  AFX_WM_(msg,            \
          self->fn(static_cast<UINT>(wParam), static_cast<UINT>(LOWORD(lParam)), static_cast<UINT>(HIWORD(lParam))))
#define ON_WM_KEYDOWN() AFX_KEY_(WM_KEYDOWN, OnKeyDown)
#define ON_WM_KEYUP() AFX_KEY_(WM_KEYUP, OnKeyUp)
#define ON_WM_CHAR() AFX_KEY_(WM_CHAR, OnChar)
// The other window is null when no window had the focus.
#define ON_WM_SETFOCUS() AFX_WM_(WM_SETFOCUS, self->OnSetFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wParam))))
#define ON_WM_KILLFOCUS() AFX_WM_(WM_KILLFOCUS, self->OnKillFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wParam))))
#define ON_WM_ACTIVATE()                                                                                  \
  AFX_WM_(WM_ACTIVATE, self->OnActivate(LOWORD(wParam), CWnd::FromHandle(reinterpret_cast<HWND>(lParam)), \
                                        static_cast<BOOL>(HIWORD(wParam))))
// The data belongs to the sender and is valid only during the call; a handler that needs it later
// copies it.
#define ON_WM_COPYDATA()                                                                            \
  AFX_WM_(WM_COPYDATA, *result = self->OnCopyData(CWnd::FromHandle(reinterpret_cast<HWND>(wParam)), \
                                                  reinterpret_cast<COPYDATASTRUCT*>(lParam)))
#define ON_WM_HOTKEY()                                                                            \
  AFX_WM_(WM_HOTKEY, self->OnHotKey(static_cast<UINT>(wParam), static_cast<UINT>(LOWORD(lParam)), \
                                    static_cast<UINT>(HIWORD(lParam))))

#ifndef CTLCOLOR_STATIC
// The values follow the order of the WM_CTLCOLOR* messages, since the kind is found by
// subtraction: WM_CTLCOLORSTATIC 0x0138 - WM_CTLCOLORMSGBOX 0x0132 = 6.
#define CTLCOLOR_MSGBOX 0
#define CTLCOLOR_EDIT 1
#define CTLCOLOR_LISTBOX 2
#define CTLCOLOR_BTN 3
#define CTLCOLOR_DLG 4
#define CTLCOLOR_SCROLLBAR 5
#define CTLCOLOR_STATIC 6
#endif
// One entry per WM_CTLCOLOR* message; the handler gets the CTLCOLOR_ kind.
#define AFX_CTLCOLOR_(msg)                                                                           \
  AFX_WM_(msg, *result = reinterpret_cast<LRESULT>(self->OnCtlColor(                                 \
                   CDC::FromHandle(reinterpret_cast<HDC>(wParam)), CWnd::FromHandle(reinterpret_cast<HWND>(lParam)), \
                   (msg) - WM_CTLCOLORMSGBOX)))
// Expands to seven rows that share one OnCtlColor; the brush it returns becomes the message's
// result.
#define ON_WM_CTLCOLOR()                                                                      \
  AFX_CTLCOLOR_(WM_CTLCOLORMSGBOX) AFX_CTLCOLOR_(WM_CTLCOLOREDIT) AFX_CTLCOLOR_(WM_CTLCOLORLISTBOX) \
  AFX_CTLCOLOR_(WM_CTLCOLORBTN) AFX_CTLCOLOR_(WM_CTLCOLORDLG) AFX_CTLCOLOR_(WM_CTLCOLORSCROLLBAR)   \
  AFX_CTLCOLOR_(WM_CTLCOLORSTATIC)
