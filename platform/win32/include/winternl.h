// The part of the process environment block that holds the version numbers
// the loader filled in: the real ones, whatever GetVersionExW reports.
#pragma once
#include <windows.h>

typedef struct _PEB {
  ULONG OSMajorVersion;
  ULONG OSMinorVersion;
  USHORT OSBuildNumber;
  USHORT OSCSDVersion;  // service pack: major in the high byte
  ULONG OSPlatformId;
} PEB, *PPEB;

PPEB NtCurrentPeb();
