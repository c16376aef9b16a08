/*
 * Runs Extract7z on archives packed on the spot with the 7zz tool and checks the returned code,
 * the files in the destination and, for refusals, the log. A test writes sources under src, packs
 * them into the temporary folder, may rename an entry or damage a byte, then extracts. Success is
 * 0; refused names, an exceeded size bound and broken or encrypted input give other codes. One
 * test swaps the archive through a hook between the two passes, another drives the size bound
 * through the settings store.
 */
#include "common/commonfun/Extract7z.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "Extract7zTestPeer.h"
#include "common/commonfun/ArchiveEntryName.h"
#include "common/path_mgr/PathMgr.h"
#include "common/sql/Sql.h"
#include "support/Files.h"
#include "support/LogCapture.h"
#include "support/RunTool.h"
#include "support/SettingsStore.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A missing file reads as an empty string, so a test for an empty file has to check separately
// that it exists.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The fixed seed repeats the same bytes on each run, and such bytes hardly compress.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Lists folders as well as files, sorted because directory iteration has no set order, and
// relative so that two trees can be compared.
std::vector<fs::path> Tree(const fs::path& root) {
  std::vector<fs::path> out;
  for (auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root));
  std::sort(out.begin(), out.end());
  return out;
}

class Extract7zTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(src());
    fs::create_directories(dest());
  }
  fs::path src() const { return tmp.path() / "src"; }
  fs::path dest() const { return tmp.path() / "out"; }
  // The trailing separator matters: Extract7z puts nothing between the destination and an entry
  // name.
  std::wstring destWin() const { return tmp.winPath() + L"out\\"; }
  std::wstring winOf(const std::string& name) const {
    std::wstring w = tmp.winPath();
    for (char c : name) w += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    return w;
  }

  // Packs the given paths (relative to src) into tmp/name with 7-Zip.
  void Pack(const std::string& name, std::vector<std::string> paths, std::vector<std::string> options = {}) {
    // The command a adds to an existing archive, so a test that reuses a name removes the old file
    // first.
    std::vector<std::string> argv = {"7zz", "a", "-bd", (tmp.path() / name).string()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), paths.begin(), paths.end());
    ASSERT_EQ(tavro_test::RunTool(argv, src()), 0);
  }
  // Changes the stored name only, which gives entries names that packing from disk would not
  // produce.
  void Rename(const std::string& name, const std::string& from, const std::string& to) {
    ASSERT_EQ(tavro_test::RunTool({"7zz", "rn", "-bd", (tmp.path() / name).string(), from, to}), 0);
  }
  // Flips a byte of the archive (negative offsets count from the end).
  void Damage(const std::string& name, long offset) {
    std::string data = ReadFile(tmp.path() / name);
    // A negative offset past the start wraps to a huge value, which the check below catches. XOR
    // with a nonzero mask is sure to change the byte.
    size_t at = offset < 0 ? data.size() + offset : static_cast<size_t>(offset);
    ASSERT_LT(at, data.size());
    data[at] = static_cast<char>(data[at] ^ 0x55);
    tavro_test::WriteFileBytes(tmp.path() / name, data);
  }
  int Extract(const std::string& name) { return Extract7z(winOf(name).c_str(), destWin().c_str()); }

  tavro_test::TempDir tmp;
};

TEST_F(Extract7zTest, FolderEmptyFileAndSmallFileAllExist) {
  fs::create_directories(src() / "dir");
  tavro_test::WriteFileBytes(src() / "dir" / "empty.txt", "");
  tavro_test::WriteFileBytes(src() / "dir" / "ten.txt", "0123456789");
  Pack("a.7z", {"dir", "dir/empty.txt", "dir/ten.txt"});
  EXPECT_EQ(Extract("a.7z"), 0);
  EXPECT_TRUE(fs::is_directory(dest() / "dir"));
  EXPECT_TRUE(fs::is_regular_file(dest() / "dir" / "empty.txt"));
  EXPECT_EQ(fs::file_size(dest() / "dir" / "empty.txt"), 0u);
  EXPECT_EQ(ReadFile(dest() / "dir" / "ten.txt"), "0123456789");
}

