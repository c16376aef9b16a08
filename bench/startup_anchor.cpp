// The anchor of the start-up benchmark: a program on the same libraries and
// the same framework entry as the client, whose start-up ends at once.
#include <afxwin.h>

class CAnchorApp : public CWinApp {
 public:
  BOOL InitInstance() override { return FALSE; }
};

CAnchorApp theAnchor;
