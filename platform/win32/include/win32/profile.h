// INI files through the profile functions. Sections and keys compare without
// letter case; names and values are trimmed of blanks, and a value quoted at
// both ends with the same quote comes back without the quotes. A file with a
// UTF-16LE or UTF-8 byte-order mark is read and written in that encoding,
// any other in the ANSI code page. Calls of one process are serialised; a
// write replaces the whole file, so readers never see half of it.
#pragma once
#include "win32/base.h"

#ifndef ERROR_MORE_DATA
#define ERROR_MORE_DATA 234L
#endif

// The value of key in section, or the default (null for "", trailing blanks
// cut) when the file, section or key is missing. A value that does not fit
// is cut to size - 1 characters and the result is size - 1 (ERROR_MORE_DATA).
// With a null key: the key names of the section, with a null section: the
// section names, each ended by a null and the list by a second one; a list
// that does not fit is cut and still ends with two nulls, and the result is
// size - 2. The result never counts the final null.
DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR returned, DWORD size,
                               LPCWSTR fileName);
// Sets key = value in section, adding the section at the end of the file and
// the key at the end of its section; a null value deletes the key, a null key
// the whole section. The file is created when missing (its folder is not).
BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR fileName);

#ifdef UNICODE
#define GetPrivateProfileString GetPrivateProfileStringW
#define WritePrivateProfileString WritePrivateProfileStringW
#endif
