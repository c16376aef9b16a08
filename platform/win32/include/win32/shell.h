// Shell subset: known folders (from the XDG locations), item-id lists (an
// owned path here), folder creation, and the COM objects the system uses: the
// file-open dialog (scripted in tests, win32/test/shell.h), shell links
// (a .lnk that is a symbolic link resolves to its target) and the desktop
// folder's path parser.
#pragma once
#include <type_traits>

#include "win32/base.h"
#include "win32/file.h"

#ifndef ERROR_CANCELLED
#define ERROR_CANCELLED 1223L
#endif
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0L)
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106L)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)

// Known folders. XDG: APPDATA is $XDG_DATA_HOME or ~/.local/share, PERSONAL is
// $XDG_DOCUMENTS_DIR or ~/Documents, LOCAL_APPDATA is $XDG_CACHE_HOME or
// ~/.cache. The two XDG base folders are created on first request, as XDG asks.
#define CSIDL_PERSONAL 0x0005
#define CSIDL_MYDOCUMENTS CSIDL_PERSONAL
#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
#define CSIDL_FLAG_CREATE 0x8000
#define SHGFP_TYPE_CURRENT 0
#define SHGFP_TYPE_DEFAULT 1

typedef struct _ITEMIDLIST ITEMIDLIST;  // opaque; freed with ILFree or CoTaskMemFree
typedef ITEMIDLIST* LPITEMIDLIST;
typedef const ITEMIDLIST* LPCITEMIDLIST;
typedef ITEMIDLIST* PIDLIST_ABSOLUTE;
typedef const ITEMIDLIST* PCIDLIST_ABSOLUTE;
typedef ITEMIDLIST* PIDLIST_RELATIVE;
typedef const ITEMIDLIST* PCUIDLIST_RELATIVE;
typedef const ITEMIDLIST* PCUITEMID_CHILD;
typedef const PCUITEMID_CHILD* PCUITEMID_CHILD_ARRAY;

// path receives at most MAX_PATH characters.
HRESULT SHGetFolderPathW(HWND owner, int csidl, HANDLE token, DWORD flags, LPWSTR path);
HRESULT SHGetSpecialFolderLocation(HWND owner, int csidl, PIDLIST_ABSOLUTE* pidl);
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR path);
void ILFree(PIDLIST_RELATIVE pidl);
// Paths have no separate short form here: the long path is returned as it is.
DWORD GetShortPathNameW(LPCWSTR longPath, LPWSTR shortPath, DWORD cchBuffer);
// Creates every missing folder of an absolute path; returns a Win32 error code.
int SHCreateDirectoryExW(HWND owner, LPCWSTR path, const SECURITY_ATTRIBUTES* sa);
// File information: attributes (a shortcut, which here is a symbolic link,
// is SFGAO_LINK), the display name (the name part) and a type name. There are
// no icons here: hIcon stays null. 0 when the path does not exist.
#define SFGAO_LINK 0x00010000u
#define SFGAO_FOLDER 0x20000000u
#define SFGAO_FILESYSTEM 0x40000000u
#define SHGFI_SMALLICON 0x000000001
#define SHGFI_ICON 0x000000100
#define SHGFI_DISPLAYNAME 0x000000200
#define SHGFI_TYPENAME 0x000000400
#define SHGFI_ATTRIBUTES 0x000000800
struct HICON__;
typedef HICON__* HICON;
typedef struct _SHFILEINFOW {
  HICON hIcon;
  int iIcon;
  DWORD dwAttributes;
  WCHAR szDisplayName[MAX_PATH];
  WCHAR szTypeName[80];
} SHFILEINFOW;
DWORD_PTR SHGetFileInfoW(LPCWSTR path, DWORD fileAttributes, SHFILEINFOW* info, UINT infoSize, UINT flags);
// Recorded (win32/test/shell.h); nothing is shown here.
HRESULT SHOpenFolderAndSelectItems(PCIDLIST_ABSOLUTE folder, UINT count, PCUITEMID_CHILD_ARRAY items, DWORD flags);

// The folder browser. Its outcome comes from the dialog script
// (win32test::ScriptDialogResult / ScriptDialogCancel; unscripted: cancelled);
// the callback gets BFFM_INITIALIZED with a hidden window of the calling
// thread that takes BFFM_SETSELECTIONW, and the request is journalled.
typedef int(CALLBACK* BFFCALLBACK)(HWND hwnd, UINT message, LPARAM lParam, LPARAM data);
typedef struct _browseinfoW {
  HWND hwndOwner;
  PCIDLIST_ABSOLUTE pidlRoot;
  LPWSTR pszDisplayName;  // MAX_PATH characters: the chosen folder's name
  LPCWSTR lpszTitle;
  UINT ulFlags;
  BFFCALLBACK lpfn;
  LPARAM lParam;
  int iImage;
} BROWSEINFOW, *LPBROWSEINFOW;
#define BIF_RETURNONLYFSDIRS 0x00000001
#define BFFM_INITIALIZED 1
#define BFFM_SETSELECTIONW (0x0400 + 103)
// The chosen folder as an item-id list (free with ILFree), or null when cancelled.
PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW bi);

// COM.
typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
#define STDMETHODCALLTYPE
#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_ALL 0x17
#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_DISABLE_OLE1DDE 0x4
#define STGM_READ 0x00000000L

inline bool IsEqualGUID(REFGUID a, REFGUID b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         __builtin_memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }

extern const IID IID_IUnknown;
extern const IID IID_IModalWindow;
extern const IID IID_IFileDialog;
extern const IID IID_IFileOpenDialog;
extern const IID IID_IShellItem;
extern const IID IID_IShellItemArray;
extern const IID IID_IShellLinkW;
extern const IID IID_IPersistFile;
extern const IID IID_IShellFolder;
extern const CLSID CLSID_FileOpenDialog;
extern const CLSID CLSID_ShellLink;

struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
typedef IUnknown* LPUNKNOWN;

struct IModalWindow : IUnknown {
  // S_OK when confirmed; HRESULT_FROM_WIN32(ERROR_CANCELLED) when cancelled.
  virtual HRESULT STDMETHODCALLTYPE Show(HWND owner) = 0;
};

typedef DWORD FILEOPENDIALOGOPTIONS;
#define FOS_OVERWRITEPROMPT 0x00000002
#define FOS_STRICTFILETYPES 0x00000004
#define FOS_NOCHANGEDIR 0x00000008
#define FOS_PICKFOLDERS 0x00000020
#define FOS_FORCEFILESYSTEM 0x00000040
#define FOS_ALLOWMULTISELECT 0x00000200
#define FOS_PATHMUSTEXIST 0x00000800
#define FOS_FILEMUSTEXIST 0x00001000

enum SIGDN : DWORD {
  SIGDN_NORMALDISPLAY = 0x00000000,
  SIGDN_FILESYSPATH = 0x80058000,
};

struct IShellItem : IUnknown {
  // *name is allocated with CoTaskMemAlloc.
  virtual HRESULT STDMETHODCALLTYPE GetDisplayName(SIGDN form, LPWSTR* name) = 0;
};

struct IShellItemArray : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetItemAt(DWORD index, IShellItem** item) = 0;
};

typedef struct _COMDLG_FILTERSPEC {
  LPCWSTR pszName;
  LPCWSTR pszSpec;
} COMDLG_FILTERSPEC;

struct IFileDialog : IModalWindow {
  virtual HRESULT STDMETHODCALLTYPE SetFileTypes(UINT count, const COMDLG_FILTERSPEC* filters) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOptions(FILEOPENDIALOGOPTIONS options) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOptions(FILEOPENDIALOGOPTIONS* options) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTitle(LPCWSTR title) = 0;
  // The first chosen item.
  virtual HRESULT STDMETHODCALLTYPE GetResult(IShellItem** item) = 0;
};
struct IFileOpenDialog : IFileDialog {
  // Every chosen item, in the order chosen (FOS_ALLOWMULTISELECT).
  virtual HRESULT STDMETHODCALLTYPE GetResults(IShellItemArray** items) = 0;
};

#define SLR_NO_UI 0x0001
#define SLR_ANY_MATCH 0x0002
#define SLR_UPDATE 0x0004
#define SLR_NOUPDATE 0x0008
#define SLR_NOSEARCH 0x0010
#define SLR_NOTRACK 0x0020
#define SLGP_SHORTPATH 0x0001
#define SLGP_UNCPRIORITY 0x0002
#define SLGP_RAWPATH 0x0004

struct IShellLinkW : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetPath(LPWSTR file, int cch, WIN32_FIND_DATAW* data, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Resolve(HWND owner, DWORD flags) = 0;
};

struct IPersistFile : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Load(LPCOLESTR fileName, DWORD mode) = 0;
};

struct IBindCtx;
struct IShellFolder : IUnknown {
  // Parses a full path of an existing file or folder into an item-id list.
  virtual HRESULT STDMETHODCALLTYPE ParseDisplayName(HWND owner, IBindCtx* bindCtx, LPWSTR displayName, ULONG* eaten,
                                                     PIDLIST_RELATIVE* pidl, ULONG* attributes) = 0;
};
typedef IShellFolder* LPSHELLFOLDER;

HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
void CoUninitialize();
HRESULT CoCreateGuid(GUID* guid);
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, REFIID riid, LPVOID* object);
LPVOID CoTaskMemAlloc(SIZE_T size);
void CoTaskMemFree(LPVOID memory);
HRESULT SHGetDesktopFolder(IShellFolder** folder);

namespace win32 {
template <class T>
const IID& IidOf();
// clang-format off
template <> inline const IID& IidOf<IUnknown>() { return IID_IUnknown; }
template <> inline const IID& IidOf<IModalWindow>() { return IID_IModalWindow; }
template <> inline const IID& IidOf<IFileDialog>() { return IID_IFileDialog; }
template <> inline const IID& IidOf<IFileOpenDialog>() { return IID_IFileOpenDialog; }
template <> inline const IID& IidOf<IShellItem>() { return IID_IShellItem; }
template <> inline const IID& IidOf<IShellItemArray>() { return IID_IShellItemArray; }
template <> inline const IID& IidOf<IShellLinkW>() { return IID_IShellLinkW; }
template <> inline const IID& IidOf<IPersistFile>() { return IID_IPersistFile; }
template <> inline const IID& IidOf<IShellFolder>() { return IID_IShellFolder; }
// clang-format on
}  // namespace win32
#define IID_PPV_ARGS(pp) \
  ::win32::IidOf<std::remove_pointer_t<std::remove_pointer_t<decltype(pp)>>>(), reinterpret_cast<void**>(pp)

#ifdef UNICODE
#define SHGetFolderPath SHGetFolderPathW
#define SHGetPathFromIDList SHGetPathFromIDListW
#define SHBrowseForFolder SHBrowseForFolderW
#define BROWSEINFO BROWSEINFOW
#define BFFM_SETSELECTION BFFM_SETSELECTIONW
#define GetShortPathName GetShortPathNameW
#define SHCreateDirectoryEx SHCreateDirectoryExW
#define IShellLink IShellLinkW
#define SHFILEINFO SHFILEINFOW
#define SHGetFileInfo SHGetFileInfoW
#endif
