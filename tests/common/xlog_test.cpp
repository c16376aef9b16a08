/*
 * Drives the logging library from the statement to the bytes in the file. A LogStream collects a
 * format and its arguments, its finished line is queued, and a writer thread passes the line to an
 * optional sink and to the file, which it also rotates and cleans up. Most tests register a
 * logger, log, call Flush to wait for the writer, and then compare bytes. A virtual clock fixes
 * time stamps and file names. The registry is one per process, so the fixture clears it after each
 * test.
 */
#include "common/xlog/XLog.h"

#include <gtest/gtest.h>
#include <win32/test/clock.h>
#include <win32/test/codepage.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using XLog::LogManager;
using XLog::LogStream;

namespace {

// 2024-03-05 14:03:58 local time.
constexpr int64_t kStart = 1709647438;
const std::string kStamp = "[2024-03-05 14:03:58.123]";
// The seconds in a file name are rounded down to a multiple of five: 14:03:58 gives 140355.
// Loggers started within the same five seconds therefore choose the same name.
const std::string kFileName = "info_20240305(140355).log";

void Spit(const fs::path& p, const std::string& bytes) {
  // Binary mode writes the bytes unchanged, so the sizes the rotation tests prepare are exact.
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

// Filled by the sink on the writer thread and read by the test thread, hence the mutex.
struct Captured {
  std::mutex m;
  std::vector<std::string> lines;
};

// A formatter that holds the writer on the first line it formats until
// released, so that lines queued meanwhile are taken together.
struct WriterGate {
  std::mutex m;
  std::condition_variable cv;
  // Neither flag is ever reset: only the first formatted line blocks, and later ones pass straight
  // through.
  bool held = false, release = false;

  std::function<std::string(const std::string&)> Formatter() {
    return [this](const std::string& text) {
      std::unique_lock<std::mutex> lk(m);
      if (!held) {
        held = true;
        cv.notify_all();
        // Waiting gives up the mutex, which lets WaitHeld and Release take it while the writer is
        // stopped here.
        cv.wait(lk, [&] { return release; });
      }
      return text;
    };
  }
  void WaitHeld() {
    std::unique_lock<std::mutex> lk(m);
    // The condition is tested before sleeping, so it does not matter whether the writer got to the
    // gate first.
    cv.wait(lk, [&] { return held; });
  }
  void Release() {
    {
      // The flag changes under the mutex so that the writer cannot test it, miss the notification
      // and then sleep for good.
      std::lock_guard<std::mutex> g(m);
      release = true;
    }
    cv.notify_all();
  }
};

class XLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win32test::UseVirtualClock(kStart);
    // Supplies the .123 in kStamp. The virtual clock has to be in place before it can be advanced.
    win32test::AdvanceClock(123);
  }
  void TearDown() override {
    // Comes first, so the loggers are gone before the clock and code page change back and before
    // m_dir, destroyed after TearDown, removes the folder.
    LogManager::Instance().Clear();
    win32test::UseRealClock();
    // Undoes the code page set by the ANSI test, which would otherwise carry over into later
    // tests.
    win32test::SetAnsiCodePage(CP_UTF8);
  }

  XLog::LogConfig Config(const std::string& name = "info") const {
    XLog::LogConfig c;
    c.name = name;
    // The folder is new for each test, so the files found in it come from that test alone.
    c.dir = m_dir.winPath();
    c.maxFileSizeMB = 20;
    c.maxFileCount = 3;
    return c;
  }
  // Registers "info" with a sink that records every line.
  std::shared_ptr<Captured> AddCapturing(int minLevel = 0) {
    auto captured = std::make_shared<Captured>();
    XLog::LogConfig c = Config();
    c.minLevel = minLevel;
    // The sink holds its own share of the buffer, so the buffer lives as long as the logger may
    // still call it.
    c.sink = [captured](const std::string& line) {
      std::lock_guard<std::mutex> g(captured->m);
      captured->lines.push_back(line);
    };
    LogManager::Instance().AddLogger(c);
    return captured;
  }
  fs::path File(const std::string& name) const { return m_dir.path() / name; }

  tavro_test::TempDir m_dir;
};

TEST_F(XLogTest, LineBytesAndFileName) {
  LogManager::Instance().AddLogger(Config());
  // Shows the whole path of a line: only the part after the last backslash of the path is kept,
  // the third constructor argument appears in parentheses, and the two arguments fill {0} and {1}
  // in turn.
  LogStream("C:\\work\\src\\Main.cpp", 42, 777)
      .Set("info", LV_ERR, L"open failed:{0} code {1}")
      .Arg(L"Z:\\a")
      .Arg(-5LL);
  LogStream("C:\\work\\src\\Main.cpp", 43, 777).Set("info", LV_INFO, L"second");
  LogManager::Instance().Flush();
  EXPECT_EQ(Names(m_dir.path()), std::vector<std::string>{kFileName});
  EXPECT_EQ(tavro_test::ReadFileBytes(File(kFileName)),
            kStamp + "[Main.cpp:42 (777) LV_ERR] open failed:Z:\\a code -5\r\n" +  //
                kStamp + "[Main.cpp:43 (777) LV_INFO] second\r\n");
}

