// <dxgi.h>: the adapter enumeration subset. Adapters are this machine's
// graphics devices under /sys/class/drm (none when it has none) unless a
// test sets a list (win32/test/sysinfo.h).
#pragma once
#include <objbase.h>

#define DXGI_ERROR_NOT_FOUND ((HRESULT)0x887A0002L)
#define DXGI_ERROR_INVALID_CALL ((HRESULT)0x887A0001L)
#define DXGI_ADAPTER_FLAG_NONE 0
#define DXGI_ADAPTER_FLAG_REMOTE 1
#define DXGI_ADAPTER_FLAG_SOFTWARE 2

typedef struct _LUID {
  DWORD LowPart;
  LONG HighPart;
} LUID, *PLUID;

typedef struct DXGI_ADAPTER_DESC1 {
  WCHAR Description[128];
  UINT VendorId;
  UINT DeviceId;
  UINT SubSysId;
  UINT Revision;
  SIZE_T DedicatedVideoMemory;
  SIZE_T DedicatedSystemMemory;
  SIZE_T SharedSystemMemory;
  LUID AdapterLuid;
  UINT Flags;
} DXGI_ADAPTER_DESC1;

extern const IID IID_IDXGIObject;
extern const IID IID_IDXGIAdapter;
extern const IID IID_IDXGIAdapter1;
extern const IID IID_IDXGIFactory;
extern const IID IID_IDXGIFactory1;

struct IDXGIObject : IUnknown {};
struct IDXGIAdapter : IDXGIObject {};
struct IDXGIAdapter1 : IDXGIAdapter {
  virtual HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* desc) = 0;
};
struct IDXGIFactory : IDXGIObject {};
struct IDXGIFactory1 : IDXGIFactory {
  // DXGI_ERROR_NOT_FOUND once index is past the last adapter.
  virtual HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT index, IDXGIAdapter1** adapter) = 0;
};

HRESULT CreateDXGIFactory1(REFIID riid, void** factory);

namespace win32 {
template <>
inline const IID& IidOf<IDXGIAdapter1>() {
  return IID_IDXGIAdapter1;
}
template <>
inline const IID& IidOf<IDXGIFactory1>() {
  return IID_IDXGIFactory1;
}
}  // namespace win32
