// In-process COM classes that other stand-ins provide: CoCreateInstance asks
// this table after its own classes.
#pragma once
#include <windows.h>

namespace win32 {
// Returns a new object holding one reference, or null when it cannot be made.
using InprocCreate = IUnknown* (*)();
void RegisterInprocServer(const CLSID& clsid, InprocCreate create);
}  // namespace win32