TEST_F(XLogTest, FileIsWrittenInTheAnsiCodePage) {
  ASSERT_TRUE(win32test::SetAnsiCodePage(936));
  LogManager::Instance().AddLogger(Config());
  // The narrow argument is UTF-8 whatever the code page; the emoji has no GBK form.
  LogStream("a.cpp", 1, 2).Set("info", LV_INFO, L"\u4E2D{0}{1}").Arg(std::string("\xE6\x96\x87")).Arg(L"\U0001F600");
  LogManager::Instance().Flush();
  // The two Chinese characters become two GBK bytes each, D6 D0 and CE C4, and the emoji becomes a
  // single "?".
  EXPECT_EQ(tavro_test::ReadFileBytes(File(kFileName)), kStamp + "[a.cpp:1 (2) LV_INFO] \xD6\xD0\xCE\xC4?\r\n");
}

struct PlaceholderCase {
  const char* what;
  std::wstring format;
  std::function<void(LogStream&)> fill;
  std::string message;  // as written, UTF-8
  bool marked;
};

// Numbered(0, 2) gives "{0} {1} {2} ", with a space after the last one too, so expected texts need
// that space as well.
std::wstring Numbered(int from, int to) {
  std::wstring s;
  for (int i = from; i <= to; ++i) s += L"{" + std::to_wstring(i) + L"} ";
  return s;
}

// The rule behind the table: argument n replaces the first {n} after the place where the previous
// one was filled in. If there is none, the text stays and the message is marked with [LOG_ERR].
// For "{1}{0}" with a, b and c, a fills {0}, then b finds no {1} behind it, so the result is
// "{1}a" with the mark. Placeholders left without an argument are not an error.
TEST_F(XLogTest, PlaceholderRule) {
  auto captured = AddCapturing();
  std::string filled22;
  for (int i = 0; i <= 21; ++i) filled22 += "v" + std::to_string(i) + " ";
  const std::vector<PlaceholderCase> cases = {
      {"later placeholder stays", L"a {0} b {1}", [](LogStream& s) { s.Arg(L"x"); }, "a x b {1}", false},
      {"skipped index", L"a {1}", [](LogStream& s) { s.Arg(L"x"); }, "a {1}", true},
      {"repeated index", L"{0}{0}", [](LogStream& s) { s.Arg(L"x").Arg(L"y"); }, "x{0}", true},
      {"unfilled is no error", L"{0}", [](LogStream&) {}, "{0}", false},
      {"other braces copied", L"{1}{x}{0}!", [](LogStream& s) { s.Arg(L"a"); }, "{1}{x}a!", false},
      {"empty format", L"", [](LogStream& s) { s.Arg(L"x"); }, "", true},
      {"22 arguments", Numbered(0, 21),
       [](LogStream& s) {
         // Counts from 0 to 22, so 23 arguments meet 22 placeholders: v0 to v21 are filled in, and
         // v22 finds no place and brings the mark.
         for (int i = 0; i <= 22; ++i) s.Arg(L"v" + std::to_wstring(i));
       },
       filled22, true},
      {"21 arguments", Numbered(0, 20),
       [](LogStream& s) {
         for (int i = 0; i <= 20; ++i) s.Arg(static_cast<long long>(i));
       },
       "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 ", false},
      {"64-bit values", L"{0}|{1}|{2}|{3}",
       [](LogStream& s) {
         // The lowest 64-bit value is written as a subtraction because its digits alone do not fit
         // a long long literal. The second value would lose its last digit in a double, and the
         // fourth does not fit in 32 bits.
         s.Arg(-9223372036854775807LL - 1).Arg(9007199254740993LL).Arg(-1LL).Arg(static_cast<long long>(4294967296LL));
       },
       "-9223372036854775808|9007199254740993|-1|4294967296", false},
      {"narrow is UTF-8, cut at NUL", L"<{0}>", [](LogStream& s) { s.Arg(std::string("\xE4\xB8\xAD\0x", 5)); },
       "<\xE4\xB8\xAD>", false},
      {"message cut at NUL", L"{0}!", [](LogStream& s) { s.Arg(std::wstring(L"a\0b", 3)); }, "a", false},
      {"format used up", L"{1}{0}", [](LogStream& s) { s.Arg(L"a").Arg(L"b").Arg(L"c"); }, "{1}a", true},
      // Plain ASCII and other text in one message, in either order.
      {"other text after ASCII", L"ab {0} {1} cd", [](LogStream& s) { s.Arg(L"x").Arg(L"\u4E2D"); },
       "ab x \xE4\xB8\xAD cd", false},
      {"other text inside an argument", L"{0}!", [](LogStream& s) { s.Arg(L"ab\u00E9cd"); }, "ab\xC3\xA9" "cd!", false},
      {"ASCII after other text, marked", L"\u00E9 {1} {0}", [](LogStream& s) { s.Arg(L"x").Arg(7LL); },
       "\xC3\xA9 {1} x", true},
      {"cut before other text", L"{0}{1}", [](LogStream& s) { s.Arg(std::wstring(L"a\0b", 3)).Arg(L"\u4E2D"); }, "a",
       false},
      {"cut after other text", L"{0}{1}", [](LogStream& s) { s.Arg(std::wstring(L"\u4E2D\0x", 3)).Arg(L"y"); },
       "\xE4\xB8\xAD", false},
      {"format cut at NUL", std::wstring(L"a\0b{0}", 6), [](LogStream& s) { s.Arg(L"x"); }, "a", false},
  };
  for (const auto& c : cases) {
    {
      // The inner block ends the stream, and with it the line, before Flush is called; a stream
      // still open would have queued nothing to wait for.
      LogStream s("t.cpp", 1, 1);
      s.Set("info", LV_INFO, c.format);
      c.fill(s);
    }
    LogManager::Instance().Flush();
    std::lock_guard<std::mutex> g(captured->m);
    // Has to stop the test here, as back() on an empty vector is undefined.
    ASSERT_FALSE(captured->lines.empty()) << c.what;
    EXPECT_EQ(captured->lines.back(),
              kStamp + "[t.cpp:1 (1) LV_INFO] " + (c.marked ? " [LOG_ERR] " : "") + c.message + "\r\n")
        << c.what;
    // Empties the buffer so that the next case cannot pass on this case's line.
    captured->lines.clear();
  }
}

