#include "KeyBoardSetDlg.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

#include "KeyBoardMouseDiscSetDlg.h"
#include "OverlayCanvas.h"
#include "common/commonfun/StrConvert.h"
#include "common/path_mgr/PathMgr.h"
#include "common/task/ThreadStarter.h"
#include "common/xlog/XLog.h"

namespace {

constexpr DWORD kLayoutRtl = 0x00400000L;  // WS_EX_LAYOUTRTL
constexpr short kWheelStep = 120;

// Plan values are doubles from a file: out-of-range and NaN values become
// the nearest int (0 for NaN) instead of undefined behaviour.
int32_t ToInt(double value) {
  if (std::isnan(value)) return 0;
  constexpr double lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::clamp(value, lo, hi));
}
float RoundToWhole(double value) { return static_cast<float>(ToInt(std::round(value))); }

bool Contains(const RECT& r, POINT p) { return ::PtInRect(&r, p) != FALSE; }

// A widget of the given kind, size and label, named after its record.
KeyBoardDrawInfo NewItem(HWND window, const std::string& ucid, int32_t kind, float width, float height,
                         std::wstring label) {
  KeyBoardDrawInfo item;
  item.name = AnsiToWide(ucid);
  item.window = window;
  item.kind = kind;
  item.width = width;
  item.height = height;
  item.label = std::move(label);
  return item;
}

void CentreOn(KeyBoardDrawInfo& item, const zeph::Point& p) {
  item.x = RoundToWhole(p.x - item.GetDrawWidth() / 2);
  item.y = RoundToWhole(p.y - item.height / 2);
}

void PlaceDisc(KeyBoardDrawInfo& item, const zeph::Point& origin, double radius) {
  item.x = RoundToWhole(origin.x - radius);
  item.y = RoundToWhole(origin.y - radius);
}

}  // namespace

IMPLEMENT_DYNAMIC(CKeyBoardSetDlg, CDialogEx)

BEGIN_MESSAGE_MAP(CKeyBoardSetDlg, CDialogEx)
ON_WM_PAINT()
ON_WM_MOUSEMOVE()
ON_WM_MOUSEWHEEL()
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONUP()
ON_WM_TIMER()
ON_MESSAGE(WM_KEYEDIT, &CKeyBoardSetDlg::OnKeyEditMessage)
ON_CONTROL(EN_SETFOCUS, CKeyBoardSetDlg::kKeyEditId, &CKeyBoardSetDlg::OnKeyEditSetFocus)
END_MESSAGE_MAP()

void CKeyBoardSetDlg::RegisterTemplate() {
  static std::once_flag once;
  std::call_once(once, [] {
    afx::DialogTemplate t;
    t.style = WS_POPUP | WS_SYSMENU;
    t.cx = 619;
    t.cy = 305;
    t.items = {{L"EDIT", L"", kKeyEditId, WS_CHILD | ES_CENTER | ES_AUTOHSCROLL, 0, 0, 0, 40, 14}};
    AfxRegisterDialogTemplate(IDD, t);
  });
}

CKeyBoardSetDlg::CKeyBoardSetDlg() : PublishingWindow(IDD, nullptr) {
  RegisterTemplate();
  mouseDragView.className = "ClassMouseDrag";
}

CKeyBoardSetDlg::~CKeyBoardSetDlg() {
  if (imeContext && ::IsWindow(m_hWnd)) ::ImmReleaseContext(m_hWnd, imeContext);
  imeContext = nullptr;
  // A popup still in front would keep its thread waiting: close it first.
  if (HWND popup = m_popupWnd.load()) ::PostMessageW(popup, WM_CLOSE, 0, 0);
  if (popupThread.joinable()) popupThread.join();
}

void CKeyBoardSetDlg::DoDataExchange(CDataExchange* dx) {
  CDialogEx::DoDataExchange(dx);
  DDX_Control(dx, kKeyEditId, keyEdit);
}

BOOL CKeyBoardSetDlg::OnInitDialog() {
  CDialogEx::OnInitDialog();
  ModifyStyleEx(0, WS_EX_LAYERED);
  ::SetLayeredWindowAttributes(m_hWnd, 0, 178, LWA_ALPHA);
  imageFolder = PathMgr::Instance()->GetExeDir() + L"res\\" + L"keyboardpng\\";
  if (ownerWindow) ::SetWindowLongPtrW(m_hWnd, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(ownerWindow));
  keyEdit.ShowWindow(SW_HIDE);
  return TRUE;
}

