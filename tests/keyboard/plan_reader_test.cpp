// The plan file reader: units, defaults and fall-backs, restrictions, and the
// file helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "RecordingMapping.h"
#include "support/TempDir.h"

namespace {

// Positions run from 0 to 10000 per axis, x scaled by the stream width and y by its height: 2500
// of 1280 is 320, 7500 of 720 is 540. The same factors apply to every position expected in these
// tests.
TEST(PlanReader, PlanUnitsBecomeStreamPixels) {
  auto rec = ReadPlan(R"({"keyboardMappings":[
      {"ucid":"a","class":"ClassKeyboardPoint","data":{"key":65,"point":{"x":5000,"y":5000}}},
      {"ucid":"b","class":"ClassKeyboardPoint","data":{"key":66,"point":{"x":2500,"y":7500}}},
      {"ucid":"c","class":"ClassKeyboardDisc","data":{"radius":1000,"origin":{"x":10000,"y":0}}},
      {"ucid":"d","class":"ClassKeyboardWidget","data":{"size":{"x":5000,"y":5000}}}]})",
                      1280, 720);
  ASSERT_EQ(rec.points.size(), 2u);
  EXPECT_EQ(rec.points[0].second.point, (zeph::Point{640, 360}));
  EXPECT_EQ(rec.points[1].second.point, (zeph::Point{320, 540}));
  ASSERT_EQ(rec.keyDiscs.size(), 1u);
  // A radius has no axis of its own and goes by the width: 1000 * 1280 / 10000 is 128, where the
  // height would give 72.
  EXPECT_EQ(rec.keyDiscs[0].radius, 128.0);
  EXPECT_EQ(rec.keyDiscs[0].origin, (zeph::Point{1280, 0}));
  ASSERT_EQ(rec.widgets.size(), 1u);
  EXPECT_EQ(rec.widgets[0].second.size, (zeph::Point{640, 360}));  // scaled like a position
}