// Only backslashes count as separators: a path with forward slashes alone is kept whole,
// "C:\a/b\c/d.cpp" becomes "c/d.cpp", and a path ending in a backslash leaves an empty name. A
// level without a name of its own, such as 7, prints as LV_DEFAULT, and levels below the minimum
// of 1 produce no line.
TEST_F(XLogTest, PrefixLevelNamesAndMinimumLevel) {
  auto captured = AddCapturing(/*minLevel=*/1);
  struct Case {
    const char* path;
    int level;
    std::string start;  // empty: dropped
  };
  const Case cases[] = {
      {"src/common/Foo.cpp", LV_INFO, "[src/common/Foo.cpp:5 (9) LV_INFO] "},
      {"C:\\a\\b.cpp", LV_WAR, "[b.cpp:5 (9) LV_WAR] "},
      {"C:\\a/b\\c/d.cpp", LV_ERR, "[c/d.cpp:5 (9) LV_ERR] "},
      {"dir\\", 7, "[:5 (9) LV_DEFAULT] "},
      {"C:\\\xE6\x96\x87\\\xE4\xB8\xAD.cpp", LV_INFO, "[\xE4\xB8\xAD.cpp:5 (9) LV_INFO] "},
      {"x.cpp", LV_DEBUG, ""},
      {"x.cpp", -1, ""},
  };
  for (const Case& c : cases) {
    LogStream(c.path, 5, 9).Set("info", c.level, L"m");
    // Also needed for the dropped cases: without it an empty buffer could just mean that the
    // writer had not got there yet.
    LogManager::Instance().Flush();
    std::lock_guard<std::mutex> g(captured->m);
    if (c.start.empty()) {
      EXPECT_TRUE(captured->lines.empty()) << c.path << " " << c.level;
    } else {
      ASSERT_EQ(captured->lines.size(), 1u) << c.path;
      EXPECT_EQ(captured->lines[0], kStamp + c.start + "m\r\n");
    }
    captured->lines.clear();
  }
}

// The prefix is cut at 511 bytes; the level follows it all the same.
TEST_F(XLogTest, LongSourceNamesCutThePrefixAt511Bytes) {
  auto captured = AddCapturing();
  // Apart from the name, the prefix takes 14 bytes: the bracket and ":123456 (-7) ". A name of 497
  // gives exactly 511 and is kept whole, 498 gives 512 and loses the final space, and 600 is cut
  // inside the name, losing line number and thread as well.
  for (size_t length : {447u, 448u, 497u, 498u, 600u}) {
    const std::string name(length, 'n');
    LogStream(("C:\\src\\" + name).c_str(), 123456, -7).Set("info", LV_WAR, L"m");
    LogManager::Instance().Flush();
    const std::string prefix = ("[" + name + ":123456 (-7) ").substr(0, 511);
    std::lock_guard<std::mutex> g(captured->m);
    ASSERT_EQ(captured->lines.size(), 1u) << length;
    EXPECT_EQ(captured->lines[0], kStamp + prefix + "LV_WAR] m\r\n") << length;
    captured->lines.clear();
  }
}

TEST_F(XLogTest, MacroLogsThroughInfoWithThisFileAndThread) {
  auto captured = AddCapturing();
  // The XLOG statement must stay on the very next line. Anything put between the two, even a
  // comment, makes the expected line number wrong.
  const long line = __LINE__ + 1;
  XLOG(LV_ERR, L"failed:{0}").Arg(7LL);
  LogManager::Instance().Flush();
  ASSERT_EQ(captured->lines.size(), 1u);
  const std::string expectedTail = std::string("xlog_test.cpp") + ":" + std::to_string(line) + " (" +
                                   std::to_string(static_cast<long>(GetCurrentThreadId())) + ") LV_ERR] failed:7\r\n";
  EXPECT_EQ(captured->lines[0], kStamp + "[" + expectedTail);
}