TEST_F(Extract7zTest, SolidArchiveIsSplitIntoItsFilesExactly) {
  // One compressed stream holds every file: each must get exactly its bytes.
  std::vector<std::pair<std::string, std::string>> files = {
      {"a/one.bin", RandomBytes(200000, 1)},
      {"a/b/two.txt", std::string(70000, 'x')},
      {"a/b/empty", ""},
      {"ünï cödé 名前.txt", "wide name"},
      {"z.bin", RandomBytes(1, 2)},
  };
  for (auto& [name, data] : files) tavro_test::WriteFileBytes(src() / name, data);
  Pack("s.7z", {"a", "ünï cödé 名前.txt", "z.bin"}, {"-ms=on"});
  ASSERT_EQ(Extract("s.7z"), 0);
  for (auto& [name, data] : files) EXPECT_EQ(ReadFile(dest() / name), data) << name;
  // Catches extra files, and also an empty file that was not made, since ReadFile gives an empty
  // string for that too.
  EXPECT_EQ(Tree(dest()), Tree(src()));
}

// The old content is longer, so overwriting without truncation would leave "newh longer old
// content".
TEST_F(Extract7zTest, ExistingFilesAreTruncated) {
  tavro_test::WriteFileBytes(src() / "f.txt", "new");
  tavro_test::WriteFileBytes(dest() / "f.txt", "much longer old content");
  Pack("t.7z", {"f.txt"});
  EXPECT_EQ(Extract("t.7z"), 0);
  EXPECT_EQ(ReadFile(dest() / "f.txt"), "new");
}

TEST_F(Extract7zTest, CrcMismatchStopsAfterWritingThatFileWhole) {
  tavro_test::WriteFileBytes(src() / "c1.txt", "0123456789");
  tavro_test::WriteFileBytes(src() / "c2.txt", std::string(20, 'A'));
  tavro_test::WriteFileBytes(src() / "c3.txt", "tail");
  Pack("crc.7z", {"c1.txt", "c2.txt", "c3.txt"}, {"-mx0"});
  std::string data = ReadFile(tmp.path() / "crc.7z");
  size_t at = data.find(std::string(20, 'A'));
  ASSERT_NE(at, std::string::npos);
  // Stored without compression (-mx0), the run of A appears as it is in the archive, so the
  // changed byte still unpacks and only the checksum fails. By then all 20 bytes of c2.txt are
  // written, and c3.txt is not reached.
  Damage("crc.7z", static_cast<long>(at + 3));
  EXPECT_EQ(Extract("crc.7z"), 1005);
  EXPECT_EQ(ReadFile(dest() / "c1.txt"), "0123456789");
  EXPECT_EQ(fs::file_size(dest() / "c2.txt"), 20u);
  EXPECT_FALSE(fs::exists(dest() / "c3.txt"));
}

// The destination and the name are glued together: out + a.txt becomes outa.txt beside the folder.
TEST_F(Extract7zTest, DestinationIsJoinedToNamesAsItIs) {
  tavro_test::WriteFileBytes(src() / "a.txt", "a");
  Pack("j.7z", {"a.txt"});
  std::wstring glued = tmp.winPath() + L"out";  // no trailing separator
  EXPECT_EQ(Extract7z(winOf("j.7z").c_str(), glued.c_str()), 0);
  EXPECT_EQ(ReadFile(tmp.path() / "outa.txt"), "a");
}

// -snl stores the link itself, with its target path as the data; extraction writes that text and
// creates no link.
TEST_F(Extract7zTest, LinksAreWrittenAsPlainFiles) {
  fs::create_symlink("/etc/passwd", src() / "link");
  Pack("l.7z", {"link"}, {"-snl"});
  EXPECT_EQ(Extract("l.7z"), 0);
  EXPECT_FALSE(fs::is_symlink(dest() / "link"));
  EXPECT_EQ(ReadFile(dest() / "link"), "/etc/passwd");
}

