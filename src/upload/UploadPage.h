// What uploads need of the main window: whether it still stands, and the
// messages to its page. The application installs the link when its main
// window exists; without one the main window counts as gone.
#pragma once
#include <string>
#include <utility>

class UploadPage {
 public:
  virtual ~UploadPage() = default;
  virtual bool MainWindowAlive() = 0;
  // Sends text to the main page without waiting (as a bridge message when
  // asMessage; isUtf8 false means the text is in the ANSI code page).
  virtual void PostToWeb(bool asMessage, bool isUtf8, std::string text) = 0;
  // Sends text to the child web window of that id, or to the main page when
  // that window is not open.
  virtual void PostToWebWindow(std::string text, bool asMessage, bool isUtf8, std::string windowId) {
    (void)windowId;
    PostToWeb(asMessage, isUtf8, std::move(text));
  }
};

// The link is not owned; set it to null before it goes.
void SetUploadPage(UploadPage* page);
UploadPage* GetUploadPage();

// True when the main window stands; false without a link.
bool UploadMainWindowAlive();
// Posts to the main page when the main window stands.
void UploadPostToWeb(bool isUtf8, const std::string& text);
// Posts to the web window of that id (or the main page) when the main window
// stands.
void UploadPostToWebWindow(const std::string& windowId, bool isUtf8, const std::string& text);