TEST_F(XLogTest, UnregisteredLoggerWritesNothing) {
  auto captured = AddCapturing();
  LogStream("a.cpp", 1, 1).Set("nosuch", LV_ERR, L"lost");
  // Logger names are case-sensitive, so "Info" does not reach the registered "info".
  LogStream("a.cpp", 1, 1).Set("Info", LV_ERR, L"lost");
  LogManager::Instance().Flush();
  EXPECT_TRUE(captured->lines.empty());
  // Registering a logger does not create its file; that waits for the first line.
  EXPECT_TRUE(Names(m_dir.path()).empty());
}

TEST_F(XLogTest, FormatterShapesTheFileButNotTheSink) {
  auto captured = std::make_shared<Captured>();
  XLog::LogConfig c = Config();
  c.formatter = [](const std::string& line) { return "<" + line + ">"; };
  c.sink = [captured](const std::string& line) { captured->lines.push_back(line); };
  LogManager::Instance().AddLogger(c);
  LogStream("a.cpp", 1, 1).Set("info", LV_INFO, L"x");
  LogManager::Instance().Flush();
  // The closing ">" stands before the line break, so the formatter gets the line without it and
  // the break is added afterwards. The sink receives the unformatted line, break included.
  EXPECT_EQ(tavro_test::ReadFileBytes(File(kFileName)), "<" + kStamp + "[a.cpp:1 (1) LV_INFO] x>\r\n");
  EXPECT_EQ(captured->lines, std::vector<std::string>{kStamp + "[a.cpp:1 (1) LV_INFO] x\r\n"});
}

TEST_F(XLogTest, StartKeepsNewestFilesAndAppendsToTheNewest) {
  const std::vector<std::string> matching = {"info_20240101(000000).log", "info_20240101(000005).log",
                                             "info_20240102(120000).log", "info_20240103(235955).log"};
  for (const auto& n : matching) Spit(File(n), "old " + n + "\r\n");
  // Each name misses the pattern in one place: another logger's name, a suffix, a seven-digit
  // date, another extension, none, a leading letter, or dashes for the parentheses. All carry
  // older dates than the real log files, so if one were taken for a log file it would be among the
  // first to be deleted.
  const std::vector<std::string> strangers = {"other_20230101(000000).log", "info_20230101(000000).log.bak",
                                              "info_2023010(000000).log",   "info_20230101(000000).txt",
                                              "info_20230101(000000)",      "xinfo_20230101(000000).log",
                                              "info_20230101-000000-.log"};
  for (const auto& n : strangers) Spit(File(n), "keep");
  fs::create_directory(File("info_20220101(000000).log"));  // folders are no log files

  // With a limit of 3, the four matching files are cut down to two, one below the limit.
  LogManager::Instance().AddLogger(Config());
  EXPECT_FALSE(fs::exists(File(matching[0])));
  EXPECT_FALSE(fs::exists(File(matching[1])));
  EXPECT_TRUE(fs::exists(File(matching[2])));
  for (const auto& n : strangers) EXPECT_EQ(tavro_test::ReadFileBytes(File(n)), "keep") << n;
  EXPECT_TRUE(fs::is_directory(File("info_20220101(000000).log")));

  LogStream("a.cpp", 1, 1).Set("info", LV_INFO, L"new");
  LogManager::Instance().Flush();
  EXPECT_EQ(tavro_test::ReadFileBytes(File(matching[3])), "old " + matching[3] + "\r\n" + kStamp + "[a.cpp:1 (1) LV_INFO] new\r\n");
  // The newest file was not full, so the line was added to it and no file was started for the
  // current time.
  EXPECT_FALSE(fs::exists(File(kFileName)));
}

// args: the folder. Logs one line at the test's moment, as a second process
// started in the same five seconds does.
TAVRO_CHILD_ROLE(log_one_line) {
  // The child is a process of its own and does not inherit the fixture's virtual clock. Setting
  // the same moment makes it choose the same file name as the parent.
  win32test::UseVirtualClock(kStart);
  win32test::AdvanceClock(123);
  XLog::LogConfig c;
  c.name = "info";
  // Widens byte by byte, the reverse of the narrowing done by the parent; this holds for ASCII
  // paths.
  c.dir = std::wstring(args[0].begin(), args[0].end());
  c.maxFileSizeMB = 20;
  c.maxFileCount = 3;
  LogManager::Instance().AddLogger(c);
  LogStream("b.cpp", 2, 2).Set("info", LV_INFO, L"other process");
  LogManager::Instance().Flush();
  LogManager::Instance().Clear();
  return 0;
}

