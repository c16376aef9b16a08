// GDI subset over cairo. Every window has an off-screen ARGB surface of its
// client size that GetDC/BeginPaint draw into (no display exists); memory
// device contexts draw into the bitmap selected into them. The test side
// (gdiplus/test/surface.h) writes any window's surface out as PNG.
#pragma once
#include "win32/base.h"
#include "win32/paint.h"
#include "win32/window.h"

struct HDC__;
typedef HDC__* HDC;
struct HBITMAP__;
typedef HBITMAP__* HBITMAP;
struct HPEN__;
typedef HPEN__* HPEN;
struct HFONT__;
typedef HFONT__* HFONT;
typedef void* HGDIOBJ;

#define RGB(r, g, b) ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(rgb) ((BYTE)(rgb))
#define GetGValue(rgb) ((BYTE)(((WORD)(rgb)) >> 8))
#define GetBValue(rgb) ((BYTE)((rgb) >> 16))
#define CLR_INVALID 0xFFFFFFFF

typedef struct tagPAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
} PAINTSTRUCT, *LPPAINTSTRUCT;

// Validates the window; the DC draws into the window's surface.
HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT ps);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
// Null for no window. The desktop (null window) gets a DC on a screen-sized
// scratch surface.
HDC GetDC(HWND hwnd);
HDC GetWindowDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);

// A memory DC starts with a 1 x 1 monochrome-sized stock bitmap selected.
HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);
// 32-bit bitmaps; a zero size gives a 1 x 1 bitmap, as GDI does.
HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy);
HBITMAP CreateBitmap(int cx, int cy, UINT planes, UINT bitsPerPixel, const void* bits);
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);

#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_BRUSH 0
#define BLACK_BRUSH 4
#define NULL_PEN 8
#define DEFAULT_GUI_FONT 17
HGDIOBJ GetStockObject(int index);
HBRUSH CreateSolidBrush(COLORREF color);
HPEN CreatePen(int style, int width, COLORREF color);

#define FW_NORMAL 400
#define FW_BOLD 700
#define DEFAULT_CHARSET 1
// Only the height in pixels (the character cell, ascent and descent, for a
// positive one; the character height for a negative one), the weight and the
// face are kept.
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCWSTR face);
#define LF_FACESIZE 32
typedef struct tagLOGFONTW {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
} LOGFONTW, *LPLOGFONTW;
typedef LOGFONTW LOGFONT;
// CreateFontW with the record's fields (the same ones are kept).
HFONT CreateFontIndirectW(const LOGFONTW* logFont);
// Width and line height of the text in the DC's font (the system font, 16
// pixels high, when none is selected).
BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int count, LPSIZE size);

#define DT_TOP 0x00000000
#define DT_LEFT 0x00000000
#define DT_CENTER 0x00000001
#define DT_RIGHT 0x00000002
#define DT_VCENTER 0x00000004
#define DT_BOTTOM 0x00000008
#define DT_WORDBREAK 0x00000010
#define DT_SINGLELINE 0x00000020
#define DT_NOCLIP 0x00000100
#define DT_CALCRECT 0x00000400
#define DT_NOPREFIX 0x00000800
// Text in the DC's font, text colour and (OPAQUE mode) background colour,
// aligned in the rectangle; lines break at "\n" and, with DT_WORDBREAK, where
// they would overflow. Returns the height of the text from the rectangle's top.
int DrawTextW(HDC hdc, LPCWSTR text, int count, LPRECT rect, UINT format);
#define PS_SOLID 0

#define COLOR_MENU 4
#define COLOR_WINDOW 5
#define COLOR_WINDOWTEXT 8
#define COLOR_BTNFACE 15
#define COLOR_GRAYTEXT 17
#define COLOR_3DFACE COLOR_BTNFACE
DWORD GetSysColor(int index);
HBRUSH GetSysColorBrush(int index);

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush);

// Blits may draw into a window of another thread: they and the test side's
// readers of window pixels are serialised.
#define SRCCOPY 0x00CC0020
#define BLACKNESS 0x00000042
#define WHITENESS 0x00FF0062
BOOL BitBlt(HDC dest, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop);
BOOL StretchBlt(HDC dest, int x, int y, int cx, int cy, HDC src, int xSrc, int ySrc, int cxSrc, int cySrc, DWORD rop);

#define AC_SRC_OVER 0x00
#define AC_SRC_ALPHA 0x01
typedef struct _BLENDFUNCTION {
  BYTE BlendOp;
  BYTE BlendFlags;
  BYTE SourceConstantAlpha;
  BYTE AlphaFormat;
} BLENDFUNCTION;
// Source pixels are premultiplied when AC_SRC_ALPHA is set.
BOOL AlphaBlend(HDC dest, int x, int y, int cx, int cy, HDC src, int xSrc, int ySrc, int cxSrc, int cySrc,
                BLENDFUNCTION blend);

#define TRANSPARENT 1
#define OPAQUE 2
int SetBkMode(HDC hdc, int mode);
int GetBkMode(HDC hdc);
COLORREF SetBkColor(HDC hdc, COLORREF color);
COLORREF GetBkColor(HDC hdc);
COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF GetTextColor(HDC hdc);
COLORREF GetPixel(HDC hdc, int x, int y);
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);

#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define LOGPIXELSX 88
#define LOGPIXELSY 90
// LOGPIXELS of a window DC is its monitor's DPI; of others the system DPI.
int GetDeviceCaps(HDC hdc, int index);

// The icon's registered picture (win32::SetIconResource) at the system icon
// size (SM_CXICON x SM_CYICON), blended over the DC; FALSE for an icon
// without a readable picture.
BOOL DrawIcon(HDC hdc, int x, int y, HICON icon);

// Window origin of a DC (where its drawing lands on its surface).
BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT old);

// Regions: rectangles and rounded rectangles, kept as shapes.
#define ERROR 0
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3
HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int widthEllipse, int heightEllipse);
// The system owns the region afterwards; a null region removes the clip.
int SetWindowRgn(HWND hwnd, HRGN region, BOOL redraw);
// Copies the window's region into an existing one; ERROR when it has none.
int GetWindowRgn(HWND hwnd, HRGN region);
int GetRgnBox(HRGN region, LPRECT rect);

void OutputDebugStringW(LPCWSTR text);
void OutputDebugStringA(LPCSTR text);

// MulDiv rounds half away from zero; -1 on a zero divisor.
int MulDiv(int number, int numerator, int denominator);

// The header of a device-independent bitmap (screen capture buffers).
typedef struct tagBITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER;

#ifdef UNICODE
#define OutputDebugString OutputDebugStringW
#define CreateFont CreateFontW
#define CreateFontIndirect CreateFontIndirectW
#define GetTextExtentPoint32 GetTextExtentPoint32W
#define DrawText DrawTextW
#endif
#include "win32/opengl.h"
