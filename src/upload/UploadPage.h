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

// The link is not owned. Changing it waits until no call through the old link
// is under way, so a page that has been unlinked may go. Linking a page opens
// upload work again after StopAndJoinUploadWork.
void SetUploadPage(UploadPage* page);

// True when the main window stands; false without a link.
bool UploadMainWindowAlive();
// Posts to the main page when the main window stands.
void UploadPostToWeb(bool isUtf8, const std::string& text);
// Posts to the web window of that id (or the main page) when the main window
// stands.
void UploadPostToWebWindow(const std::string& windowId, bool isUtf8, const std::string& text);

// For the main window's going, before anything the uploads use goes with it:
// unlinks the page, stops every uploader's preparation, run and puts and the
// log-shipping job, and returns when all their threads have ended. Until a
// page is linked again no preparation, run or log-shipping job starts.
void StopAndJoinUploadWork();
// False between StopAndJoinUploadWork and the next link of a page.
bool UploadWorkOpen();
