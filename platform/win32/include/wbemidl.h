// <wbemidl.h>: the WMI subset: a locator, one namespace ("ROOT\CIMV2"),
// WQL queries of the form SELECT * | names FROM class [WHERE conditions with
// AND, NOT, parentheses, IS [NOT] NULL and LIKE with % and _],
// and objects whose properties are read by name. The classes and their
// properties are read from the machine's /proc and /sys below the facts root
// (win32/test/sysinfo.h): Win32_BaseBoard, Win32_BIOS, Win32_ComputerSystem,
// Win32_Processor, Win32_VideoController, Win32_NetworkAdapter,
// Win32_DiskDrive and Win32_QuickFixEngineering (no objects here).
#pragma once
#include <objbase.h>

// Automation strings and variants.
typedef OLECHAR* BSTR;
BSTR SysAllocString(const OLECHAR* text);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);

typedef unsigned short VARTYPE;
enum VARENUM : VARTYPE { VT_EMPTY = 0, VT_NULL = 1, VT_I2 = 2, VT_I4 = 3, VT_BSTR = 8, VT_BOOL = 11, VT_UI2 = 18 };
typedef short VARIANT_BOOL;
typedef struct tagVARIANT {
  VARTYPE vt;
  WORD wReserved1, wReserved2, wReserved3;
  union {
    LONG lVal;
    short iVal;
    USHORT uiVal;
    VARIANT_BOOL boolVal;
    BSTR bstrVal;
  };
} VARIANT, *LPVARIANT;
void VariantInit(VARIANT* value);
HRESULT VariantClear(VARIANT* value);

// COM security: recorded and answered S_OK (RPC_E_TOO_LATE on a second call
// of CoInitializeSecurity in the process, as COM does).
#define RPC_C_AUTHN_LEVEL_DEFAULT 0
#define RPC_C_AUTHN_LEVEL_CALL 3
#define RPC_C_IMP_LEVEL_IMPERSONATE 3
#define RPC_C_AUTHN_WINNT 10
#define RPC_C_AUTHZ_NONE 0
#define EOAC_NONE 0
#define RPC_E_TOO_LATE ((HRESULT)0x80010119L)
HRESULT CoInitializeSecurity(void* securityDescriptor, LONG authServices, void* authList, void* reserved1,
                             DWORD authnLevel, DWORD impLevel, void* authInfo, DWORD capabilities, void* reserved3);
HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD authnService, DWORD authzService, OLECHAR* serverPrincipal,
                          DWORD authnLevel, DWORD impLevel, void* authInfo, DWORD capabilities);

#define WBEM_FLAG_RETURN_IMMEDIATELY 0x10
#define WBEM_FLAG_FORWARD_ONLY 0x20
#define WBEM_INFINITE 0xFFFFFFFF
#define WBEM_S_NO_ERROR 0
#define WBEM_S_FALSE 1
#define WBEM_E_FAILED ((HRESULT)0x80041001L)
#define WBEM_E_NOT_FOUND ((HRESULT)0x80041002L)
#define WBEM_E_ACCESS_DENIED ((HRESULT)0x80041003L)
#define WBEM_E_INVALID_PARAMETER ((HRESULT)0x80041008L)
#define WBEM_E_INVALID_CLASS ((HRESULT)0x80041010L)
#define WBEM_E_INVALID_QUERY ((HRESULT)0x80041017L)
#define WBEM_E_INVALID_NAMESPACE ((HRESULT)0x8004100EL)
typedef LONG CIMTYPE;

extern const CLSID CLSID_WbemLocator;
extern const IID IID_IWbemLocator;
extern const IID IID_IWbemServices;
extern const IID IID_IEnumWbemClassObject;
extern const IID IID_IWbemClassObject;

struct IWbemContext;
struct IWbemClassObject : IUnknown {
  // value gets VT_BSTR, VT_I4 or VT_NULL (a property without a value);
  // WBEM_E_NOT_FOUND for a name the class does not have.
  virtual HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE* type, LONG* flavor) = 0;
};
struct IEnumWbemClassObject : IUnknown {
  // WBEM_S_FALSE with *returned below count once the objects run out.
  virtual HRESULT STDMETHODCALLTYPE Next(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned) = 0;
};
struct IWbemServices : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR language, const BSTR query, LONG flags, IWbemContext* context,
                                              IEnumWbemClassObject** result) = 0;
};
struct IWbemLocator : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR nameSpace, const BSTR user, const BSTR password,
                                                  const BSTR locale, LONG securityFlags, const BSTR authority,
                                                  IWbemContext* context, IWbemServices** services) = 0;
};

namespace win32 {
// clang-format off
template <> inline const IID& IidOf<IWbemLocator>() { return IID_IWbemLocator; }
template <> inline const IID& IidOf<IWbemServices>() { return IID_IWbemServices; }
template <> inline const IID& IidOf<IEnumWbemClassObject>() { return IID_IEnumWbemClassObject; }
template <> inline const IID& IidOf<IWbemClassObject>() { return IID_IWbemClassObject; }
// clang-format on
}  // namespace win32
