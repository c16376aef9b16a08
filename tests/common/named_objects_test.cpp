#include "common/commonfun/NamedObjects.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/TempDir.h"

using tavro_test::RunChild;
using tavro_test::StartChild;
using tavro_test::WaitChild;

namespace {
std::string Join(const OpenDeviceIds& ids) {
  std::string s;
  for (auto& id : ids) s += id + ",";
  return s;
}
}  // namespace

// args: an event to wait for before ending ("" for none), then ids to add,
// one at a time (each is a separate read-modify-write). The instance keeps
// its phones open until the event is set.
TAVRO_CHILD_ROLE(add_ids) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (!AddOpenDeviceIds({args[i]})) return 1;
  }
  if (args[0].empty()) return 0;
  HANDLE done = OpenEventW(SYNCHRONIZE, FALSE, std::wstring(args[0].begin(), args[0].end()).c_str());
  return done && WaitForSingleObject(done, 60000) == WAIT_OBJECT_0 ? 0 : 2;
}
// args: the expected list text. Exit 0 when the list reads so.
TAVRO_CHILD_ROLE(expect_ids) { return Join(ReadOpenDeviceIds()) == args[0] ? 0 : 1; }
// args: block name. Exit 0 when the block holds "path".
TAVRO_CHILD_ROLE(read_block) {
  const char* view = static_cast<const char*>(OpenSharedMapping(std::wstring(args[0].begin(), args[0].end())));
  return view && std::string(view) == "path" ? 0 : 1;
}

// One object folder for the whole program and its children: the process keeps
// its named mutexes for its whole life, as an instance does.
class NamedObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static tavro_test::TempDir dir;
    // Set for every case: other cases of the program choose folders of their own.
    ASSERT_EQ(setenv("TAVRO_OBJECTS_DIR", (dir.path() / "objects").c_str(), 1), 0);
    RemoveOpenDeviceIds(ReadOpenDeviceIds());
  }
};

TEST(OpenDeviceList, ParsesTheTextUpToTheFirstZeroByte) {
  struct Case {
    const char* text;
    OpenDeviceIds ids;
  } cases[] = {
      {"", {}},
      {"1052,988,", {"1052", "988"}},
      {",,7,", {"7"}},
      {"5, 6,  ,6", {"5", "6"}},
      {"3,3,1", {"1", "3"}},
      // What another program wrote there: only ids of decimal digits are read.
      {"12,\xff\xfe\"}{]\x01,abc,77,9x9,-5,4 ,", {"12", "77"}},
      {"1234567890123456789,12345678901234567890,", {"1234567890123456789"}},
  };
  for (const auto& c : cases) {
    std::vector<char> block(kSharedBlockSize, 0);
    strcpy(block.data(), c.text);
    EXPECT_EQ(ParseOpenDeviceList(block.data()), c.ids) << c.text;
  }
  std::vector<char> full(kSharedBlockSize, '1');  // no zero byte at all: read stops at the block's end
  for (size_t i = 1; i < full.size(); i += 2) full[i] = ',';
  EXPECT_EQ(ParseOpenDeviceList(full.data()), OpenDeviceIds{"1"});
}

TEST(OpenDeviceList, WritesSortedTextZeroFilledAndCut) {
  std::vector<char> block(kSharedBlockSize, 'x');
  WriteOpenDeviceList(block.data(), {"988", "1052"});
  EXPECT_STREQ(block.data(), "1052,988,");
  EXPECT_EQ(std::string(block.data() + 9, kSharedBlockSize - 9), std::string(kSharedBlockSize - 9, '\0'));

  OpenDeviceIds many;
  for (int i = 100000; i < 102000; ++i) many.insert(std::to_string(i));  // 14000 bytes of text
  WriteOpenDeviceList(block.data(), many);
  EXPECT_EQ(strlen(block.data()), kSharedBlockSize - 1);
  EXPECT_EQ(Join(many).substr(0, kSharedBlockSize - 1), block.data());
}

TEST_F(NamedObjectsTest, IdsAreComparedWhole) {
  ASSERT_TRUE(AddOpenDeviceIds({"123"}));
  ASSERT_TRUE(AddOpenDeviceIds({"12"}));
  EXPECT_EQ(Join(ReadOpenDeviceIds()), "12,123,");
  ASSERT_TRUE(RemoveOpenDeviceIds({"12"}));
  EXPECT_EQ(Join(ReadOpenDeviceIds()), "123,");
  ASSERT_TRUE(UpdateOpenDeviceIds({"9", "10"}, {"123", "77"}));
  EXPECT_EQ(Join(ReadOpenDeviceIds()), "10,9,");
}

TEST_F(NamedObjectsTest, RemovingTheLastPhoneLeavesAZeroBlock) {
  ASSERT_TRUE(AddOpenDeviceIds({"1052", "988"}));
  ASSERT_TRUE(RemoveOpenDeviceIds({"988", "1052"}));
  const char* block = static_cast<const char*>(OpenDeviceMapping());
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(block, kSharedBlockSize), std::string(kSharedBlockSize, '\0'));
}

TEST_F(NamedObjectsTest, InstancesShareTheList) {
  EXPECT_TRUE(ReadOpenDeviceIds().empty());
  ASSERT_TRUE(AddOpenDeviceIds({"1052", "988"}));
  EXPECT_EQ(RunChild("expect_ids", {"1052,988,"}), 0);
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, L"share-list-done");
  const pid_t other = StartChild("add_ids", {"share-list-done", "7"});
  EXPECT_TRUE(tavro_test::Eventually([] { return Join(ReadOpenDeviceIds()) == "1052,7,988,"; }));
  SetEvent(done);
  EXPECT_EQ(WaitChild(other), 0);
  CloseHandle(done);
}

