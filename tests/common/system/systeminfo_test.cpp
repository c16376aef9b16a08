// The PC's description from a machine of the test's own: small /proc and /sys
// files under a fake root, monitors and the OpenGL driver of the stand-ins.
#include "common/system/SystemInfo.h"

#include <gdiplus/test/opengl.h>
#include <gtest/gtest.h>
#include <win32/test/module.h>
#include <win32/test/monitor.h>
#include <win32/test/sysinfo.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/commonfun/StrConvert.h"
#include "common/json/CJsonObject.h"
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using tavro_test::WriteFileBytes;

namespace {

// Family 6, model 158 (0x9E) and stepping 10 (0xA) match the 906EA that ends the processor ID
// expected from WMI row 3, so editing these lines or the flags can change that row as well as the
// cpuInfo text.
const char kCpuinfo[] =
    "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 158\n"
    "model name\t: Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\nstepping\t: 10\n"
    "flags\t\t: fpu vme de pse tsc msr pae mce cx8 apic sep mtrr pge mca cmov pat pse36 clflush dts acpi mmx fxsr "
    "sse sse2 ss ht tm pbe sse3\n";

// A machine with an ASUS board, 16 GB of which 4 GB free, an Intel and an
// NVIDIA card (both with drivers), one disk and one network card.
class FakeMachine {
 public:
  // MemFree is far below MemAvailable, so an expected 4.0GB (4194304 kB) shows which of the two is
  // used. The blanks around the disk serial and inside the board names are there for the clean-ups
  // to remove. The root is switched over last, once the files exist.
  FakeMachine() {
    Write("proc/meminfo", "MemTotal:       16777216 kB\nMemFree:  1024 kB\nMemAvailable:    4194304 kB\n");
    Write("proc/cpuinfo", kCpuinfo);
    Write("proc/sys/kernel/version", "#1 SMP PREEMPT_DYNAMIC Debian 6.1.112-1 (2024-09-30)\n");
    Write("sys/class/dmi/id/board_vendor", "ASUSTeK COMPUTER INC.\n");
    Write("sys/class/dmi/id/board_name", "PRIME B360M-A\n");
    Write("sys/class/dmi/id/bios_vendor", "American Megatrends Inc.\n");
    Write("sys/class/dmi/id/sys_vendor", "System manufacturer\n");
    Card("card0", "0x8086", "i915");
    Card("card1", "0x10de", "nvidia");
    Write("sys/block/nvme0n1/device/serial", "  S4EWNX0R123456  \n");
    Write("sys/block/nvme0n1/removable", "0\n");
    Write("sys/class/net/lo/address", "00:00:00:00:00:00\n");
    Write("sys/class/net/eth0/address", "3c:7c:3f:1a:2b:4c\n");
    Write("sys/class/net/eth0/device/vendor", "0x8086\n");
    win32test::SetMachineFactsRoot(root_.path().string());
  }
  // Tests leave failure switches such as FailWmiConnect on and rely on this reset. It runs before
  // root_ is destroyed, while the directory still exists.
  ~FakeMachine() { win32test::ResetSystemFacts(); }
  // The path must not start with a slash, since joining an absolute path would discard the
  // temporary root.
  void Write(const std::string& relative, const std::string& text) const {
    WriteFileBytes(root_.path() / relative, text);
  }
  // Takes a single file or a whole subtree, and a path that does not exist is no error.
  void Remove(const std::string& relative) const { fs::remove_all(root_.path() / relative); }
  // The vendor file is written first because the link needs its device directory to exist. Two
  // cards may share a driver directory, but a card that already has a driver link must be removed
  // before it is added again, as creating the link a second time throws.
  void Card(const std::string& card, const std::string& vendor, const std::string& driver) const {
    Write("sys/class/drm/" + card + "/device/vendor", vendor + "\n");
    fs::create_directories(root_.path() / "sys/bus/pci/drivers" / driver);
    fs::create_symlink(root_.path() / "sys/bus/pci/drivers" / driver,
                       root_.path() / "sys/class/drm" / card / "device/driver");
  }

