// What uploads need of the main window: whether it still stands, and the
// messages to its page. The application installs the link when its main
// window exists; without one the main window counts as gone.
#pragma once
#include <string>

class UploadPage {
 public:
  virtual ~UploadPage() = default;
  virtual bool MainWindowAlive() = 0;
  // Sends text to the main page without waiting (as a bridge message when
  // asMessage; isUtf8 false means the text is in the ANSI code page).
  virtual void PostToWeb(bool asMessage, bool isUtf8, std::string text) = 0;
};

// The link is not owned; set it to null before it goes.
void SetUploadPage(UploadPage* page);
UploadPage* GetUploadPage();

// True when the main window stands; false without a link.
bool UploadMainWindowAlive();
// Posts to the main page when the main window stands.
void UploadPostToWeb(bool isUtf8, const std::string& text);
