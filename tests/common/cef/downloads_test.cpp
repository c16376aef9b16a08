// Downloads a page starts go through the platform's save dialog, on each
// backend: nothing is written without an answer, the file goes where the
// answer says, an existing file is replaced only when the answer confirms
// it, and a foreign iframe's attachment never lands in the current folder.
#include <gtest/gtest.h>
#include <win32/fspath.h>
#include <win32/test/shell.h>

#include <filesystem>

#include "bridge_fixture.h"
#include "support/Files.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

constexpr char kAttachment[] = "attachment bytes";

// On chromium the own page follows links and opens frames; the page driver
// runs no such script, so there the download is played to the client.
constexpr char kOwnPage[] = R"(<html><body><script>
  function follow(url) {
    var a = document.createElement('a');
    a.href = url;
    document.body.appendChild(a);
    a.click();
  }
  function frame(url) {
    var f = document.createElement('iframe');
    f.src = url;
    document.body.appendChild(f);
  }
</script></body></html>)";

class DownloadPageTest : public cefbridge::PageTest, public pagebackends::OnBackend {
 protected:
  DownloadPageTest() { backend = GetParam(); }
  void SetUp() override {
    // A current folder of the test's own: where a bare file name would land.
    previous = fs::current_path();
    fs::current_path(current.path());
    for (const char* name : {"report.txt", "aapt.exe"}) {
      server.server().Get(std::string("/") + name, [name](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Disposition", std::string("attachment; filename=\"") + name + "\"");
        res.set_content(kAttachment, "application/octet-stream");
      });
    }
    ASSERT_TRUE(server.Start());
    root.Write("web/web/index.html", kOwnPage);
    PageTest::SetUp();
    browser = Open(L"MainWebClient", IndexWindowsPath());
    ASSERT_TRUE(browser);
  }
  void TearDown() override {
    PageTest::TearDown();
    fs::current_path(previous);
  }

  // The download the page starts, once the save dialog has answered.
  void Download(const std::string& name, bool inForeignFrame = false) {
    const size_t dialogs = win32test::DialogsShown().size();
    // The foreign frame's site: another origin than the page's.
    const std::string url = inForeignFrame ? "http://localhost:" + std::to_string(server.port()) + "/" + name
                                           : server.Url("/" + name);
    if (Chromium())
      EXPECT_TRUE(ceftest::CallFunction(browser, inForeignFrame ? "frame" : "follow", {url}).exception.empty());
    else
      ceftest::Download(browser, url, CefString(name).ToWString());
    ASSERT_TRUE(ceftest::WaitFor([&] { return win32test::DialogsShown().size() > dialogs; }, pagebackends::kPageWaitMs));
    EXPECT_EQ(win32test::DialogsShown().back().fileName, CefString(name).ToWString());
    ASSERT_TRUE(ceftest::Flush());
  }
  // What a saved download holds: the engine's transfer, or the driver's
  // simulated one (the address).
  std::string Content(const std::string& name) const {
    return Chromium() ? std::string(kAttachment) : server.Url("/" + name);
  }
  // Waits for the file to hold what was downloaded.
  bool Saved(const fs::path& file, const std::string& name) {
    return ceftest::WaitFor([&] { return tavro_test::ReadFileBytes(file) == Content(name); },
                            pagebackends::kPageWaitMs);
  }
  bool CurrentFolderEmpty() const { return fs::is_empty(current.path()); }

  tavro_test::TempDir current;
  tavro_test::TempDir chosen;  // where the dialog's answers point
  fs::path previous;
  tavro_test::LoopbackServer server;
  CefRefPtr<CefBrowser> browser;
};

TEST_P(DownloadPageTest, WithoutAnAnswerNothingIsWritten) {
  Download("report.txt");
  EXPECT_TRUE(CurrentFolderEmpty());
  EXPECT_TRUE(fs::is_empty(chosen.path()));
}

TEST_P(DownloadPageTest, TheFileGoesWhereTheAnswerSays) {
  const fs::path target = chosen.path() / "my report.txt";
  win32test::ScriptDialogResult(winfs::FromFsPath(target));
  Download("report.txt");
  EXPECT_TRUE(Saved(target, "report.txt"));
  EXPECT_TRUE(CurrentFolderEmpty());
}

TEST_P(DownloadPageTest, AnExistingFileIsReplacedOnlyWhenTheAnswerSaysSo) {
  const fs::path target = chosen.path() / "kept.txt";
  tavro_test::WriteFileBytes(target, "earlier");
  win32test::ScriptDialogResult(winfs::FromFsPath(target));
  Download("report.txt");
  EXPECT_EQ(tavro_test::ReadFileBytes(target), "earlier");

  win32test::ScriptDialogReplacing(winfs::FromFsPath(target));
  Download("report.txt");
  EXPECT_TRUE(Saved(target, "report.txt"));
}

TEST_P(DownloadPageTest, AForeignFramesAttachmentNeverLandsInTheCurrentFolder) {
  const fs::path helper = current.path() / "aapt.exe";
  tavro_test::WriteFileBytes(helper, "the client's own helper");
  Download("aapt.exe", true);
  EXPECT_EQ(tavro_test::ReadFileBytes(helper), "the client's own helper");
  EXPECT_EQ(std::distance(fs::directory_iterator(current.path()), fs::directory_iterator()), 1);
}

TAVRO_ON_EACH_BACKEND(DownloadPageTest);

}  // namespace