 private:
  tavro_test::TempDir root_;
};

// COM for the calling thread, as the callers of the WMI row query provide.
struct ComScope {
  ComScope() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  ~ComScope() { CoUninitialize(); }
};

// A failed parse is recorded with EXPECT, because ASSERT cannot be used in a function that returns
// a value; the caller then goes on with whatever the object holds.
neb::CJsonObject Summary(HWND hwnd) {
  neb::CJsonObject summary;
  EXPECT_TRUE(summary.Parse(GetSystemInfoJson(hwnd)));
  return summary;
}

class SystemInfoTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so COM is closed before the machine's facts are reset.
  FakeMachine machine;
  ComScope com;
};

// No fixture is used, so neither a fake machine nor COM is set up for this check.
TEST(SystemInfoLoad, MainboardNamesAreEmptyAtLoad) { EXPECT_EQ(MainboardNameCount(), 0u); }

TEST_F(SystemInfoTest, SummaryHasTheSevenMembersInOrderWithTheMachinesFacts) {
  const std::string text = GetSystemInfoJson(nullptr);
  size_t at = 0;
  // The order is checked on the raw text, each name having to start after the one before it.
  // Searching with the quotes and the colon keeps a value from being taken for a member name.
  for (const char* member : {"systemVersion", "cpuInfo", "motherboardInfo", "memoryInfo", "screenInfo",
                             "graphicsCardinfo", "openGLVersion"}) {
    const size_t found = text.find(std::string("\"") + member + "\":");
    ASSERT_NE(found, std::string::npos) << member;
    EXPECT_GT(found, at) << member;
    at = found;
  }
  neb::CJsonObject summary;
  ASSERT_TRUE(summary.Parse(text));
  // Blanks inside the vendor and the product are dropped, and one blank joins the two. The driver
  // date 20240930 is the date in the kernel version text, and with two cards the first is marked
  // as the one in use.
  EXPECT_EQ(summary.GetString("systemVersion"), "Microsoft Windows 10 64位 22H2");
  EXPECT_EQ(summary.GetString("cpuInfo"), "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
  EXPECT_EQ(summary.GetString("motherboardInfo"), "ASUSTeKCOMPUTERINC. PRIMEB360M-A");
  EXPECT_EQ(summary.GetString("memoryInfo"), "可用内存(4.0GB) 内存(16.0GB)");
  EXPECT_EQ(summary.GetString("graphicsCardinfo"),
            "[\"Intel Graphics Adapter (i915)(20240930)【当前使用】\",\"NVIDIA Graphics Adapter (nvidia)(20240930)\"]");
  EXPECT_EQ(summary.GetString("openGLVersion"), "1.1.0");
}

// What each missing fact becomes; the summary keeps all seven members.
struct MissingCase {
  // Becomes part of the test's name through the generator at the end of the list, so it may hold
  // only letters, digits and underscores and must be unique.
  const char* name;
  // Applied to the complete machine of the fixture, so a case states only how it differs from
  // that.
  std::function<void(const FakeMachine&)> change;
  const char* member;
  const char* expected;
};

class SystemInfoMissing : public SystemInfoTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(SystemInfoMissing, DegradesToAnEmptyOrPartialText) {
  // The change has to come before the summary is built, since the fixture has already written the
  // complete machine.
  GetParam().change(machine);
  const neb::CJsonObject summary = Summary(nullptr);
  EXPECT_EQ(summary.GetString(GetParam().member), GetParam().expected);
  for (const char* member :
       {"systemVersion", "cpuInfo", "motherboardInfo", "memoryInfo", "screenInfo", "graphicsCardinfo", "openGLVersion"})
    EXPECT_TRUE(summary.KeyExist(member)) << member;
}

// Without MemAvailable the free memory is MemFree: 1048576 kB gives 1.0GB of 8.0GB. The blank
// between board vendor and product stays when either is missing, so an unknown board is a single
// blank and not empty text. The mark for the card in use needs at least two cards.
INSTANTIATE_TEST_SUITE_P(
    Facts, SystemInfoMissing,
    ::testing::Values(
        MissingCase{"NoMeminfo", [](const FakeMachine& m) { m.Remove("proc/meminfo"); }, "memoryInfo", ""},
        MissingCase{
            "NoMemAvailableUsesMemFree",
            [](const FakeMachine& m) { m.Write("proc/meminfo", "MemTotal: 8388608 kB\nMemFree: 1048576 kB\n"); },
            "memoryInfo", "可用内存(1.0GB) 内存(8.0GB)"},
        MissingCase{"NoCpuinfo", [](const FakeMachine& m) { m.Remove("proc/cpuinfo"); }, "cpuInfo", ""},
        MissingCase{"NoBoardProduct", [](const FakeMachine& m) { m.Remove("sys/class/dmi/id/board_name"); },
                    "motherboardInfo", "ASUSTeKCOMPUTERINC. "},
        MissingCase{"NoFirmwareTables", [](const FakeMachine& m) { m.Remove("sys/class/dmi"); }, "motherboardInfo",
                    " "},
        MissingCase{"NoGraphicsDevices", [](const FakeMachine& m) { m.Remove("sys/class/drm"); }, "graphicsCardinfo",
                    "[]"},
        MissingCase{"OneCardIsNotMarked", [](const FakeMachine& m) { m.Remove("sys/class/drm/card1"); },
                    "graphicsCardinfo", "[\"Intel Graphics Adapter (i915)(20240930)\"]"},
        MissingCase{"NoKernelDateGivesAnEmptyDriverDate",
                    [](const FakeMachine& m) {
                      // Without the kernel's date the brackets for the driver date stay, but
                      // empty. The second card goes too, so that no mark appears in the expected
                      // text.
                      m.Remove("proc/sys/kernel/version");
                      m.Remove("sys/class/drm/card1");
                    },
                    "graphicsCardinfo", "[\"Intel Graphics Adapter (i915)()\"]"},
        MissingCase{"TwoIdenticalCardsMarkOnlyTheFirst",
                    [](const FakeMachine& m) {
                      // The old card1 must go first, as its driver link would clash with the new
                      // one. Both descriptions are then equal, which shows that the mark is not
                      // given to every card with a matching text.
                      m.Remove("sys/class/drm/card1");
                      m.Card("card1", "0x8086", "i915");
                    },
                    "graphicsCardinfo",
                    "[\"Intel Graphics Adapter (i915)(20240930)【当前使用】\",\"Intel Graphics Adapter "
                    "(i915)(20240930)\"]"},
        MissingCase{"WmiUnreachable", [](const FakeMachine&) { win32test::FailWmiConnect(true); }, "motherboardInfo",
                    " "}),
    [](const ::testing::TestParamInfo<MissingCase>& info) { return std::string(info.param.name); });

TEST_F(SystemInfoTest, WithoutComOnTheThreadTheBoardIsUnknown) {
  // Undoes the fixture's initialisation for this thread. The call at the end of the test restores
  // it, so that the fixture's own CoUninitialize still has a partner.
  CoUninitialize();
  EXPECT_EQ(Summary(nullptr).GetString("motherboardInfo"), " ");
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
}

TEST_F(SystemInfoTest, TheWindowsMonitorIsMarkedOnlyAmongTwoOrMore) {
  // The window spans x from 2000 to 2200, inside the monitor that runs from 1920 to 3200, whose
  // size is therefore 1280x1024. That monitor is handed over first but expected second in the
  // list.
  HWND window = CreateWindowExW(0, L"BUTTON", L"", WS_POPUP, 2000, 100, 200, 200, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  win32test::SetMonitors(
      {win32test::MakeMonitor({1920, 0, 3200, 1024}, 40, 96, false), win32test::MakeMonitor({0, 0, 1920, 1080})});
  EXPECT_EQ(Utf8ToWide(WideToUtf8(GetScreenInfo(window))), L"[\"1920x1080\",\"1280x1024【当前使用】\"]");
  // Without a window there is nothing to locate, so even two monitors stay unmarked.
  EXPECT_EQ(GetScreenInfo(nullptr), L"[\"1920x1080\",\"1280x1024\"]");
  win32test::SetMonitors({win32test::MakeMonitor({0, 0, 2560, 1440})});
  // The window is moved onto the remaining monitor, so the missing mark comes from there being
  // just one and not from the window lying elsewhere.
  MoveWindow(window, 10, 10, 200, 200, FALSE);
  EXPECT_EQ(GetScreenInfo(window), L"[\"2560x1440\"]");
  win32test::UseDefaultMonitors();
  DestroyWindow(window);
}

TEST_F(SystemInfoTest, WmiRowsReadTheirClassesWithTheirCleanUps) {
  // The base machine has no board serial; row 2 returns this one with its blanks removed.
  machine.Write("sys/class/dmi/id/board_serial", "MB 1234 5678\n");
  struct Row {
    int row;
    int count;
    const wchar_t* value;
  };
  // The disk serial S4EWNX0R123456 has each pair of characters swapped: S4 becomes 4S, EW becomes
  // WE, and so on. The network address loses its colons and is put in capitals, and the loopback
  // card does not count as a row.
  for (const Row& r : {Row{1, 1, L"4SWEXNR0214365"}, Row{2, 1, L"MB12345678"}, Row{3, 1, L"BFEBFBFF000906EA"},
                       Row{4, 1, L"AmericanMegatrendsInc."}, Row{5, 1, L"PRIMEB360M-A"}, Row{6, 1, L"3C7C3F1A2B4C"},
                       Row{7, 0, L""}, Row{8, 1, L"Systemmanufacturer"}, Row{10, 1, L"ASUSTeKCOMPUTERINC."},
                       // No device answers the permanent-address request here.
                       Row{0, 0, L""}, Row{9, 0, L""}}) {
    // Starts with text in it, so that a query without rows must be seen to empty the buffer.
    wchar_t buffer[kWmiValueChars] = L"x";
    EXPECT_EQ(QueryWmiValue(r.row, buffer), r.count) << r.row;
    EXPECT_STREQ(buffer, r.value) << r.row;
  }
  wchar_t buffer[kWmiValueChars] = {};
  EXPECT_EQ(QueryWmiValue(11, buffer), -1);
  win32test::FailWmiQuery(true);
  EXPECT_EQ(QueryWmiValue(5, buffer), -3);
  // The query failure is still switched on, so -2 instead of -3 shows that connecting comes first.
  win32test::FailWmiConnect(true);
  EXPECT_EQ(QueryWmiValue(5, buffer), -2);
}

TEST(SystemInfoDisk, SerialNumbersAreNormalised) {
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  };
  // Forty hex digits are decoded to twenty characters before the pairs are swapped; one G among
  // them turns decoding off. Swapping comes before the blanks are removed: "AB CD" becomes "BAC D"
  // and then "BACD". The last character of an odd length stays in place.
  for (const Case& c : {Case{L"3253344557584e30", L"233543547585e403"},  // not 40 digits: only swapped
                        Case{L"20202020202053344557584e3052313233343536", L"4SWENXR0214365"},
                        Case{L"20202020202053344557584e305231323334353G", L"0202020202023543547585e403251323334353G3"},
                        Case{L"AB CD", L"BACD"}, Case{L"ABC", L"BAC"}}) {
    // The text is changed in place, so it needs a writable copy. The result can be shorter than
    // the string's stored size, hence the comparison up to the terminator.
    std::wstring text = c.in;
    ASSERT_TRUE(NormalizeDiskSerial(text.data()));
    EXPECT_EQ(std::wstring(text.c_str()), c.out) << std::wstring(c.in).size();
  }
}

// The display names are loaded once per process, so their rules run in a
// fresh process.
TAVRO_CHILD_ROLE(mainboard_names) {
  // A child role has no fixture, so it sets up the machine and COM itself. Each step returns its
  // own exit code, which tells the parent test where it failed.
  FakeMachine machine;
  ComScope com;
  tavro_test::TempDir exeDir;
  // The names file is looked for beside the executable, so the module path is pointed at an empty
  // directory first.
  win32test::SetModuleFileName(exeDir.winPath() + L"tavro.exe");
  if (GetMotherboardInfo() != L"ASUSTeKCOMPUTERINC. PRIMEB360M-A") return 1;  // no file yet: tried again later
  WriteFileBytes(exeDir.path() / "mainboard",
                 "ASUSTeK COMPUTER INC.\tspaced key never matches\tx\n"
                 "ASUSTeKCOMPUTERINC.\tASUS\tboard\n"
                 "ASUSTeKCOMPUTERINC.\t\xe5\x8d\x8e\xe7\xa1\x95\tboard\n"  // a later line wins
                 "ASUSTeKCOMPUTERINC.\tTwo fields\n");                     // too short: ignored
  if (GetMotherboardInfo() != L"华硕 PRIMEB360M-A") return 2;
  // The table now says ASUS, but the name from the first successful load must remain.
  WriteFileBytes(exeDir.path() / "mainboard", "ASUSTeKCOMPUTERINC.\tASUS\tboard\n");
  return GetMotherboardInfo() == L"华硕 PRIMEB360M-A" ? 0 : 3;  // read once
}

TEST(SystemInfoMainboard, DisplayNamesComeFromTheFileBesideTheExecutableOnce) {
  EXPECT_EQ(tavro_test::RunChild("mainboard_names"), 0);
}

// The OpenGL version is cached process-wide, so its rules run in a fresh process.
TAVRO_CHILD_ROLE(opengl_probe) {
  // The total at the end is taken relative to this count. A failed pixel format creates no
  // context; the throwing, the empty and the 4.6.0 probe create one each, which makes three.
  const int before = gdiplustest::OpenGlContextsCreated();
  gdiplustest::FailPixelFormat(true);
  if (!GetOpenGLVersion().empty()) return 1;
  gdiplustest::FailPixelFormat(false);
  gdiplustest::ThrowInGlGetString(true);
  if (!GetOpenGLVersion().empty()) return 2;  // logged, window destroyed, nothing cached
  gdiplustest::ThrowInGlGetString(false);
  gdiplustest::SetOpenGlDriver({"Vendor", "Renderer", ""});
  if (!GetOpenGLVersion().empty()) return 3;  // an empty version leaves the cache empty
  gdiplustest::SetOpenGlDriver({"Vendor", "Renderer", "4.6.0 Driver 31.0"});
  if (GetOpenGLVersion() != "4.6.0 Driver 31.0") return 4;
  const int contexts = gdiplustest::OpenGlContextsCreated();
  // A new driver version must go unnoticed, and no further context may be created for it.
  gdiplustest::SetOpenGlDriver({"Vendor", "Renderer", "3.3"});
  if (GetOpenGLVersion() != "4.6.0 Driver 31.0") return 5;
  if (gdiplustest::OpenGlContextsCreated() != contexts || contexts - before != 3) return 6;
  return 0;
}

TEST(SystemInfoOpenGl, TheVersionIsProbedUntilOneIsFoundThenKept) {
  EXPECT_EQ(tavro_test::RunChild("opengl_probe"), 0);
}

}  // namespace