TEST_F(Extract7zTest, BrokenInputsGiveTheirCodes) {
  tavro_test::WriteFileBytes(src() / "ok.txt", "fine");
  tavro_test::WriteFileBytes(src() / "big.txt", std::string(300000, 'q') + RandomBytes(1000, 3));
  // -mhc=off leaves the header at the end of the archive uncompressed, so the damage three bytes
  // from the end hits plain header data.
  Pack("good.7z", {"big.txt", "ok.txt"}, {"-mhc=off"});
  const std::string good = ReadFile(tmp.path() / "good.7z");
  tavro_test::WriteFileBytes(tmp.path() / "text.bin", std::string(100, 'x'));
  tavro_test::WriteFileBytes(tmp.path() / "short.bin", "short");
  // The 7z start header is 32 bytes long, so 20 bytes end inside it, while offset 40 below lies
  // beyond it in the packed data.
  tavro_test::WriteFileBytes(tmp.path() / "cut.7z", good.substr(0, 20));
  tavro_test::WriteFileBytes(tmp.path() / "data.7z", good);
  Damage("data.7z", 40);
  tavro_test::WriteFileBytes(tmp.path() / "header.7z", good);
  Damage("header.7z", -3);
  // -p alone encrypts the contents, -mhe=on the names too; both give 1003.
  Pack("enc.7z", {"ok.txt"}, {"-pSecret"});
  Pack("enchdr.7z", {"ok.txt"}, {"-pSecret", "-mhe=on"});

  struct Case {
    const char* archive;
    int code;
  } cases[] = {
      {"missing.7z", 1006}, {"text.bin", 1014},  {"short.bin", 1006}, {"cut.7z", 1006},
      {"data.7z", 1001},    {"header.7z", 1013}, {"enc.7z", 1003},    {"enchdr.7z", 1003},
  };
  for (const Case& c : cases) EXPECT_EQ(Extract(c.archive), c.code) << c.archive;
  EXPECT_EQ(Extract7z(nullptr, destWin().c_str()), 1004);
  EXPECT_EQ(Extract7z(winOf("good.7z").c_str(), nullptr), 1004);
}

TEST_F(Extract7zTest, EntriesLeavingTheDestinationRefuseTheWholeArchive) {
  const char* names[] = {"../evil.txt",   "sub/../../evil.txt", "sub\\..\\..\\evil.txt", "..",
                         "/tmp/evil.txt", "\\evil.txt",         "C:\\evil.txt",          "c:evil.txt"};
  for (const char* bad : names) {
    SCOPED_TRACE(bad);
    tavro_test::LogCapture log;
    fs::remove_all(dest());
    // With sub present, sub/../../evil.txt would really lead to evil.txt in the temporary folder.
    fs::create_directories(dest() / "sub");
    tavro_test::WriteFileBytes(src() / "aa.txt", "good");
    tavro_test::WriteFileBytes(src() / "zz.txt", "evil");
    fs::remove(tmp.path() / "bad.7z");
    Pack("bad.7z", {"aa.txt", "zz.txt"});
    Rename("bad.7z", "zz.txt", bad);
    EXPECT_EQ(Extract("bad.7z"), 1013);
    // Checked before writing: not even the harmless entry before it exists.
    EXPECT_EQ(Tree(dest()), std::vector<fs::path>{"sub"});
    EXPECT_FALSE(fs::exists(tmp.path() / "evil.txt"));
    EXPECT_EQ(log.Count("LV_ERR"), 1);
    EXPECT_EQ(log.Count("Extract7z refused"), 1);
  }
}

// The archive the names were checked on is replaced before its entries are
// written: the writing pass checks each name itself.
TEST_F(Extract7zTest, NameSwappedInAfterTheCheckIsRefusedWhereItIsWritten) {
  for (const char* bad : {"../evil.txt", "sub\\..\\..\\evil.txt", "sub/../../evil.txt"}) {
    SCOPED_TRACE(bad);
    tavro_test::LogCapture log;
    fs::remove_all(dest());
    fs::create_directories(dest() / "sub");
    for (const char* name : {"good.7z", "bad.7z"}) fs::remove(tmp.path() / name);
    tavro_test::WriteFileBytes(src() / "aa.txt", "good");
    tavro_test::WriteFileBytes(src() / "zz.txt", "evil");
    Pack("good.7z", {"aa.txt", "zz.txt"});
    Pack("bad.7z", {"aa.txt", "zz.txt"});
    Rename("bad.7z", "zz.txt", bad);
    // Runs after the names were checked and before the entries are written. Both archives hold the
    // same contents and differ in one name, so the refusal comes from that name.
    Extract7zTestPeer::SetBetweenPasses(
        [&] { fs::copy_file(tmp.path() / "bad.7z", tmp.path() / "good.7z", fs::copy_options::overwrite_existing); });
    const int rc = Extract("good.7z");
    // Cleared at once, because the hook refers to this test's objects and would run again in later
    // extractions.
    Extract7zTestPeer::SetBetweenPasses(nullptr);
    EXPECT_EQ(rc, 1013);
    EXPECT_FALSE(fs::exists(tmp.path() / "evil.txt"));
    EXPECT_FALSE(fs::exists(dest() / "zz.txt"));
    EXPECT_EQ(log.Count("Extract7z refused"), 1);
  }
}