// Two processes writing one file (the same folder within five seconds):
// each line lands at the end, none over another's.
TEST_F(XLogTest, AnotherProcessWritingTheSameFileLosesNoLine) {
  LogManager::Instance().AddLogger(Config());
  LogStream("a.cpp", 1, 1).Set("info", LV_INFO, L"first");
  LogManager::Instance().Flush();
  const std::wstring dir = m_dir.winPath();
  ASSERT_EQ(tavro_test::RunChild("log_one_line", {std::string(dir.begin(), dir.end())}), 0);
  // The file has grown by the child's line since this logger last wrote. A write at a remembered
  // position would land on top of that line, so the write has to go to the current end.
  LogStream("a.cpp", 1, 1).Set("info", LV_INFO, L"second");
  LogManager::Instance().Flush();
  EXPECT_EQ(tavro_test::ReadFileBytes(File(kFileName)), kStamp + "[a.cpp:1 (1) LV_INFO] first\r\n" + kStamp +
                                                            "[b.cpp:2 (2) LV_INFO] other process\r\n" + kStamp +
                                                            "[a.cpp:1 (1) LV_INFO] second\r\n");
}

TEST_F(XLogTest, FullNewestFileMakesTheFirstLineOpenANewOne) {
  const std::string newest = "info_20240103(235955).log";
  Spit(File("info_20240101(000000).log"), "a");
  // Exactly 1 MB, or 1048576 bytes: a file that has just reached the limit already counts as full.
  Spit(File(newest), std::string(1 << 20, 'x'));
  XLog::LogConfig c = Config();
  c.maxFileSizeMB = 1;
  LogManager::Instance().AddLogger(c);
  LogStream("a.cpp", 1, 1).Set("info", LV_INFO, L"new");
  LogManager::Instance().Flush();
  // The unchanged size shows that the check came before the first line was written, not after it.
  EXPECT_EQ(fs::file_size(File(newest)), 1u << 20);
  EXPECT_EQ(tavro_test::ReadFileBytes(File(kFileName)), kStamp + "[a.cpp:1 (1) LV_INFO] new\r\n");
}

TEST_F(XLogTest, RotationWithinFiveSecondsReopensTheSameName) {
  XLog::LogConfig c = Config();
  c.maxFileSizeMB = 1;
  // High enough to keep the clean-up from removing a file while the test is about rotation.
  c.maxFileCount = 10;
  LogManager::Instance().AddLogger(c);
  // Each line has 614400 z's plus its prefix, so one stays below the limit of 1048576 bytes and
  // two go over it.
  const std::wstring big(600 * 1024, L'z');
  auto log = [&](const wchar_t* tag) { LogStream("a.cpp", 1, 1).Set("info", LV_INFO, tag + big); };
  log(L"1");
  log(L"2");  // reaches the limit: reopened under the same name
  log(L"3");  // full again after writing
  LogManager::Instance().Flush();
  win32test::AdvanceClock(5000);
  log(L"4");  // still goes to the reopened file, then rotates to the new name
  log(L"5");
  LogManager::Instance().Flush();

  const std::string second = "info_20240305(140400).log";
  EXPECT_EQ(Names(m_dir.path()), (std::vector<std::string>{kFileName, second}));
  const std::string first = tavro_test::ReadFileBytes(File(kFileName));
  const std::string prefix = "[a.cpp:1 (1) LV_INFO] ";
  const std::string tail(600 * 1024, 'z');
  std::string expected;
  const std::string later = "[2024-03-05 14:04:03.123]";
  for (const char* tag : {"1", "2", "3"}) expected += kStamp + prefix + tag + tail + "\r\n";
  expected += later + prefix + "4" + tail + "\r\n";
  // Compared inside EXPECT_TRUE so that a failure prints the size and not megabytes of z's.
  EXPECT_TRUE(first == expected) << "first file has " << first.size() << " bytes";
  EXPECT_TRUE(tavro_test::ReadFileBytes(File(second)) == later + prefix + "5" + tail + "\r\n");
}

TEST_F(XLogTest, SizeIsTestedAfterEveryLineOfABatch) {
  const std::string older = "info_20240305(140350).log";
  const std::string body(100, 'x');
  const std::string line = kStamp + "[a.cpp:1 (1) LV_INFO] " + body + "\r\n";
  // A line has 25 + 22 + 100 + 2 = 149 bytes, so the prefill is 1048576 - 298 - 10 = 1048268. Two
  // lines bring the file to 1048566, still 10 below the limit, and the third to 1048715.
  const size_t prefill = (1u << 20) - 2 * line.size() - 10;  // two lines fit, the third crosses
  Spit(File(older), std::string(prefill, '.'));

  // The writer is held on the first line so the next three are taken as one
  // batch.
  WriterGate gate;
  XLog::LogConfig c = Config();
  c.maxFileSizeMB = 1;
  c.formatter = gate.Formatter();
  LogManager::Instance().AddLogger(c);
  const std::wstring wideBody(body.begin(), body.end());
  LogStream("a.cpp", 1, 1).Set("info", LV_INFO, wideBody);
  gate.WaitHeld();
  // The held line is the first of the two that fit, so the limit is crossed by the second line of
  // this batch. The third must already go to a new file; a check made only once per batch would
  // leave it in the old one.
  for (int i = 0; i < 3; ++i) LogStream("a.cpp", 1, 1).Set("info", LV_INFO, wideBody);
  gate.Release();
  LogManager::Instance().Flush();

  EXPECT_TRUE(tavro_test::ReadFileBytes(File(older)) == std::string(prefill, '.') + line + line + line);
  EXPECT_EQ(tavro_test::ReadFileBytes(File(kFileName)), line);
}

