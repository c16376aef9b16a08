// Streams over global memory blocks and OLE pictures: the picture
// loader decodes PNG, JPEG, BMP and GIF (first frame) through stb_image.
#pragma once
#include "win32/base.h"
#include "win32/clipboard.h"
#include "win32/gdi.h"
#include "win32/shell.h"

extern const IID IID_IStream;
extern const IID IID_IPicture;

struct IStream : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) = 0;
  virtual HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG size, ULONG* written) = 0;
};
typedef IStream* LPSTREAM;

// A stream over the block (read position at its start); the block is freed
// with the stream when deleteOnRelease is set.
HRESULT CreateStreamOnHGlobal(HGLOBAL mem, BOOL deleteOnRelease, LPSTREAM* stream);

typedef LONG OLE_XSIZE_HIMETRIC;
typedef LONG OLE_YSIZE_HIMETRIC;
typedef LONG OLE_XPOS_HIMETRIC;
typedef LONG OLE_YPOS_HIMETRIC;
typedef UINT OLE_HANDLE;

struct IPicture : IUnknown {
  // Sizes in hundredths of a millimetre at the system DPI.
  virtual HRESULT STDMETHODCALLTYPE get_Width(OLE_XSIZE_HIMETRIC* width) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Height(OLE_YSIZE_HIMETRIC* height) = 0;
  // The source rectangle is in HIMETRIC with y upwards: (0, height, width,
  // -height) is the whole picture upright. Transparent pixels are not drawn.
  virtual HRESULT STDMETHODCALLTYPE Render(HDC hdc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc,
                                           OLE_YPOS_HIMETRIC ySrc, OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc,
                                           LPCRECT bounds) = 0;
};
typedef IPicture* LPPICTURE;

// Reads size bytes (the whole stream when 0) and decodes them.
HRESULT OleLoadPicture(LPSTREAM stream, LONG size, BOOL runMode, REFIID riid, LPVOID* out);
