// The anchor of the start-up benchmark: linked as the client is (the same
// application object, so the same libraries are loaded and the same static
// initialisers run), but its start-up ends as soon as the framework's entry
// hands over to it.
#include <afxwin.h>
#include <unistd.h>

#include "Main.h"

CMainApp theApp;

// Constructed after theApp in this file, so the framework runs this one. The
// byte on standard output tells the benchmark that start-up is over.
class CAnchorApp : public CWinApp {
 public:
  BOOL InitInstance() override {
    [[maybe_unused]] const ssize_t written = write(1, "R", 1);
    return FALSE;
  }
};

CAnchorApp theAnchor;