TEST_F(XLogTest, CleanupRunsOnEvery501stBatch) {
  LogManager::Instance().AddLogger(Config());
  const std::vector<std::string> old = {"info_20000101(000000).log", "info_20000102(000000).log"};
  // Written after the logger has started, so that its start-up clean-up and its choice of a file
  // to append to do not see them.
  for (const auto& n : old) Spit(File(n), "old");
  auto batch = [] {
    LogStream("a.cpp", 1, 1).Set("info", LV_INFO, L"b");
    // Waiting after each line makes every call exactly one batch, which the count of 501 depends
    // on.
    LogManager::Instance().Flush();
  };
  for (int i = 0; i < 500; ++i) batch();
  EXPECT_TRUE(fs::exists(File(old[0])));
  EXPECT_TRUE(fs::exists(File(old[1])));
  batch();  // three files: the oldest goes
  EXPECT_FALSE(fs::exists(File(old[0])));
  EXPECT_TRUE(fs::exists(File(old[1])));
  // The current file was reopened by the clean-up and goes on growing.
  batch();
  const std::string line = kStamp + "[a.cpp:1 (1) LV_INFO] b\r\n";
  // 500 batches, the one that cleaned up and the one after it make 502 lines. A smaller size would
  // mean that reopening had cut the file short.
  EXPECT_EQ(fs::file_size(File(kFileName)), 502 * line.size());
}

TEST_F(XLogTest, FolderLevelsAreCreatedAtBackslashes) {
  // The parts are joined without a separator, so winPath has to end in one.
  const std::wstring nested = m_dir.winPath() + L"a\\b\\c";
  XLog::LogConfig c = Config();
  c.dir = nested;
  LogManager::Instance().AddLogger(c);
  ASSERT_NE(LogManager::Instance().Find("info"), nullptr);
  LogStream("a.cpp", 1, 1).Set("info", LV_INFO, L"x");
  LogManager::Instance().Flush();
  EXPECT_TRUE(fs::exists(m_dir.path() / "a" / "b" / "c" / kFileName));
}

TEST_F(XLogTest, ForwardSlashFolderIsCreatedInOneCall) {
  std::wstring slashed = m_dir.winPath();
  std::replace(slashed.begin(), slashed.end(), L'\\', L'/');
  XLog::LogConfig c = Config();
  c.dir = slashed + L"p/q/";
  LogManager::Instance().AddLogger(c);
  // Without backslashes the path is not split into levels, and a single call cannot create both
  // "p" and "q". The registration fails and leaves no logger behind.
  EXPECT_EQ(LogManager::Instance().Find("info"), nullptr);
  EXPECT_FALSE(fs::exists(m_dir.path() / "p"));

  fs::create_directory(m_dir.path() / "p");
  // Now only "q" is missing, so the same configuration succeeds. The earlier failure did not use
  // up the name.
  LogManager::Instance().AddLogger(c);
  ASSERT_NE(LogManager::Instance().Find("info"), nullptr);
  EXPECT_TRUE(fs::is_directory(m_dir.path() / "p" / "q"));
}

TEST_F(XLogTest, SecondRegistrationOfANameIsIgnored) {
  auto captured = AddCapturing();
  XLog::LogConfig other = Config();
  other.minLevel = 3;
  // This configuration has no sink. Had it replaced the first one, the line below would not have
  // been captured.
  LogManager::Instance().AddLogger(other);
  LogStream("a.cpp", 1, 1).Set("info", LV_INFO, L"x");
  LogManager::Instance().Flush();
  EXPECT_EQ(captured->lines.size(), 1u);
}

TEST_F(XLogTest, NothingIsWrittenAfterDestruction) {
  std::mutex m;
  std::condition_variable cv;
  bool inSink = false, release = false;
  XLog::LogConfig c = Config();
  // Holds the writer thread inside the sink until the test lets go. The captured locals outlive
  // these calls, because the teardown thread is joined before the test ends.
  c.sink = [&](const std::string&) {
    std::unique_lock<std::mutex> lk(m);
    inSink = true;
    cv.notify_all();
    cv.wait(lk, [&] { return release; });
  };
  LogManager::Instance().AddLogger(c);
  LogStream("a.cpp", 1, 1).Set("info", LV_INFO, L"one");
  {
    std::unique_lock<std::mutex> lk(m);
    // Without this wait, "two" and "three" could be taken in one batch with "one" and the test
    // would show nothing about queued lines.
    cv.wait(lk, [&] { return inSink; });
  }
  // The writer is busy with "one": these stay queued.
  LogStream("a.cpp", 1, 1).Set("info", LV_INFO, L"two");
  LogStream("a.cpp", 1, 1).Set("info", LV_INFO, L"three");
  // Runs on its own thread because Clear waits for the writer, which is held in the sink until
  // this thread releases it.
  std::thread teardown([] { LogManager::Instance().Clear(); });
  // The teardown must have stopped the writer before the sink lets go; the
  // stop itself shows nowhere outside the writer.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    std::lock_guard<std::mutex> g(m);
    release = true;
  }
  cv.notify_all();
  teardown.join();

  LogStream("a.cpp", 1, 1).Set("info", LV_INFO, L"four");
  LogManager::Instance().Flush();
  EXPECT_EQ(LogManager::Instance().Find("info"), nullptr);
  // Only the line already in the writer's hands is finished. The two queued lines are dropped by
  // the teardown, and "four" finds no logger.
  EXPECT_EQ(tavro_test::ReadFileBytes(File(kFileName)), kStamp + "[a.cpp:1 (1) LV_INFO] one\r\n");
}

