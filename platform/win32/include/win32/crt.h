// The Microsoft C runtime's file forms that take Windows paths: directory
// search (_findfirst family, also reached through <io.h>), _stat/_wstat with a
// 32-bit size, _stat64/_wstat64, _wfopen, _wfopen_s and fopen_s; and the
// runtime's open-file limit (_getmaxstdio). On Windows they live in <io.h>,
// <sys/stat.h> and <stdio.h>; the Linux headers of those names lack them, so
// they are declared here and reached through <windows.h> and <io.h>.
#pragma once
#include <sys/stat.h>  // st_atime & co. are macros over st_atim & co.; the structs below rely on that

#include <cstdint>
#include <cstdio>
#include <ctime>

typedef int errno_t;
typedef uint32_t _fsize_t;

#define _A_NORMAL 0x00
#define _A_RDONLY 0x01
#define _A_HIDDEN 0x02
#define _A_SYSTEM 0x04
#define _A_SUBDIR 0x10
#define _A_ARCH 0x20

#define _S_IFMT 0xF000
#define _S_IFDIR 0x4000
#define _S_IFCHR 0x2000
#define _S_IFREG 0x8000
#define _S_IREAD 0x0100
#define _S_IWRITE 0x0080
#define _S_IEXEC 0x0040

struct _finddata_t {
  unsigned attrib;
  time_t time_create;
  time_t time_access;
  time_t time_write;
  _fsize_t size;  // low 32 bits, as the 32-bit size form reports it
  char name[260];
};

// -1 and errno ENOENT when nothing matches or the folder is missing.
intptr_t _findfirst(const char* fileSpec, struct _finddata_t* fileInfo);
int _findnext(intptr_t handle, struct _finddata_t* fileInfo);
int _findclose(intptr_t handle);

// Times are read as st_mtime etc. (macros over the timespec members).
struct _stat {
  uint32_t st_dev;
  uint16_t st_ino;
  uint16_t st_mode;
  int16_t st_nlink;
  int16_t st_uid;
  int16_t st_gid;
  uint32_t st_rdev;
  int32_t st_size;  // a file of 2 GB or more fails with EOVERFLOW
  struct timespec st_atim;
  struct timespec st_mtim;
  struct timespec st_ctim;
};

struct _stat64 {
  uint32_t st_dev;
  uint16_t st_ino;
  uint16_t st_mode;
  int16_t st_nlink;
  int16_t st_uid;
  int16_t st_gid;
  uint32_t st_rdev;
  int64_t st_size;
  struct timespec st_atim;
  struct timespec st_mtim;
  struct timespec st_ctim;
};

// Narrow paths are in the ANSI code page. 0 on success, -1 with errno.
int _stat(const char* path, struct _stat* buffer);
int _wstat(const wchar_t* path, struct _stat* buffer);
int _stat64(const char* path, struct _stat64* buffer);
int _wstat64(const wchar_t* path, struct _stat64* buffer);

// Modes as the Microsoft runtime takes them; "t" and ", ccs=..." are accepted
// and files are read and written as they are (no line-end translation).
FILE* _wfopen(const wchar_t* fileName, const wchar_t* mode);
errno_t _wfopen_s(FILE** file, const wchar_t* fileName, const wchar_t* mode);
errno_t fopen_s(FILE** file, const char* fileName, const char* mode);

// The most files this process may have open at once, as it stands now: here
// its soft open-file limit (RLIMIT_NOFILE), which bounds every descriptor,
// sockets too; INT_MAX when that is unlimited or larger, -1 when it cannot be
// read.
int _getmaxstdio();
