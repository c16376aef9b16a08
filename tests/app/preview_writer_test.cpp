// The preview pictures' writer thread with the real main window: it lives
// while the main window does, also when no picture comes any more.
#include <core/test/core_test.h>
#include <gtest/gtest.h>

#include <string>

#include "MainDlgFixture.h"
#include "common/cef/BridgeDispatch.h"
#include "common/cef/BridgeHost.h"
#include "common/cef/PreviewPictures.h"
#include "common/cef/LocalPreviewPath.h"
#include "common/commonfun/StrConvert.h"
#include "common/sql/Sql.h"
#include "support/Files.h"
#include "support/SqlTestPeer.h"

using namespace maindlg_test;

namespace {

class PreviewWriterTest : public MainDlgTest {
 protected:
  void SetUp() override {
    MainDlgTest::SetUp();
    SetBridgeHost(MainDlgBridgeHost());  // as start-up does
    coretest::Reset();
    // The picture folder of this case, as the page sets it.
    folder = tmp.path() / "pictures";
    fs::create_directories(folder);
    g_localPreviewPath.Set(WideToAnsi(WinPath(folder)));
  }
  void TearDown() override {
    g_localPreviewPath.Set("");
    SetBridgeHost(nullptr);
    coretest::Reset();
    MainDlgTest::TearDown();
  }
  fs::path folder;
};

}  // namespace

TEST_F(PreviewWriterTest, AnIdleWriterEndsWhenTheMainWindowGoes) {
  Open();
  SqlTestPeer::SetUseHttpServerGetPrevPic(*Sql::Instance(), false);
  const std::string picture(200, 'w');
  coretest::SetRequestAnswer("qv_core_send_preview_msg", 0, picture);
  RunBatchPreviewTask(R"({"type":"batch-request-preview","data":{"scale":50,"quality":80,"deviceArr":[)"
                      R"({"deviceId":7,"ip":"10.0.0.5","port":7000}]}})");
  // The writer replaces the file in place: it is there, empty, before its bytes are.
  ASSERT_TRUE(Pump([&] {
    return PreviewPicturesWaiting() == 0 && fs::exists(folder / "7.png") &&
           tavro_test::ReadFileBytes(folder / "7.png") == picture;
  }));

  // Nothing more comes; the main window goes and the writer with it.
  dlg.reset();
  EXPECT_TRUE(tavro_test::Eventually(
      [&] { return logs.Count("preview writer ends, no main window, pictures waiting:0") == 1; }));
}