TEST_F(Extract7zTest, NameLongerThanAFileNameBufferIsRefused) {
  tavro_test::WriteFileBytes(src() / "x.txt", "x");
  Pack("long.7z", {"x.txt"});
  // 200 + 1 + 59 = 260 units leave no room for the closing zero in a 260-unit buffer; the 259
  // below just fit. The slash keeps each part under the usual limit of 255 for one name.
  Rename("long.7z", "x.txt", std::string(200, 'a') + "/" + std::string(59, 'b'));  // 260 units
  EXPECT_EQ(Extract("long.7z"), 1015);
  EXPECT_TRUE(fs::is_empty(dest()));

  fs::remove(tmp.path() / "long.7z");
  Pack("long.7z", {"x.txt"});
  Rename("long.7z", "x.txt", std::string(200, 'a') + "/" + std::string(58, 'b'));  // 259 units fit
  EXPECT_EQ(Extract("long.7z"), 0);
}

// A few kilobytes that unpack to a megabyte: refused, before anything is
// written, once they pass the bound the setting "max-extract-size" sets.
TEST_F(Extract7zTest, ArchiveOverTheSizeBoundIsRefused) {
  tavro_test::UseProcessFolders();
  // Set before the folders are made and the settings opened, so that both use the temporary
  // folder.
  setenv("XDG_DATA_HOME", (tmp.path() / "data").c_str(), 1);
  PathMgr::Instance()->CreateAppDirs();
  ASSERT_TRUE(Sql::Instance()->Open(""));
  tavro_test::WriteFileBytes(src() / "small.txt", "small");
  tavro_test::WriteFileBytes(src() / "zeros.bin", std::string(1 << 20, '\0'));
  Pack("bomb.7z", {"small.txt", "zeros.bin"});
  // Shows that the bound is held against the unpacked size: the archive itself is far below the
  // 65536 of the first row, which is refused all the same.
  ASSERT_LT(fs::file_size(tmp.path() / "bomb.7z"), 4096u);
  const uint64_t total = 5 + (1 << 20);

  struct Case {
    std::string limit;
    int code;
  } cases[] = {
      {"65536", 1007},                    // far below what it unpacks to
      {std::to_string(total - 1), 1007},  // one byte short
      {std::to_string(total), 0},         // just enough
      {"", 0},                            // unset: the default bound
      {"0", 0},                           // no bound of zero: the default
      {"lots", 0},                        // not a count: the default
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    tavro_test::LogCapture log;
    fs::remove_all(dest());
    fs::create_directories(dest());
    // The setting is read anew for each extraction, so a row takes effect at once.
    ASSERT_EQ(Sql::Instance()->Set(kMaxExtractSizeSetting, c.limit.c_str()), 0);
    EXPECT_EQ(Extract("bomb.7z"), c.code);
    if (c.code == 0) {
      EXPECT_EQ(fs::file_size(dest() / "zeros.bin"), 1u << 20);
    } else {
      // Empty means that small.txt was not written either, though its 5 bytes alone would fit.
      EXPECT_TRUE(fs::is_empty(dest()));
      EXPECT_EQ(log.Count("Extract7z refused"), 1);
    }
  }
  // The last row left "lots" in the store, hence the default.
  EXPECT_EQ(MaxExtractSize(), kDefaultMaxExtractSize);
  Sql::Instance()->Close();
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