// Mode 0, also taken when the member is missing, yields slider values, while modes 1 and 2 keep
// the raw level, 6 when absent. In mode 0 an explicit sensitivityex_x beats the level, and with
// neither the slider is 0.5. The y value falls back to x unless it has its own member, so level 6
// with sensitivity_y 10 gives 0.58 and 0.89. Outside mode 0 the sensitivityex members are ignored.
TEST(PlanReader, MouseDragKeyAndSensitivities) {
  struct Case {
    const char* data;
    uint16_t key;
    double x, y;
  } cases[] = {
      {R"({"mode":0})", 2, 0.5, 0.5},  // no key: the right mouse button
      {R"({"key":1,"mode":1})", 1, 6.0, 6.0},
      {R"({"sensitivity":6})", 2, 0.5800000000000003, 0.5800000000000003},
      {R"({"sensitivity":6,"sensitivity_y":10})", 2, 0.5800000000000003, 0.89},
      {R"({"sensitivityex_x":0.3,"sensitivity":10})", 2, 0.3, 0.3},
      {R"({"mode":2,"sensitivity":4,"sensitivityex_x":0.3})", 2, 4.0, 4.0},
      {R"({"mode":2,"sensitivity_y":9})", 2, 6.0, 9.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    auto rec = ReadPlan(Mapping("ClassMouseDrag", c.data), 1280, 720);
    ASSERT_EQ(rec.drags.size(), 1u);
    EXPECT_EQ(rec.drags[0].first, c.key);
    // This tolerance cannot tell 0.58 from 0.5800000000000003, so the exact value has its own
    // check after the loop.
    EXPECT_NEAR(rec.drags[0].second.sensitivityX, c.x, 1e-12);
    EXPECT_NEAR(rec.drags[0].second.sensitivityY, c.y, 1e-12);
  }
  // The accumulated candidate itself, not a rounded 0.58.
  EXPECT_EQ(levelToSlider(6), 0.5800000000000003);
}

// Levels 1 to 20 are valid, and both 11 and 20 give the full 1.0. Anything outside, such as 0, 21
// or -3, gives the value of level 6 and is not clamped to the nearest end.
TEST(PlanReader, LevelToSliderTable) {
  struct Case {
    int level;
    double slider;
  } cases[] = {{1, 0.27}, {6, 0.58}, {10, 0.89}, {11, 1.0}, {20, 1.0}, {0, 0.58}, {21, 0.58}, {-3, 0.58}};
  for (const Case& c : cases) EXPECT_NEAR(levelToSlider(c.level), c.slider, 1e-9) << c.level;
}

// Durations become ticks, 10000 to the millisecond: 20 turns into 200000. The Ex members count
// microseconds, so 1500 turns into 15000, and they win when both are present. A quoted number
// counts as 0, and negative values pass through. The wrapped case forms its expected value in
// unsigned arithmetic, because signed overflow would be undefined in the test itself.
TEST(PlanReader, KeyPointDurations) {
  struct Case {
    const char* data;
    int64_t down, up;
  } cases[] = {
      {R"({"downDurationEx":1500,"upDurationEx":0})", 15000, 0},
      {R"({"downDurationEx":1500,"downDuration":20})", 200000, 0},  // Ex ignored unless both present
      {R"({"downDuration":20,"upDuration":-3})", 200000, -30000},
      {R"({"downDuration":"20"})", 0, 0},
      // Beyond the 64-bit range of ticks: wraps, never overflows.
      {R"({"downDuration":9000000000000000000,"upDuration":-1})",
       static_cast<int64_t>(9000000000000000000ull * 10000ull), -10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    auto rec = ReadPlan(Mapping("ClassKeyboardPoint", c.data), 1280, 720);
    ASSERT_EQ(rec.points.size(), 1u);
    EXPECT_EQ(rec.points[0].second.downDuration, c.down);
    EXPECT_EQ(rec.points[0].second.upDuration, c.up);
  }
}

// Keys are cut to 16 bits after conversion to an integer: 65537 is 0x10001 and leaves 1, -1 leaves
// 0xFFFF, 3.9 loses its fraction. A quoted number gives 0. The same literal is used for both keys,
// and the pair passed to the visitor must agree with the one stored in the record.
TEST(PlanReader, KeysKeepTheirLow16Bits) {
  struct Case {
    const char* key;
    uint16_t expected;
  } cases[] = {{"65537", 1}, {"3.9", 3}, {"\"7\"", 0}, {"-1", 65535}};
  for (const Case& c : cases) {
    auto rec = ReadPlan(Mapping("ClassKeyboardPoint", std::string(R"({"key":)") + c.key + R"(,"secondKey":)" +
                                                          c.key + "}"),
                        1280, 720);
    ASSERT_EQ(rec.points.size(), 1u) << c.key;
    EXPECT_EQ(rec.points[0].first, (KeyPair{c.expected, c.expected})) << c.key;
    EXPECT_EQ(rec.points[0].second.keys, (KeyPair{c.expected, c.expected})) << c.key;
  }
}

TEST(PlanReader, MacroRestriction) {
  const std::wstring text = L"tap A";
  // Taking the hash from the function keeps this test independent of its value. The list entries
  // on either side of it differ by one, so a match has to be exact.
  const uint32_t hash = macroTextHash(text);
  const std::string plan = R"({"keyboardMappings":[
      {"ucid":"m","class":"ClassKeyboardMacrosInner","data":{"key":70,"macros":"tap A"}},
      {"ucid":"p","class":"ClassKeyboardPoint","data":{"key":71,"type":1}}]})";
  struct Case {
    std::vector<uint32_t> allowed;
    size_t macros;
    int pointType;
  } cases[] = {
      {{}, 1, 1},                          // no restriction
      {{hash - 1, hash + 1}, 0, 0},        // not listed: dropped; type 1 turns into 0
      {{hash - 1, hash, hash + 1}, 1, 0},  // listed
  };
  for (const Case& c : cases) {
    // A non-empty list also changes the point's type, whether or not the macro is on it: the third
    // case keeps the macro and still turns type 1 into 0.
    auto rec = ReadPlan(plan, 1280, 720, c.allowed);
    EXPECT_EQ(rec.macros.size(), c.macros);
    ASSERT_EQ(rec.points.size(), 1u);
    EXPECT_EQ(rec.points[0].second.type, c.pointType);
  }
  auto rec = ReadPlan(plan, 1280, 720);
  ASSERT_EQ(rec.macros.size(), 1u);
  EXPECT_EQ(rec.macros[0].second.className, "ClassKeyboardMacrosInner");  // the class as read
}