std::vector<KeyBoardDrawInfo> CKeyBoardSetDlg::GetDrawItems() const {
  std::lock_guard<CheckedSection> lock(itemLock);
  return drawItems;
}

void CKeyBoardSetDlg::SetSkillOptions(const std::wstring& name, bool castMode, bool waitRelease, bool noDirection) {
  std::lock_guard<CheckedSection> lock(itemLock);
  for (KeyBoardDrawInfo& widget : drawItems) {
    if (widget.name != name) continue;
    widget.castMode = castMode;
    widget.waitRelease = waitRelease;
    widget.noDirection = noDirection;
    break;
  }
}

void CKeyBoardSetDlg::ClearKeys() {
  {
    std::lock_guard<CheckedSection> lock(itemLock);
    drawItems.clear();
    keyboardPoints.clear();
    keyboardDisc = KeyboardDiscInfo();
    mouseTrigger = MouseTriggerInfo();
    mouseDragView = MouseDragInfo();
    mouseDragView.className = "ClassMouseDrag";
    mouseMDisc = MouseDiscInfo();
    keyboardDrags.clear();
    mouseODiscs.clear();
    crosshairs.clear();
    mouseDiscs.clear();
  }
  DrawKeys(1);
}

void CKeyBoardSetDlg::AddKeyboardPointItem(KeyboardPointInfo info) {
  if (info.type == KeyboardPointInfo::kMacroTap) return;
  KeyBoardDrawInfo item =
      NewItem(m_hWnd, info.ucid, kWidgetTapKey, 56, 40, info.description.empty() ? L"点击可编辑" : info.description);
  KeyBoardDrawKey key;
  key.keyCode = info.keys.key;
  key.secondKey = info.keys.secondKey;
  key.x = 20;
  key.y = 20;
  item.keys.push_back(key);
  CentreOn(item, info.point);
  std::lock_guard<CheckedSection> lock(itemLock);
  keyboardPoints.push_back(std::move(info));
  drawItems.push_back(std::move(item));
}

void CKeyBoardSetDlg::AddKeyboardDiscItem(KeyboardDiscInfo info) {
  KeyBoardDrawInfo item = NewItem(m_hWnd, info.ucid, kWidgetKeyDisc, 140, 140,
                                  info.description.empty() ? L"点击可编辑，滚轮可缩放" : info.description);
  item.InitFromKeyboardDisc(info);
  item.wheelScalable = true;
  PlaceDisc(item, info.origin, info.radius);
  std::lock_guard<CheckedSection> lock(itemLock);
  keyboardDisc = std::move(info);
  drawItems.push_back(std::move(item));
}

void CKeyBoardSetDlg::AddMouseTriggerItem(MouseTriggerInfo info) {
  KeyBoardDrawInfo item = NewItem(m_hWnd, info.ucid, kWidgetTrigger, 78, 78, L"鼠标左键开枪");
  item.keys.push_back(MakeDrawKey(1, 39, 39));
  CentreOn(item, info.point);
  std::lock_guard<CheckedSection> lock(itemLock);
  mouseTrigger = std::move(info);
  drawItems.push_back(std::move(item));
}

void CKeyBoardSetDlg::AddMouseODiscItem(uint16_t key, MouseODiscInfo info) {
  KeyBoardDrawInfo item = NewItem(m_hWnd, info.ucid, kWidgetLookAround, 78, 78, L"观察视角");
  item.levelMax = 20;
  item.level = info.sensitivity;
  item.keys.push_back(MakeDrawKey(key, 39, 39));
  CentreOn(item, info.origin);
  std::lock_guard<CheckedSection> lock(itemLock);
  if (!mouseODiscs.emplace(key, std::move(info)).second) return;  // the first record for a key wins
  drawItems.push_back(std::move(item));
}