// An instance that ended without taking its phones out of the list (killed,
// or crashed) leaves ids that count for nobody: the list's text keeps them
// until the next rewrite, which drops them. Ids of a live instance stay,
// also when a dead one had listed them as well.
TEST_F(NamedObjectsTest, IdsOfAnInstanceThatIsGoneDoNotCountAndGoAtTheNextRewrite) {
  ASSERT_TRUE(AddOpenDeviceIds({"5"}));
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, L"gone-instance-never");
  const pid_t gone = StartChild("add_ids", {"gone-instance-never", "5", "1001", "1002"});
  ASSERT_TRUE(tavro_test::Eventually([] { return Join(ReadOpenDeviceIds()) == "1001,1002,5,"; }));
  ASSERT_EQ(tavro_test::SignalChild(gone, SIGKILL), 0);
  EXPECT_EQ(WaitChild(gone), 128 + SIGKILL);

  EXPECT_EQ(Join(ReadOpenDeviceIds()), "5,");
  EXPECT_EQ(RunChild("expect_ids", {"5,"}), 0);
  std::string text;
  ASSERT_TRUE(ReadSharedText(kOpenDeviceMappingName, &text));
  EXPECT_EQ(text, "1001,1002,5,");
  ASSERT_TRUE(AddOpenDeviceIds({"6"}));
  ASSERT_TRUE(ReadSharedText(kOpenDeviceMappingName, &text));
  EXPECT_EQ(text, "5,6,");
  CloseHandle(never);
}

TEST_F(NamedObjectsTest, ConcurrentWritersInSeveralProcessesLoseNothing) {
  constexpr int kWriters = 4, kIdsEach = 60;
  // This instance keeps the block alive while writers come and go.
  EXPECT_TRUE(ReadOpenDeviceIds().empty());
  HANDLE mayEnd = CreateEventW(nullptr, TRUE, FALSE, L"writers-may-end");
  std::vector<pid_t> children;
  OpenDeviceIds expected;
  for (int w = 0; w < kWriters; ++w) {
    std::vector<std::string> ids;
    for (int i = 0; i < kIdsEach; ++i) ids.push_back(std::to_string(1000 * (w + 1) + i));
    expected.insert(ids.begin(), ids.end());
    ids.insert(ids.begin(), "writers-may-end");
    children.push_back(StartChild("add_ids", ids));
  }
  // This process writes at the same time from two threads.
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([t, &expected] {
      for (int i = 0; i < kIdsEach; ++i) AddOpenDeviceIds({std::to_string(90000 + 1000 * t + i)});
    });
    for (int i = 0; i < kIdsEach; ++i) expected.insert(std::to_string(90000 + 1000 * t + i));
  }
  for (auto& t : threads) t.join();
  // The writers stay until every id is in: an instance that ended would
  // take its phones with it.
  EXPECT_TRUE(tavro_test::Eventually([&] { return ReadOpenDeviceIds() == expected; }));
  SetEvent(mayEnd);
  for (pid_t c : children) EXPECT_EQ(WaitChild(c), 0);
  CloseHandle(mayEnd);
}

TEST_F(NamedObjectsTest, LockNamedMutexCreatesOneMutexAndReenters) {
  EXPECT_EQ(LockNamedMutex(L""), nullptr);
  HANDLE first = LockNamedMutex(L"sql_lock_name_tv");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(LockNamedMutex(L"sql_lock_name_tv"), first);
  EXPECT_TRUE(ReleaseMutex(first));
  DWORD other = 0;
  std::thread([&] { other = WaitForSingleObject(first, 0); }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT) << "still held once";
  EXPECT_TRUE(ReleaseMutex(first));
  std::thread([&] {
    other = LockNamedMutex(L"sql_lock_name_tv") == first ? 1 : 0;
    ReleaseMutex(first);
  }).join();
  EXPECT_EQ(other, 1u);
}

TEST_F(NamedObjectsTest, SharedBlockReachesAnotherProcessAndProbeCreatesNothing) {
  char* view = static_cast<char*>(OpenSharedMapping(L"get_sql_path_1map"));
  ASSERT_NE(view, nullptr);
  strcpy(view, "path");
  EXPECT_EQ(RunChild("read_block", {"get_sql_path_1map"}), 0);

  ProbeSharedMapping(L"never_made");
  ProbeSharedMapping(L"get_sql_path_1map");
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, L"never_made"), nullptr);
  // The next name replaces the kept block; nobody holds the first one any more.
  ASSERT_NE(OpenSharedMapping(L"other"), nullptr);
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, L"get_sql_path_1map"), nullptr);
}

TEST_F(NamedObjectsTest, UnusableObjectFolderFailsEveryOperation) {
  const std::string usable = getenv("TAVRO_OBJECTS_DIR");
  setenv("TAVRO_OBJECTS_DIR", "/proc", 1);
  EXPECT_EQ(LockNamedMutex(L"no_such_lock"), nullptr);
  EXPECT_EQ(OpenDeviceMapping(), nullptr);
  EXPECT_EQ(OpenSharedMapping(L"x"), nullptr);
  EXPECT_TRUE(ReadOpenDeviceIds().empty());
  EXPECT_FALSE(AddOpenDeviceIds({"1"}));
  setenv("TAVRO_OBJECTS_DIR", usable.c_str(), 1);
}