TEST(PlanReader, MacroHashIsFnv1aOverUtf16LittleEndian) {
  // Each byte is mixed in by xor first and multiplication second, with the product wrapping at 32
  // bits. Code units go in low byte first, so U+4E2D is 2d 4e. A character beyond 16 bits must be
  // split even where wchar_t is 32 bits wide: U+1F600 becomes D83D DE00, hence 3d d8 00 de.
  auto fnv = [](std::initializer_list<uint8_t> bytes) {
    uint32_t h = kMacroHashBasis;
    for (uint8_t b : bytes) h = (h ^ b) * 16777619u;
    return h;
  };
  EXPECT_EQ(macroTextHash(L""), kMacroHashBasis);
  EXPECT_EQ(macroTextHash(L"A\u4e2d"), fnv({0x41, 0x00, 0x2d, 0x4e}));
  EXPECT_EQ(macroTextHash(L"\U0001F600"), fnv({0x3d, 0xd8, 0x00, 0xde}));  // a surrogate pair
}

TEST(PlanReader, SgamePackageDropsTheWalkDiscOnly) {
  const std::string plan = R"({"keyboardMappings":[
      {"ucid":"w","class":"ClassMouseMDisc","data":"not an object"},
      {"ucid":"s","class":"ClassMouseDisc","data":{"key":81}}]})";
  // The last argument turns the walk disc off. Its data is a string, which would end the pass with
  // an exception if it were examined, so the class has to be dropped before the data is checked.
  // The disc that follows must still arrive.
  auto rec = ReadPlan(plan, 1280, 720, {}, true);
  EXPECT_TRUE(rec.mdiscs.empty());
  ASSERT_EQ(rec.mouseDiscs.size(), 1u);
  EXPECT_EQ(rec.mouseDiscs[0].first, 81);
}

// An unknown class, a class or data member in the wrong case, absent data and an element that is
// no object are passed over silently. The trigger placed after each one shows that the pass goes
// on. Data that is present but not an object is a different matter and throws.
TEST(PlanReader, SkippedElements) {
  const char* skipped[] = {
      R"({"ucid":"j","class":"ClassJoystickPoint","data":{}})",
      R"({"ucid":"c","class":"classkeyboardpoint","data":{}})",
      R"({"ucid":"n","class":"ClassKeyboardPoint"})",
      R"({"ucid":"d","class":"ClassKeyboardPoint","Data":{}})",
      R"(7)",
  };
  for (const char* element : skipped) {
    auto rec = ReadPlan(std::string(R"({"keyboardMappings":[)") + element +
                            R"(,{"class":"ClassMouseTrigger","data":{}}]})",
                        1280, 720);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"config", "trigger"})) << element;
  }
}

// An empty id is treated like a missing one and replaced by 32 lowercase hex digits. Ids have to
// differ because the writer replaces the data of a mapping whose class and ucid match an earlier
// one.
TEST(PlanReader, MissingUcidGetsAFreshId) {
  for (const char* element : {R"({"ucid":"","class":"ClassMouseTrigger","data":{}})",
                              R"({"class":"ClassMouseTrigger","data":{}})"}) {
    auto rec = ReadPlan(std::string(R"({"keyboardMappings":[)") + element + "]}", 1280, 720);
    ASSERT_EQ(rec.triggers.size(), 1u);
    const std::string& ucid = rec.triggers[0].ucid;
    EXPECT_EQ(ucid.size(), 32u);
    EXPECT_EQ(ucid.find_first_not_of("0123456789abcdef"), std::string::npos) << ucid;
  }
}

TEST(PlanReader, DocumentsWithoutMappings) {
  for (const char* text : {"[]", "{}", R"({"keyboardMappings":{}})", R"({"keyboardMappings":"x"})", "not json"}) {
    auto rec = ReadPlan(text, 1280, 720);
    // The configuration call comes even when the text does not parse, so a visitor can count on
    // one set of defaults.
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"config"})) << text;
  }
}