void CKeyBoardSetDlg::AddMouseDragViewItem(MouseDragInfo info) {
  KeyBoardDrawInfo item = NewItem(m_hWnd, info.ucid, kWidgetDragView, 148, 148, L"右键拖动转动视角");
  item.levelMax = 10;
  item.level = ToInt(std::trunc(info.sensitivityX));
  item.dragMode = 1;
  item.keys.push_back(MakeDrawKey(2, 74, 74));
  CentreOn(item, info.origin);
  std::lock_guard<CheckedSection> lock(itemLock);
  mouseDragView = std::move(info);
  drawItems.push_back(std::move(item));
}

void CKeyBoardSetDlg::AddKeyboardDragItem(KeyboardDragInfo info) {
  KeyBoardDrawInfo item = NewItem(m_hWnd, info.ucid, kWidgetKeyDrag, 148, 148, L"点击可编辑");
  item.InitFromKeyboardDrag(info);
  item.levelMax = 10;
  item.level = info.sensitivity;
  CentreOn(item, info.origin);
  std::lock_guard<CheckedSection> lock(itemLock);
  keyboardDrags.push_back(std::move(info));
  drawItems.push_back(std::move(item));
}

void CKeyBoardSetDlg::AddMouseDiscItem(uint16_t key, MouseDiscInfo info) {
  KeyBoardDrawInfo item = NewItem(m_hWnd, info.ucid, kWidgetSkillDisc, 78, 78, L"请输入按键");
  item.scale = 1.0f;
  item.levelMax = 100;
  item.level = ToInt(std::round((info.indicatorRadius - 890) / 4888 * 100));
  item.castMode = info.castMode;
  item.waitRelease = info.waitRelease;
  item.noDirection = info.noDirection;
  item.keys.push_back(MakeDrawKey(key, 39, 39));
  CentreOn(item, info.origin);
  std::lock_guard<CheckedSection> lock(itemLock);
  if (!mouseDiscs.emplace(key, std::move(info)).second) return;
  drawItems.push_back(std::move(item));
}

void CKeyBoardSetDlg::AddCrosshairItem(uint16_t key, MouseDragInfo info) {
  KeyBoardDrawInfo item = NewItem(m_hWnd, info.ucid, kWidgetCrosshair, 78, 78, L"移动鼠标转动视角");
  item.levelMax = 100;
  item.sensX = ToInt(std::trunc(info.sensitivityX * 100));
  item.sensY = ToInt(std::trunc(info.sensitivityY * 100));
  item.dragMode = 0;
  item.keys.push_back(MakeDrawKey(key, 39, 39));
  CentreOn(item, info.origin);
  std::lock_guard<CheckedSection> lock(itemLock);
  if (!crosshairs.emplace(key, std::move(info)).second) return;
  drawItems.push_back(std::move(item));
}

void CKeyBoardSetDlg::AddMouseMDiscItem(MouseDiscInfo info) {
  KeyBoardDrawInfo item = NewItem(m_hWnd, info.ucid, kWidgetWalkDisc, 148, 148, L"右键行走(滚轮缩放)");
  item.scale = static_cast<float>(info.radius * 2 / 140);
  item.wheelScalable = true;
  item.castMode = info.castMode;
  item.waitRelease = info.waitRelease;
  item.noDirection = info.noDirection;
  item.keys.push_back(MakeDrawKey(2, 74, 74));
  PlaceDisc(item, info.origin, info.radius);
  std::lock_guard<CheckedSection> lock(itemLock);
  mouseMDisc = std::move(info);
  drawItems.push_back(std::move(item));
}

void CKeyBoardSetDlg::OnPaint() {
  CPaintDC dc(this);
  RECT client{};
  GetClientRect(&client);
  FillBlack(dc.m_hDC, client);
}

void CKeyBoardSetDlg::OnLButtonDown(UINT flags, CPoint point) {
  if (!(flags & MK_LBUTTON)) return CDialogEx::OnLButtonDown(flags, point);
  const POINT p{point.x, point.y};
  bool bodyHit = false;
  if (!keyEntryActive) {
    ::OutputDebugStringW(L"Left bt down int---------\n");
    std::optional<KeyBoardDrawInfo> optionsOf;
    const ItemClick click = ClickItems(p, bodyHit, optionsOf);
    if (optionsOf) ShowDiscSetDlg(*optionsOf);
    if (click == ItemClick::kRedraw) {
      DrawKeys(1);
      return CDialogEx::OnLButtonDown(flags, point);
    }
    if (click == ItemClick::kKeySelected) {
      PostMessage(WM_KEYEDIT, kKeyEditOpen, 0);
      return CDialogEx::OnLButtonDown(flags, point);
    }
  }
  if (keyEdit.m_hWnd) {
    keyEdit.SetWindowText(L"");
    keyEdit.ShowWindow(SW_HIDE);
  }
  if (keyEntryActive) {
    EndKeyEntry();
  } else if (!bodyHit) {
    AddTapKeyAt(p);
  }
  CDialogEx::OnLButtonDown(flags, point);
}

