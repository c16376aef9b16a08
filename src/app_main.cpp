// The executable's own object: the application that the framework's entry
// runs. Everything else lives in the libraries.
#include "Main.h"

CMainApp theApp;
