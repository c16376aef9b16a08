#include "common/screenRecord/WmvWrite.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "WmvWriteTestPeer.h"

namespace {

// A media writer that journals what is done to it.
struct JournalWriter : IMediaWriter {
  explicit JournalWriter(std::vector<std::string>& journal) : journal(journal) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The reference counts are fixed numbers, as the object lives on the test's stack and must not
  // delete itself.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override {
    journal.push_back("released");
    return 1;
  }
  HRESULT STDMETHODCALLTYPE EndWriting() override {
    journal.push_back("writing ended");
    return S_OK;
  }
  std::vector<std::string>& journal;
};

TEST(WmvWrite, TheWriterFinishesItsFileOnlyWhenThePreviewStopsIt) {
  struct Case {
    const char* name;
    bool endWriting;
    std::vector<std::string> journal;
  };
  const Case cases[] = {
      {"the preview's stop", true, {"worker ended", "writing ended", "released"}},
      {"a plain stop", false, {"worker ended", "released"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<std::string> journal;
    JournalWriter media(journal);
    WmvWrite wmv;
    // The lambda takes the worker's place: it sleeps until the stop event is set and only then
    // makes its entry.
    WmvWriteTestPeer::BeginRecording(wmv, &media, [&journal](HANDLE event) {
      WaitForSingleObject(event, INFINITE);
      journal.push_back("worker ended");
    });
    ASSERT_NE(WmvWriteTestPeer::StopEvent(wmv), nullptr);
    if (k.endWriting)
      wmv.EndWritingAndStop();
    else
      wmv.Stop();
    // Comparing the whole journal checks the order and also that nothing was ended or released
    // twice.
    EXPECT_EQ(journal, k.journal);
    EXPECT_FALSE(wmv.IsRecording());
    EXPECT_FALSE(WmvWriteTestPeer::WorkerRuns(wmv));
    EXPECT_EQ(WmvWriteTestPeer::StopEvent(wmv), nullptr);
    EXPECT_EQ(WmvWriteTestPeer::Writer(wmv), nullptr);
  }
}

}  // namespace