// The first widget hit wins: a close box anywhere, else in list order a
// widget's own control or its body.
CKeyBoardSetDlg::ItemClick CKeyBoardSetDlg::ClickItems(POINT p, bool& bodyHit,
                                                       std::optional<KeyBoardDrawInfo>& optionsOf) {
  std::lock_guard<CheckedSection> lock(itemLock);
  auto closed = std::find_if(drawItems.begin(), drawItems.end(),
                             [&](const KeyBoardDrawInfo& item) { return Contains(item.GetCloseRect(), p); });
  if (closed != drawItems.end()) {
    drawItems.erase(closed);
    return ItemClick::kRedraw;
  }
  for (KeyBoardDrawInfo& item : drawItems) {
    if (PressItemControl(item, p, optionsOf)) return ItemClick::kRedraw;
    if (!item.moving && Contains(item.GetBodyRect(), p)) {
      bodyHit = true;
      return PressItemBody(item, p) ? ItemClick::kKeySelected : ItemClick::kNone;
    }
  }
  return ItemClick::kNone;
}

bool CKeyBoardSetDlg::PressItemControl(KeyBoardDrawInfo& item, POINT p, std::optional<KeyBoardDrawInfo>& optionsOf) {
  switch (item.kind) {
    case kWidgetLookAround:
    case kWidgetDragView:
    case kWidgetKeyDrag: {
      const auto arrows = item.GetArrowRects();
      if (Contains(arrows.increase, p)) {
        item.level = std::min(item.levelMax, item.level + 1);
        return true;
      }
      if (Contains(arrows.decrease, p)) {
        item.level = std::max(1, item.level - 1);
        return true;
      }
      return false;
    }
    case kWidgetCrosshair: {
      const auto sliders = item.GetSliderRects();
      const bool horizontal = Contains(sliders.horizontalThumb, p);
      if (!horizontal && !Contains(sliders.verticalThumb, p)) return false;
      item.pressX = p.x;
      item.pressY = p.y;
      (horizontal ? item.draggingX : item.draggingY) = true;
      return true;
    }
    case kWidgetSkillDisc: {
      const auto skill = item.GetSkillRects();
      if (Contains(skill.precisionThumb, p)) {
        item.pressX = p.x;
        item.pressY = p.y;
        item.draggingY = true;
        return true;
      }
      if (Contains(skill.optionButton, p)) {
        optionsOf = item;  // opened once the lock is released: the popup's answer takes it
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}

bool CKeyBoardSetDlg::PressItemBody(KeyBoardDrawInfo& item, POINT p) {
  itemLock.AssertHeld();  // item is one of drawItems
  item.pressX = p.x;
  item.pressY = p.y;
  item.startX = static_cast<int32_t>(item.x);
  item.startY = static_cast<int32_t>(item.y);
  for (const auto& [keyName, rect] : item.GetKeyLabelRects()) {
    if (!Contains(rect, p)) continue;
    for (const KeyBoardDrawKey& key : item.keys) {
      if (key.name != keyName) continue;
      selectedItemName = item.name;
      selectedKeyName = key.name;
      selectionComboAllowed = key.comboAllowed;
      return true;
    }
  }
  item.moving = true;
  return false;
}

void CKeyBoardSetDlg::AddTapKeyAt(POINT p) {
  KeyBoardDrawInfo item;
  item.window = m_hWnd;
  item.label = L"点击可编辑";
  item.scale = 1.0f;
  item.x = static_cast<float>(p.x - 20);
  item.y = static_cast<float>(p.y - 20);
  item.InitDefaultLayout(kWidgetTapKey, 0, 0);
  AddDrawItem(std::move(item), kWidgetNone);
  DrawKeys(1);
}

void CKeyBoardSetDlg::AddDrawItem(KeyBoardDrawInfo item, int32_t replaceKind) {
  std::lock_guard<CheckedSection> lock(itemLock);
  std::vector<RECT> occupied;
  for (auto it = drawItems.begin(); it != drawItems.end();) {
    const bool rightButtonPair = (it->kind == kWidgetDragView || it->kind == kWidgetWalkDisc) &&
                                 (replaceKind == kWidgetDragView || replaceKind == kWidgetWalkDisc);
    bool sameKey = false;
    for (const KeyBoardDrawKey& old : it->keys) {
      if (old.keyCode <= 0) continue;
      for (const KeyBoardDrawKey& mine : item.keys)
        sameKey = sameKey || (old.keyCode == mine.keyCode && old.secondKey == mine.secondKey);
    }
    if ((replaceKind > 0 && replaceKind == it->kind) || rightButtonPair || sameKey) {
      it = drawItems.erase(it);
      continue;
    }
    RECT r = it->GetBodyRect();
    if (it->kind == kWidgetTapKey && r.right - r.left > 16) r.right -= 16;  // leave out its close strip
    occupied.push_back(r);
    ++it;
  }
  RECT client{};
  if (m_hWnd) GetClientRect(&client);
  const POINT offset = FindFreePosition(item.GetBodyRect(), occupied, client.bottom - client.top);
  item.x += static_cast<float>(offset.x);
  item.y += static_cast<float>(offset.y);
  drawItems.push_back(std::move(item));
}

POINT CKeyBoardSetDlg::FindFreePosition(const RECT& rect, const std::vector<RECT>& occupied, int clientHeight) {
  long dx = 0, dy = 0, column = 1;
  for (;;) {
    long top = rect.top + dy;
    if (clientHeight < top + 41) {
      dx = column * 40;
      dy = 0;
      ++column;
      top = rect.top;
    }
    const long left = rect.left + dx;
    auto e = std::find_if(occupied.begin(), occupied.end(),
                          [&](const RECT& o) { return o.left == left && o.top == top; });
    if (e == occupied.end()) return POINT{static_cast<LONG>(dx), static_cast<LONG>(dy)};
    dx += e->right - e->left;
    dy += e->bottom - e->top;
  }
}

void CKeyBoardSetDlg::OnMouseMove(UINT flags, CPoint point) {
  if (keyEntryActive) return CDialogEx::OnMouseMove(flags, point);
  const POINT p{point.x, point.y};
  RECT client{};
  GetClientRect(&client);
  bool redraw = false;
  {
    std::lock_guard<CheckedSection> lock(itemLock);
    for (KeyBoardDrawInfo& item : drawItems) {
      if (item.draggingX) {
        item.sensX = std::clamp<long>(long{p.x} - item.pressX + item.sensX, 1, 100);
        item.pressX = p.x;
        redraw = true;
        break;
      }
      if (item.draggingY) {
        if (item.kind == kWidgetCrosshair) item.sensY = std::clamp<long>(long{item.sensY} + item.pressY - p.y, 1, 100);
        if (item.kind == kWidgetSkillDisc) item.level = std::clamp<long>(long{item.pressY} + item.level - p.y, 0, 100);
        item.pressY = p.y;
        redraw = true;
        break;
      }
      const bool before[6] = {item.closeHover, item.hover,      item.hoverUp,
                              item.hoverDown,  item.hoverRange, item.hoverOption};
      bool inArea = false;
      if (Contains(item.GetCloseRect(), p)) {
        item.closeHover = true;
        ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
        inArea = true;
      } else if (item.kind == kWidgetLookAround || item.kind == kWidgetDragView || item.kind == kWidgetKeyDrag) {
        const auto arrows = item.GetArrowRects();
        if (Contains(arrows.increase, p)) item.hoverUp = inArea = true;
        if (Contains(arrows.decrease, p)) item.hoverDown = inArea = true;
      } else if (item.kind == kWidgetCrosshair) {
        const auto s = item.GetSliderRects();
        if (Contains(s.horizontalTrack, p) || Contains(s.horizontalThumb, p)) item.hoverDown = inArea = true;
        if (Contains(s.verticalTrack, p) || Contains(s.verticalThumb, p)) item.hoverUp = inArea = true;
      } else if (item.kind == kWidgetSkillDisc) {
        const auto s = item.GetSkillRects();
        if (Contains(s.precisionTrack, p) || Contains(s.precisionThumb, p)) item.hoverRange = inArea = true;
        if (Contains(s.optionButton, p)) item.hoverOption = inArea = true;
      }
      if (!inArea && (Contains(item.GetBodyRect(), p) || item.moving)) {
        item.closeHover = item.hoverUp = item.hoverDown = false;
        if (!item.moving) item.hover = true;
        if (item.moving && (flags & MK_LBUTTON)) {
          const long nx = long{item.startX} + p.x - item.pressX, ny = long{item.startY} + p.y - item.pressY;
          item.x = static_cast<float>(nx < 0 ? 0 : std::min<long>(nx, client.right));
          item.y = static_cast<float>(ny < 0 ? 0 : std::min<long>(ny, client.bottom));
          redraw = true;
        }
      } else if (!inArea) {
        item.closeHover = item.hover = item.hoverUp = item.hoverDown = item.hoverRange = item.hoverOption = false;
      }
      const bool after[6] = {item.closeHover, item.hover,      item.hoverUp,
                             item.hoverDown,  item.hoverRange, item.hoverOption};
      redraw = redraw || !std::equal(std::begin(before), std::end(before), std::begin(after));
    }
  }
  if (redraw) DrawKeys(1);
  CDialogEx::OnMouseMove(flags, point);
}

void CKeyBoardSetDlg::OnLButtonUp(UINT flags, CPoint point) {
  {
    std::lock_guard<CheckedSection> lock(itemLock);
    for (KeyBoardDrawInfo& item : drawItems) item.moving = item.draggingX = item.draggingY = false;
  }
  CDialogEx::OnLButtonUp(flags, point);
}

BOOL CKeyBoardSetDlg::OnMouseWheel(UINT flags, short delta, CPoint point) {
  if (keyEntryActive) return CDialogEx::OnMouseWheel(flags, delta, point);
  POINT p{};
  ::GetCursorPos(&p);
  ::ScreenToClient(m_hWnd, &p);
  ::OutputDebugStringW(L"Left bt down int---------\n");
  bool changed = false;
  {
    std::lock_guard<CheckedSection> lock(itemLock);
    for (KeyBoardDrawInfo& item : drawItems) {
      if (!item.wheelScalable || item.moving || !Contains(item.GetBodyRect(), p)) continue;
      const long cx = static_cast<long>(item.scale * item.GetDrawWidth() * 0.5f + item.x);
      const long cy = static_cast<long>(item.scale * item.height * 0.5f + item.y);
      if (delta == kWheelStep) {
        if (!(item.scale < 2.0f)) return TRUE;
        item.scale = static_cast<float>(item.scale + 0.2);
        changed = true;
      } else if (delta == -kWheelStep) {
        if (!(item.scale > 0.5f)) return TRUE;
        item.scale = static_cast<float>(item.scale - 0.2);
        changed = true;
      }
      item.x = static_cast<float>(cx) - item.scale * item.GetDrawWidth() * 0.5f;
      item.y = static_cast<float>(cy) - item.scale * item.height * 0.5f;
      break;
    }
  }
  if (changed) {
    ::OutputDebugStringW(L"mouse wheel 11---------\n");
    DrawKeys(1);
  }
  return CDialogEx::OnMouseWheel(flags, delta, point);
}

void CKeyBoardSetDlg::ShowDiscSetDlg(const KeyBoardDrawInfo& item) {
  const RECT b = item.GetSkillRects().optionButton;
  POINT topLeft{b.right + 5, b.top - 5}, bottomRight{b.right + 114, b.top + 69};
  ::ClientToScreen(m_hWnd, &topLeft);
  ::ClientToScreen(m_hWnd, &bottomRight);
  if (GetExStyle() & kLayoutRtl) std::swap(topLeft.x, bottomRight.x);
  const RECT placement{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
  if (popupThread.joinable()) popupThread.join();
  popupThread = StartThread(L"key popup", [this, item, placement] { CKeyBoardMouseDiscSetDlg::RunPopup(this, item, placement); });
}