TEST(PlanReader, DataThatIsNotAnObjectEndsThePass) {
  const std::string plan = R"({"keyboardMappings":[
      {"class":"ClassMouseTrigger","data":{}},
      {"class":"ClassKeyboardPoint","data":[1,2]},
      {"class":"ClassMouseTrigger","data":{}}]})";
  // The recorder lives outside the reader call, so what it received before the exception can still
  // be examined. The first trigger stays delivered, and the one after the bad element never comes.
  RecordingMapping rec;
  neb::CJsonObject doc(plan.c_str());
  zeph::IKeyboardMapping* visitor = &rec;
  EXPECT_THROW(readKeyboardMappings(doc, visitor, 1280, 720, {}, false), const wchar_t*);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"config", "trigger"}));
}

// Drops the caller's pointer from inside its second call.
struct DroppingMapping : RecordingMapping {
  // Points at the test's own visitor variable and must be set before reading, since the trigger
  // call writes through it unchecked.
  zeph::IKeyboardMapping** owner = nullptr;
  void addMouseTrigger(MouseTriggerInfo i) override {
    RecordingMapping::addMouseTrigger(i);
    *owner = nullptr;
  }
};

// The reader takes the visitor pointer by reference and looks at it again before every call, so an
// owner may withdraw the visitor during a pass. Two triggers are in the plan, and the second must
// not reach the recorder.
TEST(PlanReader, VisitorPointerIsReadBeforeEachCall) {
  DroppingMapping rec;
  zeph::IKeyboardMapping* visitor = &rec;
  rec.owner = &visitor;
  neb::CJsonObject doc(R"({"keyboardMappings":[{"class":"ClassMouseTrigger","data":{}},
      {"class":"ClassMouseTrigger","data":{}}]})");
  readKeyboardMappings(doc, visitor, 1280, 720, {}, false);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"config", "trigger"}));

  zeph::IKeyboardMapping* none = nullptr;
  readKeyboardMappings(doc, none, 1280, 720, {}, false);  // nothing to call, no crash
}

// Without a block the mouse centre is the middle of the stream and the advertising time is 5000
// ms, which is 50000000 ticks.
TEST(PlanReader, KeyboardConfigBlock) {
  // Not an object: the block defaults.
  for (const char* text : {"{}", R"({"keyboardConfig":"x"})", R"({"keyboardConfig":[]})"}) {
    auto rec = ReadPlan(text, 1280, 720);
    ASSERT_EQ(rec.configs.size(), 1u);
    EXPECT_EQ(rec.configs[0].mouseCenter, (zeph::Point{640, 360})) << text;
    EXPECT_EQ(rec.configs[0].advertiseDuration, 50000000) << text;
    EXPECT_FALSE(rec.configs[0].lolCursor) << text;
  }
  struct Case {
    const char* cursor;
    bool set;
  } cursors[] = {{R"("cursor":"off",)", false}, {R"("cursor":"",)", true}, {R"("cursor":"lolCursor",)", true},
                 {R"("cursor":0,)", true},      {"", true}};
  // Just the exact text "off" clears the cursor flag; an empty string, a number or no member at
  // all leaves it set. cancelKey follows in each case, closing the JSON after the comma and
  // showing the 16-bit cut.
  for (const Case& c : cursors) {
    auto rec = ReadPlan(std::string(R"({"keyboardConfig":{)") + c.cursor + R"("cancelKey":65537}})", 1280, 720);
    EXPECT_EQ(rec.configs[0].lolCursor, c.set) << c.cursor;
    EXPECT_EQ(rec.configs[0].cancelKey, 1);
  }
  auto rec = ReadPlan(
      R"({"keyboardConfig":{"mouseCenter":{"x":2500,"y":7500},"advertising":true,"advertiseDuration":3,
          "advertiseText":"\u5e7f\u544a","discType":4,"mouseScrollType":5,"cancelMode":6,"extraData":"e"}})",
      1280, 720);
  const KeyboardConfigInfo& c = rec.configs[0];
  EXPECT_EQ(c.mouseCenter, (zeph::Point{320, 540}));
  EXPECT_TRUE(c.advertising);
  EXPECT_EQ(c.advertiseDuration, 30000);
  EXPECT_EQ(c.advertiseText, L"\u5e7f\u544a");
  EXPECT_EQ(c.discType, 4);
  EXPECT_EQ(c.mouseScrollType, 5);
  EXPECT_EQ(c.cancelMode, 6);
  EXPECT_EQ(c.extraData, L"e");
  // Unlike the mouse centre, a missing cancel point stays at the origin.
  EXPECT_EQ(c.cancelPoint, (zeph::Point{0, 0}));
}

