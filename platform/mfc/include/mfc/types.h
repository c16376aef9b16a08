// CPoint, CSize and CRect: the Win32 point, size and rectangle with the
// framework's helpers.
#pragma once
#include <windows.h>

#include <algorithm>

// Adds constructors, arithmetic and geometry to the Win32 structures by deriving from them without
// new data or virtual functions, so the objects keep the layout Win32 calls expect. Sizes and
// points convert into each other and serve as offsets for rectangles, whose changes mostly go
// through a few basic helpers. A rectangle includes its left and top edges and excludes the right
// and bottom ones. Its edges may be in the wrong order; nothing corrects that until NormalizeRect
// is called.
class CSize : public tagSIZE {
 public:
  CSize() noexcept : tagSIZE{0, 0} {}
  CSize(int x, int y) noexcept : tagSIZE{x, y} {}
  CSize(SIZE s) noexcept : tagSIZE(s) {}
  CSize(POINT p) noexcept : tagSIZE{p.x, p.y} {}
  // Both words are sign-extended: 0xFFFF0005 gives cx = 5 and cy = -1. Explicit, so that a plain
  // number does not silently become a size.
  explicit CSize(DWORD packed) noexcept
      : tagSIZE{static_cast<short>(LOWORD(packed)), static_cast<short>(HIWORD(packed))} {}
  bool operator==(SIZE s) const noexcept { return cx == s.cx && cy == s.cy; }
  bool operator!=(SIZE s) const noexcept { return !(*this == s); }
  void operator+=(SIZE s) noexcept { cx += s.cx, cy += s.cy; }
  void operator-=(SIZE s) noexcept { cx -= s.cx, cy -= s.cy; }
  CSize operator+(SIZE s) const noexcept { return CSize(cx + s.cx, cy + s.cy); }
  CSize operator-(SIZE s) const noexcept { return CSize(cx - s.cx, cy - s.cy); }
  CSize operator-() const noexcept { return CSize(-cx, -cy); }
  void SetSize(int x, int y) noexcept { cx = x, cy = y; }
};

// A position, or an offset when added to another point. The plain POINT and SIZE overloads let
// Win32 structures be used directly as operands.
class CPoint : public tagPOINT {
 public:
  CPoint() noexcept : tagPOINT{0, 0} {}
  CPoint(int x, int y) noexcept : tagPOINT{x, y} {}
  CPoint(POINT p) noexcept : tagPOINT(p) {}
  CPoint(SIZE s) noexcept : tagPOINT{s.cx, s.cy} {}
  // From a message's lParam: signed low and high words.
  explicit CPoint(LPARAM packed) noexcept : tagPOINT{GET_X_LPARAM(packed), GET_Y_LPARAM(packed)} {}
  void Offset(int dx, int dy) noexcept { x += dx, y += dy; }
  void Offset(POINT p) noexcept { Offset(p.x, p.y); }
  void Offset(SIZE s) noexcept { Offset(s.cx, s.cy); }
  void SetPoint(int px, int py) noexcept { x = px, y = py; }
  bool operator==(POINT p) const noexcept { return x == p.x && y == p.y; }
  bool operator!=(POINT p) const noexcept { return !(*this == p); }
  void operator+=(SIZE s) noexcept { Offset(s); }
  void operator-=(SIZE s) noexcept { Offset(-s.cx, -s.cy); }
  void operator+=(POINT p) noexcept { Offset(p); }
  void operator-=(POINT p) noexcept { Offset(-p.x, -p.y); }
  CPoint operator+(SIZE s) const noexcept { return CPoint(x + s.cx, y + s.cy); }
  CPoint operator-(SIZE s) const noexcept { return CPoint(x - s.cx, y - s.cy); }
  CPoint operator+(POINT p) const noexcept { return CPoint(x + p.x, y + p.y); }
  // The difference of two positions is a distance, hence a CSize; subtracting a SIZE gives a
  // position again.
  CSize operator-(POINT p) const noexcept { return CSize(x - p.x, y - p.y); }
  CPoint operator-() const noexcept { return CPoint(-x, -y); }
};

