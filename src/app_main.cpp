// The executable's own object: the application that the framework's entry
// runs. Everything else lives in the libraries.
#include "Main.h"

CMainApp theApp;

// The icon resources, in place of a resource script.
[[maybe_unused]] static const bool g_iconsRegistered = (win32::SetIconResource(126, L"res\\tavro.png"), true);
