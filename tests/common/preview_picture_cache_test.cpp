/*
 * Checks a store that keeps the latest picture under a device id, first from one thread and then
 * with writers and readers racing on one id. The cache outlives a single test, so the two tests
 * use different ids.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/preview/PreviewPictureCache.h"

namespace {

// The zero byte in the middle shows up code that treats a picture as a C string and cuts it there.
std::string Picture(size_t size, char fill) {
  std::string bytes(size, fill);
  bytes[size / 2] = '\0';
  return bytes;
}

}  // namespace

TEST(PreviewPictureCacheTest, KeepsTheLatestPictureOfEachDevice) {
  EXPECT_EQ(GetCachedPreviewPicture("1001"), "");

  const std::string first = Picture(500, 'a');
  CachePreviewPicture("1001", first);
  CachePreviewPicture("1002", Picture(300, 'b'));
  EXPECT_EQ(GetCachedPreviewPicture("1001"), first);
  EXPECT_EQ(GetCachedPreviewPicture("1002"), Picture(300, 'b'));

  CachePreviewPicture("1001", Picture(200, 'c'));
  EXPECT_EQ(GetCachedPreviewPicture("1001"), Picture(200, 'c'));
  EXPECT_EQ(GetCachedPreviewPicture("1002"), Picture(300, 'b'));
  // Ids are compared whole.
  EXPECT_EQ(GetCachedPreviewPicture("100"), "");
  EXPECT_EQ(GetCachedPreviewPicture("10011"), "");
}

TEST(PreviewPictureCacheTest, ReadersSeeWholePicturesWhileWritersReplaceThem) {
  constexpr int kWriters = 4;
  constexpr int kRounds = 2000;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        const std::string got = GetCachedPreviewPicture("7");
        if (got.empty()) continue;
        const char fill = got[0];
        // Size and fill both come from the writer: 'a' goes with 1000 bytes and 'c' with 1002. A
        // size from one writer with bytes from another therefore counts as torn.
        if (got.size() != static_cast<size_t>(1000 + fill - 'a') || got != Picture(got.size(), fill)) ++torn;
      }
    });
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([w] {
      const char fill = static_cast<char>('a' + w);
      for (int i = 0; i < kRounds; ++i) CachePreviewPicture("7", Picture(1000 + w, fill));
    });
  }
  for (auto& t : writers) t.join();
  // The readers loop until this is set, so joining them first would hang.
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
}