// Constructors store the edges as given, without sorting them.
class CRect : public tagRECT {
 public:
  CRect() noexcept : tagRECT{0, 0, 0, 0} {}
  CRect(int l, int t, int r, int b) noexcept : tagRECT{l, t, r, b} {}
  CRect(const RECT& r) noexcept : tagRECT(r) {}
  // Reads through the pointer at once, so it must not be null.
  CRect(LPCRECT r) noexcept : tagRECT(*r) {}
  // The far corner is derived: point (10, 20) with size (30, 40) gives right = 40 and bottom = 60.
  CRect(POINT p, SIZE s) noexcept : tagRECT{p.x, p.y, p.x + s.cx, p.y + s.cy} {}
  CRect(POINT topLeft, POINT bottomRight) noexcept : tagRECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y} {}

  // Negative when the edges are swapped.
  int Width() const noexcept { return right - left; }
  int Height() const noexcept { return bottom - top; }
  CSize Size() const noexcept { return CSize(Width(), Height()); }
  // Views left and top as one point, relying on their being adjacent in RECT in the order of x and
  // y. The reference writes into this rectangle and lives no longer than it.
  CPoint& TopLeft() noexcept { return *reinterpret_cast<CPoint*>(&left); }
  CPoint& BottomRight() noexcept { return *reinterpret_cast<CPoint*>(&right); }
  const CPoint& TopLeft() const noexcept { return *reinterpret_cast<const CPoint*>(&left); }
  const CPoint& BottomRight() const noexcept { return *reinterpret_cast<const CPoint*>(&right); }
  // Integer division drops the fraction towards zero: edges 0 and 5 give 2, edges -5 and 0 give
  // -2.
  CPoint CenterPoint() const noexcept { return CPoint((left + right) / 2, (top + bottom) / 2); }
  // Lets a CRect be passed where Win32 fills in a RECT; the call then writes straight into this
  // object.
  operator LPRECT() noexcept { return this; }
  operator LPCRECT() const noexcept { return this; }

  // Swapped edges count as empty too. (5, 5, 5, 5) is empty but not null, as IsRectNull wants all
  // four edges at 0.
  bool IsRectEmpty() const noexcept { return right <= left || bottom <= top; }
  bool IsRectNull() const noexcept { return left == 0 && top == 0 && right == 0 && bottom == 0; }
  // With left = 0 and right = 10, x = 9 is inside and x = 10 is not, so adjoining rectangles never
  // share a point. An empty rectangle contains none.
  bool PtInRect(POINT p) const noexcept { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  void SetRect(int l, int t, int r, int b) noexcept { left = l, top = t, right = r, bottom = b; }
  void SetRectEmpty() noexcept { SetRect(0, 0, 0, 0); }
  void CopyRect(LPCRECT r) noexcept { *static_cast<RECT*>(this) = *r; }
  bool EqualRect(LPCRECT r) const noexcept {
    return left == r->left && top == r->top && right == r->right && bottom == r->bottom;
  }
  // Moves both opposite edges, so the width grows by twice x: 10 to 20 inflated by 3 becomes 7 to
  // 23, from 10 wide to 16.
  void InflateRect(int x, int y) noexcept { left -= x, top -= y, right += x, bottom += y; }
  void InflateRect(SIZE s) noexcept { InflateRect(s.cx, s.cy); }
  void InflateRect(int l, int t, int r, int b) noexcept { left -= l, top -= t, right += r, bottom += b; }
  // The four fields are margins for the four sides here, not a position.
  void InflateRect(LPCRECT r) noexcept { InflateRect(r->left, r->top, r->right, r->bottom); }
  // Deflating by more than half the width swaps the edges: 0 to 4 by 3 becomes 3 to 1, which
  // IsRectEmpty reports as empty.
  void DeflateRect(int x, int y) noexcept { InflateRect(-x, -y); }
  void DeflateRect(SIZE s) noexcept { InflateRect(-s.cx, -s.cy); }
  void DeflateRect(int l, int t, int r, int b) noexcept { InflateRect(-l, -t, -r, -b); }
  void DeflateRect(LPCRECT r) noexcept { DeflateRect(r->left, r->top, r->right, r->bottom); }
  void OffsetRect(int x, int y) noexcept { left += x, right += x, top += y, bottom += y; }
  void OffsetRect(POINT p) noexcept { OffsetRect(p.x, p.y); }
  void OffsetRect(SIZE s) noexcept { OffsetRect(s.cx, s.cy); }
  // The right edge is set first because Width() still needs the old left edge. Moving 10 to 30 to
  // x = 5 gives right = 25, then left = 5.
  void MoveToX(int x) noexcept { right = x + Width(), left = x; }
  void MoveToY(int y) noexcept { bottom = y + Height(), top = y; }
  void MoveToXY(int x, int y) noexcept { MoveToX(x), MoveToY(y); }
  void MoveToXY(POINT p) noexcept { MoveToXY(p.x, p.y); }
  void NormalizeRect() noexcept {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
  }
  // False (and an empty rectangle) when they do not meet.
  bool IntersectRect(LPCRECT a, LPCRECT b) noexcept {
    // All four values are computed before any edge is stored, so a or b may be this rectangle.
    // Rectangles that merely touch give zero width and count as not meeting.
    SetRect(std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
            std::min(a->bottom, b->bottom));
    if (IsRectEmpty()) {
      SetRectEmpty();
      return false;
    }
    return true;
  }
  bool UnionRect(LPCRECT a, LPCRECT b) noexcept {
    // The copies allow a or b to be this rectangle, which is overwritten below.
    const CRect ra(a), rb(b);
    // An empty rectangle adds nothing, so the other is taken unchanged; otherwise its coordinates
    // would stretch the result. When both are empty, b is copied as it is and the result is false.
    if (ra.IsRectEmpty())
      *this = rb;
    else if (rb.IsRectEmpty())
      *this = ra;
    else
      SetRect(std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
              std::max(a->bottom, b->bottom));
    return !IsRectEmpty();
  }
  // Compares edges exactly, so two empty rectangles at different places are unequal.
  bool operator==(const RECT& r) const noexcept { return EqualRect(&r); }
  bool operator!=(const RECT& r) const noexcept { return !EqualRect(&r); }
  void operator+=(POINT p) noexcept { OffsetRect(p); }
  void operator-=(POINT p) noexcept { OffsetRect(-p.x, -p.y); }
  CRect operator+(POINT p) const noexcept {
    CRect r(*this);
    r.OffsetRect(p);
    return r;
  }
};