TEST_F(XLogTest, ProcessExitWithARegisteredLoggerEndsCleanly) {
  // In this style the child runs the test binary afresh instead of going on from a bare fork,
  // which would copy only the forking thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        LogManager::Instance().AddLogger(Config());
        for (int i = 0; i < 100; ++i) LogStream("a.cpp", 1, 1).Set("info", LV_INFO, L"bye");
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A worker that is still logging while the process runs its exit handlers:
// nothing the statement uses may be gone under it.
TEST_F(XLogTest, ProcessExitWhileAnotherThreadLogsEndsCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        LogManager::Instance().AddLogger(Config());
        std::atomic<bool> logging{false};
        std::thread([&logging] {
          // The loop never ends, so the thread is detached. Its reference to the local flag stays
          // valid because exit does not unwind the stack.
          for (long long i = 0;; ++i) {
            LogStream("a.cpp", 1, 1).Set("info", LV_INFO, L"tick {0} {1}").Arg(i).Arg(std::string("x"));
            // Set after a complete statement, so the exit begins only once the thread has logged
            // at least one line and is in full swing.
            logging = true;
          }
        }).detach();
        while (!logging) std::this_thread::yield();
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// How often a thread of this process has given up the processor.
long VoluntarySwitches(DWORD tid) {
  // Reads the Linux task status, so the id passed in has to be the kernel's thread id.
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  // Stands for a missing file or entry. The caller requires a value of at least 0, so a failed
  // read is not mistaken for a blocked thread.
  return -1;
}

// Nobody flushes here: an idle writer stops looking for lines and blocks, and
// a line queued while it goes to sleep or after it slept still wakes it.
TEST_F(XLogTest, IdleWriterBlocksAndStillWritesEveryLine) {
  auto captured = std::make_shared<Captured>();
  // The sink runs on the writer thread and stores its id here, which is how the test finds the
  // thread to watch.
  auto writer = std::make_shared<std::atomic<DWORD>>(0);
  XLog::LogConfig c = Config();
  c.sink = [captured, writer](const std::string& line) {
    *writer = GetCurrentThreadId();
    std::lock_guard<std::mutex> g(captured->m);
    captured->lines.push_back(line);
  };
  LogManager::Instance().AddLogger(c);
  // Polls instead of calling Flush, since a flush could itself wake the writer and hide a lost
  // wake-up.
  auto written = [&](size_t n) {
    return tavro_test::Eventually([&] {
      std::lock_guard<std::mutex> g(captured->m);
      return captured->lines.size() >= n;
    });
  };

  size_t lines = 0;
  LogStream("a.cpp", 1, 1).Set("info", LV_INFO, L"first");
  ASSERT_TRUE(written(++lines));
  // Pauses around the time after which the writer goes to sleep.
  for (int pause = 40; pause <= 60; pause += 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    LogStream("a.cpp", 1, 1).Set("info", LV_INFO, L"after {0} ms").Arg(static_cast<long long>(pause));
    ASSERT_TRUE(written(++lines)) << "line after a pause of " << pause << " ms";
  }

  // Asleep: the writer no longer wakes up every few milliseconds.
  bool blocked = false;
  for (int window = 0; window < 30 && !blocked; ++window) {
    const long before = VoluntarySwitches(*writer);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A writer waking every few milliseconds would give way dozens of times in 100 ms, so at most
    // 3 means that it is blocked. Up to 30 windows are tried, as the first may still cover its
    // last active moments.
    blocked = before >= 0 && VoluntarySwitches(*writer) - before <= 3;
  }
  EXPECT_TRUE(blocked);
  LogStream("a.cpp", 1, 1).Set("info", LV_INFO, L"wakes it");
  ASSERT_TRUE(written(++lines));
  std::lock_guard<std::mutex> g(captured->m);
  EXPECT_EQ(captured->lines.back(), kStamp + "[a.cpp:1 (1) LV_INFO] wakes it\r\n");
}

// Threads that come and go, each ending right after its last line: every
// line reaches the file, each thread's in the order it made them.
TEST_F(XLogTest, EveryThreadsLinesArriveInTheirOrder) {
  LogManager::Instance().AddLogger(Config());
  constexpr int kThreads = 8, kLines = 200;
  // The second wave starts after the threads of the first have ended, so their per-thread state
  // must neither be lost nor mixed up with that of new threads. The ids run from 0 to 7 and then
  // from 8 to 15.
  for (int wave = 0; wave < 2; ++wave) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([id = wave * kThreads + t] {
        for (int i = 0; i < kLines; ++i)
          LogStream("a.cpp", 1, id).Set("info", LV_INFO, L"{0}").Arg(static_cast<long long>(i));
      });
    for (auto& t : threads) t.join();
    LogManager::Instance().Flush();
  }
  std::vector<int> next(2 * kThreads, 0);
  std::istringstream all(tavro_test::ReadFileBytes(File(kFileName)));
  std::string line;
  const std::string head = kStamp + "[a.cpp:1 (";
  while (std::getline(all, line)) {
    ASSERT_EQ(line.rfind(head, 0), 0u) << line;
    const int id = std::stoi(line.substr(head.size()));
    // The 9 skips "LV_INFO] ", and stoi stops by itself at the carriage return that getline
    // leaves.
    const int i = std::stoi(line.substr(line.find("LV_INFO] ") + 9));
    ASSERT_TRUE(id >= 0 && id < 2 * kThreads) << line;
    // Each thread has its own counter, so lines of different threads may mix freely while a gap, a
    // repeat or a swap within one thread fails.
    EXPECT_EQ(i, next[id]++) << "thread " << id;
  }
  // The loop above cannot notice lines missing from a thread's end; the final count of 200 does.
  for (int id = 0; id < 2 * kThreads; ++id) EXPECT_EQ(next[id], kLines) << "thread " << id;
}

// Lines of different threads taken together go out in the order they were
// queued, not thread by thread.
TEST_F(XLogTest, LinesOfThreadsGoOutInTheOrderTheyWereQueued) {
  WriterGate gate;
  XLog::LogConfig c = Config();
  c.formatter = gate.Formatter();
  LogManager::Instance().AddLogger(c);
  std::mutex m;
  std::condition_variable cv;
  bool oneQueued = false, twoQueued = false;
  // The other thread logs first, so that its lines are looked at first.
  std::thread other([&] {
    LogStream("a.cpp", 1, 2).Set("info", LV_INFO, L"held");
    // The two flags pass the turn back and forth, which fixes the queuing order as held, one, two,
    // three across both threads.
    std::unique_lock<std::mutex> lk(m);
    cv.wait(lk, [&] { return oneQueued; });
    LogStream("a.cpp", 1, 2).Set("info", LV_INFO, L"two");
    twoQueued = true;
    cv.notify_all();
  });
  // The writer now holds the first line, so the next three pile up and are taken together.
  gate.WaitHeld();
  LogStream("a.cpp", 1, 1).Set("info", LV_INFO, L"one");
  {
    std::unique_lock<std::mutex> lk(m);
    oneQueued = true;
    cv.notify_all();
    // Waiting gives up the mutex, which the other thread needs to see oneQueued and log "two".
    cv.wait(lk, [&] { return twoQueued; });
  }
  LogStream("a.cpp", 1, 1).Set("info", LV_INFO, L"three");
  other.join();
  // Comes after the join and after "three", when everything is queued. An earlier release could
  // split the lines into several batches, and the order would then prove little.
  gate.Release();
  LogManager::Instance().Flush();
  EXPECT_EQ(tavro_test::ReadFileBytes(File(kFileName)), kStamp + "[a.cpp:1 (2) LV_INFO] held\r\n" + kStamp +
                                        "[a.cpp:1 (1) LV_INFO] one\r\n" + kStamp + "[a.cpp:1 (2) LV_INFO] two\r\n" +
                                        kStamp + "[a.cpp:1 (1) LV_INFO] three\r\n");
}

// A statement whose argument clears and refills the registry: its logger
// stays valid to its end (its line is dropped, as after any Clear), and the
// inner statement reaches the new logger.
TEST_F(XLogTest, StatementOutlivesARegistryClearedInItsArgument) {
  LogManager::Instance().AddLogger(Config());
  auto renew = [this] {
    LogManager::Instance().Clear();
    LogManager::Instance().AddLogger(Config());
    LogStream("a.cpp", 1, 1).Set("info", LV_INFO, L"inner");
    return std::wstring(L"x");
  };
  // Set has already found the old logger when renew runs, because the object a member is called on
  // is evaluated before the arguments. The finished line therefore goes to the cleared logger,
  // while "inner" and "after" reach the new one.
  LogStream("a.cpp", 1, 1).Set("info", LV_INFO, L"outer {0}").Arg(renew());
  LogStream("a.cpp", 1, 1).Set("info", LV_INFO, L"after");
  LogManager::Instance().Flush();
  EXPECT_EQ(tavro_test::ReadFileBytes(File(kFileName)),
            kStamp + "[a.cpp:1 (1) LV_INFO] inner\r\n" + kStamp + "[a.cpp:1 (1) LV_INFO] after\r\n");
}

TEST_F(XLogTest, FlushWaitsForLinesFromManyThreads) {
  LogManager::Instance().AddLogger(Config());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 250; ++i)
        LogStream("a.cpp", 1, t).Set("info", LV_INFO, L"{0}").Arg(static_cast<long long>(i));
    });
  // All 4 * 250 = 1000 lines are queued once the threads are joined, so a single Flush has to
  // cover them all, although it is called from a thread that logged none of them.
  for (auto& t : threads) t.join();
  LogManager::Instance().Flush();
  const std::string all = tavro_test::ReadFileBytes(File(kFileName));
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1000);
}

}  // namespace