// This helper reads the document directly, without a visitor. It gives 0 when advertising is false
// or the block is missing, not the 5000 ms default of the configuration call.
TEST(PlanReader, ReadAdvertiseDuration) {
  struct Case {
    const char* text;
    int64_t ticks;
  } cases[] = {
      {R"({"keyboardConfig":{"advertising":true,"advertiseDuration":7}})", 70000},
      {R"({"keyboardConfig":{"advertising":false,"advertiseDuration":7}})", 0},
      {R"({"KeyboardConfig":{"advertising":true,"advertiseDuration":7}})", 0},  // presence is exact
      {R"({})", 0},
  };
  for (const Case& c : cases) {
    neb::CJsonObject doc(c.text);
    EXPECT_EQ(readAdvertiseDuration(doc, "keyboardConfig"), c.ticks) << c.text;
  }
}

// Text in parentheses is the name, prefixed by a bracketed tag and a colon when both occur. With a
// tag alone, the part before the bracket is used, which is empty for "[T]x.jmp". A plain name
// loses .kmp but keeps an unknown ending such as .b.
TEST(PlanReader, PlanNameFromFile) {
  struct Case {
    const wchar_t* file;
    const wchar_t* name;
  } cases[] = {
      {L"pkg_(My plan).kmp", L"My plan"}, {L"Game[Tag](Best).kmp", L"Tag:Best"}, {L"plain.kmp", L"plain"},
      {L"a.b", L"a.b"},                   {L"x(y).jmp.bak", L"y"},              {L"[T]x.jmp", L""},
      {L"pre[T]x.KMP", L"pre"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetPlanNameFromFile(c.file), c.name) << c.file;
}

// Both slash styles and the drive colon are refused on every platform, as are control characters
// and two dots in a row, even inside a name. The length limit is 255 characters.
TEST(PlanReader, PlainPlanNames) {
  for (const wchar_t* ok : {L"pkg_(a).kmp", L"x", L"名字.jmp"}) EXPECT_TRUE(IsPlainPlanName(ok)) << ok;
  for (const wchar_t* bad : {L"", L".", L"..", L"..\\x.kmp", L"a/b.kmp", L"a\\b.kmp", L"C:x.kmp", L"a\tb.kmp",
                             L"a..b.kmp"}) {
    EXPECT_FALSE(IsPlainPlanName(bad)) << bad;
  }
  EXPECT_FALSE(IsPlainPlanName(std::wstring(256, L'a')));
  EXPECT_TRUE(IsPlainPlanName(std::wstring(255, L'a')));
}

TEST(PlanReader, PlanFilesByIdStayInTheirFolder) {
  tavro_test::TempDir tmp;
  // The plan folders are looked up below this variable, so it must be set before the first read.
  setenv("XDG_DATA_HOME", tmp.path().c_str(), 1);
  const auto config = tmp.path() / "tavro" / "config";
  std::filesystem::create_directories(config / "customizeConfigs");
  std::filesystem::create_directories(config / "package_configs_1005_");
  // Each stream is a temporary that closes at the end of its statement, so the contents are on
  // disk before the reads.
  std::ofstream(config / "customizeConfigs" / "p_(a).kmp") << "custom";
  std::ofstream(config / "package_configs_1005_" / "c.kmp") << "catalog";
  // This file really exists one level above both folders. The empty results below therefore mean
  // that the climb was refused, not that nothing was there to read.
  std::ofstream(config / "secret.kmp") << "outside";

  EXPECT_EQ(ReadCustomPlanFile(L"p_(a).kmp"), "custom");
  EXPECT_EQ(ReadCatalogPlanFile(L"c.kmp"), "catalog");
  EXPECT_EQ(ReadCatalogPlanFile(L"missing.kmp"), "");
  EXPECT_EQ(ReadCustomPlanFile(L"..\\secret.kmp"), "");
  EXPECT_EQ(ReadCatalogPlanFile(L"../secret.kmp"), "");
  // The environment belongs to the whole process, and later tests must not look in this test's
  // folder.
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
