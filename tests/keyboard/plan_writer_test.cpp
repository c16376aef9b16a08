// The plan writer: plan text in plan units, a round trip of every mapping
// class through reader and writer, and the save when the writer goes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>

#include "RecordingMapping.h"
#include "common/commonfun/FileUtil.h"
#include "keyboard/KeyboardMappingWriter.h"
#include "support/TempDir.h"

namespace {

// At this size one plan unit is 0.128 pixels across and 0.072 down, so 5000 by 5000 stands for 640
// by 360.
constexpr double kW = 1280, kH = 720;

// The package name, size, rotation and device id given here come back in the registration checked
// by the save tests. A change to them has to be matched there.
KeyboardEnv Env(int rotation = 0) {
  KeyboardEnv env;
  env.packageName = "com.example.game";
  env.width = kW;
  env.height = kH;
  env.rotation = rotation;
  env.deviceId = 7;
  return env;
}

// The writer's text read back.
neb::CJsonObject Parsed(const KeyboardMappingWriter& w) {
  neb::CJsonObject doc;
  doc.Parse(w.getText());
  return doc;
}

// One plan with a mapping of every class; every field away from its default.
const char kEveryClass[] = R"({
 "keyboardConfig":{"mouseCenter":{"x":2500,"y":7500},"mouseScrollType":1,"discType":2,"advertising":true,
   "advertiseDuration":1500,"advertiseText":"ad","cancelPoint":{"x":100,"y":200},"cancelKey":27,"cancelMode":3,
   "cursor":"off","extraData":"cfg"},
 "keyboardMappings":[
 {"ucid":"m1","class":"ClassMouseMDisc","data":{"key":2,"type":3,"castMode":1,"waitRelease":false,"noDirection":true,
   "origin":{"x":1500,"y":7000},"radius":1250,"indicatorRadius":2500,"description":"walk","moreDescription":"more",
   "extraData":"x1","hintVisible":false,"hintOffset":{"x":-500,"y":250}}},
 {"ucid":"o1","class":"ClassMouseODisc","data":{"key":4,"origin":{"x":6000,"y":3000},"sensitivity":13,
   "description":"look","moreDescription":"m","hintVisible":false,"extraData":"x2","hintOffset":{"x":10,"y":20}}},
 {"ucid":"d1","class":"ClassMouseDisc","data":{"key":81,"type":1,"castMode":1,"waitRelease":false,"noDirection":true,
   "syntropyMove":true,"synchronousMove":true,"origin":{"x":8000,"y":8000},"radius":625,"indicatorRadius":3125,
   "description":"skill","moreDescription":"q","hintVisible":false,"hintOffset":{"x":30,"y":40},"extraData":"x3"}},
 {"ucid":"g1","class":"ClassMouseDrag","data":{"key":5,"mode":0,"origin":{"x":5000,"y":2500},"sensitivity":3,
   "sensitivity_y":10,"sensitivityex_x":0.37,"sensitivityex_y":0.93,"description":"turn","moreDescription":"w",
   "extraData":"x4","hintVisible":false,"hintOffset":{"x":50,"y":60}}},
 {"ucid":"g2","class":"ClassMouseDrag","data":{"key":6,"mode":1,"origin":{"x":5500,"y":2000},"sensitivity":4,
   "sensitivity_y":8,"description":"drag","hintVisible":true,"hintOffset":{"x":0,"y":0}}},
 {"ucid":"t1","class":"ClassMouseTrigger","data":{"point":{"x":9000,"y":6000},"description":"fire",
   "moreDescription":"f","hintVisible":false,"hintOffset":{"x":70,"y":80},"extraData":"x5"}},
 {"ucid":"c1","class":"ClassKeyboardCurve","data":{"key":67,"secondKey":16,"curve":[{"x":1000,"y":1000,"timing":0},
   {"x":2000,"y":3000,"timing":16},{"x":4000,"y":5000,"timing":-2}],"extraData":"x6","description":"swipe",
   "moreDescription":"s","hintVisible":false,"hintOffset":{"x":90,"y":100}}},
 {"ucid":"p1","class":"ClassKeyboardPoint","data":{"key":32,"secondKey":17,"point":{"x":5000,"y":5000},"type":2,
   "downDuration":1,"upDuration":2,"downDurationEx":1500,"upDurationEx":2500,"description":"jump",
   "moreDescription":"j","hintVisible":false,"hintOffset":{"x":110,"y":120},"extraData":"x7"}},
 {"ucid":"k1","class":"ClassKeyboardDrag","data":{"origin":{"x":3000,"y":3000},"sensitivity":7,"leftKey":37,
   "upKey":38,"rightKey":39,"downKey":40,"description":"arrows","moreDescription":"a","hintVisible":false,
   "extraData":"x8","hintOffset":{"x":130,"y":140}}},
 {"ucid":"s1","class":"ClassKeyboardDisc","data":{"type":5,"origin":{"x":2000,"y":7500},"radius":1500,"leftKey":65,
   "upKey":87,"rightKey":68,"downKey":83,"description":"move","moreDescription":"wasd","extraData":"x9",
   "hintVisible":false,"hintOffset":{"x":150,"y":160}}},
 {"ucid":"a1","class":"ClassKeyboardMacros","data":{"key":77,"secondKey":18,"origin":{"x":100,"y":9900},
   "macros":"tap 1\ntap 2","description":"combo","moreDescription":"c","extraData":"x10","hintVisible":false,
   "hintOffset":{"x":170,"y":180}}},
 {"ucid":"r1","class":"ClassKeyboardRecord","data":{"key":82,"secondKey":0,"origin":{"x":9900,"y":100},
   "recordData":"{\"steps\":[1,2]}\u00e9","description":"replay","moreDescription":"r","extraData":"x11",
   "hintVisible":false,"hintOffset":{"x":190,"y":200}}},
 {"ucid":"w1","class":"ClassKeyboardWidget","data":{"key":9,"center":{"x":4000,"y":6000},"size":{"x":800,"y":1200},
   "simpleText":"\u80cc\u5305","extraData":"x12","resourceFile":"bag.png"}},
 {"ucid":"v1","class":"ClassKeyboardGravity","data":{"origin":{"x":7000,"y":2000},"sensitivity":9,"leftKey":74,
   "upKey":73,"rightKey":76,"downKey":75,"description":"tilt","moreDescription":"t","extraData":"x13",
   "hintVisible":false,"hintOffset":{"x":210,"y":220}}}
 ]})";

// The plan is read with the same size the writer uses to convert back, so pixel values return to
// the plan units they came from. The path is empty, so this writer never saves a file.
std::string WriteThrough(const std::string& plan, double w, double h) {
  KeyboardMappingWriter writer(Env(), L"", w, h);
  zeph::IKeyboardMapping* visitor = &writer;
  neb::CJsonObject doc(plan.c_str());
  readKeyboardMappings(doc, visitor, w, h, {}, false);
  // The text has to be taken first, because clear removes the mappings from it.
  std::string text = writer.getText();
  writer.clear();
  return text;
}

// Two reads are compared, one of the source and one of the written text, so a field lost or
// changed by the writer shows up as a difference between records. The values checked afterwards
// guard against an error the reader would make in both passes.
TEST(PlanWriter, ReaderThenWriterKeepsEveryFieldOfEveryClass) {
  const RecordingMapping first = ReadPlan(kEveryClass, kW, kH);
  // One configuration call and one call for each of the 14 mappings.
  ASSERT_EQ(first.calls.size(), 15u);
  const std::string text = WriteThrough(kEveryClass, kW, kH);
  const RecordingMapping second = ReadPlan(text, kW, kH);

  EXPECT_EQ(second.calls, first.calls);
  EXPECT_EQ(second.configs, first.configs);
  EXPECT_EQ(second.mdiscs, first.mdiscs);
  EXPECT_EQ(second.odiscs, first.odiscs);
  EXPECT_EQ(second.mouseDiscs, first.mouseDiscs);
  // Slider values travel as JSON doubles, which the JSON object prints with
  // six decimals; everything else is exact.
  auto drags = second.drags;
  ASSERT_EQ(drags.size(), first.drags.size());
  for (size_t i = 0; i < drags.size(); ++i) {
    EXPECT_NEAR(drags[i].second.sensitivityX, first.drags[i].second.sensitivityX, 1e-6);
    EXPECT_NEAR(drags[i].second.sensitivityY, first.drags[i].second.sensitivityY, 1e-6);
    // With the sliders compared and then copied over, the equality below still checks every other
    // drag member exactly.
    drags[i].second.sensitivityX = first.drags[i].second.sensitivityX;
    drags[i].second.sensitivityY = first.drags[i].second.sensitivityY;
  }
  EXPECT_EQ(drags, first.drags);
  EXPECT_EQ(second.triggers, first.triggers);
  EXPECT_EQ(second.curves, first.curves);
  EXPECT_EQ(second.points, first.points);
  EXPECT_EQ(second.keyDrags, first.keyDrags);
  EXPECT_EQ(second.keyDiscs, first.keyDiscs);
  EXPECT_EQ(second.macros, first.macros);
  EXPECT_EQ(second.records, first.records);
  EXPECT_EQ(second.widgets, first.widgets);
  EXPECT_EQ(second.gravities, first.gravities);

  // The units of the plan file, field by field in the records.
  const MouseDiscInfo& walk = first.mdiscs[0].second;
  // 1500 * 0.128 is 192 and 7000 * 0.072 is 504. Both radii go by the width: 1250 gives 160 and
  // 2500 gives 320.
  EXPECT_EQ(walk.origin, (zeph::Point{192, 504}));
  EXPECT_EQ(walk.radius, 160.0);
  EXPECT_EQ(walk.indicatorRadius, 320.0);
  EXPECT_FALSE(walk.waitRelease);
  EXPECT_TRUE(walk.castMode);
  const KeyboardCurveInfo& curve = first.curves[0].second;
  ASSERT_EQ(curve.curve.size(), 3u);
  // Curve timings are in milliseconds in the plan and in ticks in the record, so 16 becomes
  // 160000. Negative timings are kept.
  EXPECT_EQ(curve.curve[1].timing, 160000);
  EXPECT_EQ(curve.curve[2].timing, -20000);
  // The plan holds 1 ms as well as 1500 microseconds, and the finer value wins: 15000 ticks, not
  // 10000.
  EXPECT_EQ(first.points[0].second.downDuration, 15000);
  EXPECT_EQ(first.points[0].second.upDuration, 25000);
  EXPECT_EQ(first.configs[0].advertiseDuration, 15000000);
  EXPECT_FALSE(first.configs[0].lolCursor);
  // The recording is JSON inside a JSON string. It must stay a string through both passes, and the
  // escaped character arrives as UTF-8.
  EXPECT_EQ(first.records[0].second.recordData, "{\"steps\":[1,2]}\xc3\xa9");
  // Pixel values keep their fractions: 800 units across are 102.4 pixels and 1200 down are 86.4.
  // Rounding here would shift the units on the way back.
  EXPECT_EQ(first.widgets[0].second.size, (zeph::Point{102.4, 86.4}));

  // And in the text: the same plan units as the source.
  neb::CJsonObject doc(text.c_str());
  // Index 7 is the key point of the source plan, so the order of its mappings matters here.
  neb::CJsonObject& p = doc["keyboardMappings"][7u]["data"];
  EXPECT_EQ(p["point"].ToString(), R"({"x":5000,"y":5000})");
  EXPECT_EQ(p.GetInt64("downDuration", -1), 1);  // 1.5 ms truncated
  // The millisecond member loses the half millisecond, so the microsecond one is what carries the
  // duration through a save.
  EXPECT_EQ(p.GetInt64("downDurationEx", -1), 1500);
  EXPECT_EQ(doc["keyboardMappings"][0u]["data"].GetInt("radius", -1), 1250);
}

// The member names of a compact JSON object, in order.
std::string MemberNames(const std::string& object) {
  std::string names;
  int depth = 0;
  bool inString = false, expectKey = false;
  for (size_t i = 0; i < object.size(); ++i) {
    const char c = object[i];
    if (inString) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // early.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"' && depth == 1 && expectKey) {
      const size_t end = object.find('"', i + 1);
      names += (names.empty() ? "" : ",") + object.substr(i + 1, end - i - 1);
      // The loop's own increment then moves past the closing quote.
      i = end;
      // The string value that may follow the colon must not be taken for another name.
      expectKey = false;
      continue;
    }
    if (c == '"') inString = true;
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    // The depth has been updated by now, so an opening brace counts if it has just led to depth 1,
    // and a comma if it separates members of the outer object.
    if ((c == '{' && depth == 1) || (c == ',' && depth == 1)) expectKey = true;
  }
  return names;
}

TEST(PlanWriter, MembersInTheirOrder) {
  neb::CJsonObject doc(WriteThrough(kEveryClass, kW, kH).c_str());
  EXPECT_EQ(MemberNames(doc["keyboardConfig"].ToString()),
            "mouseCenter,mouseScrollType,discType,advertising,advertiseDuration,advertiseText,cancelPoint,cancelKey,"
            "cancelMode,cursor,extraData");
  // One entry for each mapping of the source plan, in the same order. The mouse drag appears twice
  // because mode 0 writes the two slider members and mode 1 leaves them out. A mapping added to
  // the plan needs its entry here and new counts in both tests that use it.
  const char* expected[] = {
      "key,type,castMode,waitRelease,noDirection,origin,radius,indicatorRadius,description,moreDescription,extraData,"
      "hintVisible,hintOffset",
      "key,origin,sensitivity,description,moreDescription,hintVisible,extraData,hintOffset",
      "key,type,castMode,waitRelease,noDirection,syntropyMove,synchronousMove,origin,radius,indicatorRadius,"
      "description,moreDescription,hintVisible,hintOffset,extraData",
      "key,mode,origin,sensitivity,sensitivity_y,sensitivityex_x,sensitivityex_y,description,moreDescription,"
      "extraData,hintVisible,hintOffset",
      "key,mode,origin,sensitivity,sensitivity_y,description,moreDescription,extraData,hintVisible,hintOffset",
      "point,description,moreDescription,hintVisible,hintOffset,extraData",
      "key,secondKey,curve,extraData,description,moreDescription,hintVisible,hintOffset",
      "key,secondKey,point,type,downDuration,upDuration,downDurationEx,upDurationEx,description,moreDescription,"
      "hintVisible,hintOffset,extraData",
      "origin,sensitivity,leftKey,upKey,rightKey,downKey,description,moreDescription,hintVisible,extraData,hintOffset",
      "type,origin,radius,leftKey,upKey,rightKey,downKey,description,moreDescription,extraData,hintVisible,"
      "hintOffset",
      "key,secondKey,origin,macros,description,moreDescription,extraData,hintVisible,hintOffset",
      "key,secondKey,origin,recordData,description,moreDescription,extraData,hintVisible,hintOffset",
      "key,center,size,simpleText,extraData,resourceFile",
      "origin,sensitivity,leftKey,upKey,rightKey,downKey,description,moreDescription,extraData,hintVisible,"
      "hintOffset",
  };
  neb::CJsonObject& list = doc["keyboardMappings"];
  ASSERT_EQ(list.GetArraySize(), 14);
  for (unsigned i = 0; i < 14; ++i) {
    EXPECT_EQ(MemberNames(list[i].ToString()), "ucid,class,data");
    EXPECT_EQ(MemberNames(list[i]["data"].ToString()), expected[i]) << list[i].GetString("class");
  }
}

// Ticks are truncated in both units: 20000 gives 2 ms and 2000 microseconds, while 35 gives 0 ms
// and 3 microseconds. The text has no configuration block because none was set.
TEST(PlanWriter, TextLayoutOfOneMapping) {
  KeyboardMappingWriter writer(Env(), L"", kW, kH);
  KeyboardPointInfo point;
  point.ucid = "u";
  point.keys = {65, 0};
  point.point = {640, 360};
  point.type = 0;
  point.downDuration = 20000;
  point.upDuration = 35;
  writer.addKeyboardPoint(point.keys, point);
  EXPECT_EQ(writer.getText(),
            R"({"keyboardMappings":[{"ucid":"u","class":"ClassKeyboardPoint","data":{"key":65,"secondKey":0,)"
            R"("point":{"x":5000,"y":5000},"type":0,"downDuration":2,"upDuration":0,"downDurationEx":2000,)"
            R"("upDurationEx":3,"description":"","moreDescription":"","hintVisible":true,)"
            R"("hintOffset":{"x":0,"y":0},"extraData":""}}]})");
  writer.clear();
}

// A width or height that is zero or negative writes 0 for its axis, with no division, and the
// other axis is still converted. In the last case the quotients go far beyond 32 bits and are held
// at the integer limits.
TEST(PlanWriter, DegenerateStreamSizesWriteBoundedUnits) {
  struct Case {
    double width, height;
    zeph::Point point;
    const char* text;
  } cases[] = {
      {0, 720, {640, 360}, R"({"x":0,"y":5000})"},
      {1280, -1, {640, 360}, R"({"x":5000,"y":0})"},
      {1e-300, 720, {1e300, -1e300}, R"({"x":2147483647,"y":-2147483648})"},
  };
  for (const Case& c : cases) {
    KeyboardMappingWriter writer(Env(), L"", c.width, c.height);
    MouseTriggerInfo trigger;
    trigger.point = c.point;
    writer.addMouseTrigger(trigger);
    neb::CJsonObject doc = Parsed(writer);
    EXPECT_EQ(doc["keyboardMappings"][0u]["data"]["point"].ToString(), c.text) << c.width << "x" << c.height;
    writer.clear();
  }
}

// Levels alone cannot carry a slider: 1.0 is written as level 10, which the reader turns into
// 0.89. The exact values are therefore written next to the levels, and the reader prefers them.
// Sliders of 0.0 and 2.0 both fall back to level 3.
TEST(PlanWriter, MouseDragLevelsFromSliderValues) {
  struct Case {
    double x, y;
    int levelX, levelY;
  } cases[] = {{0.5, 1.0, 3, 10}, {0.0, 2.0, 3, 3}, {0.01, 0.75, 1, 9}};
  for (const Case& c : cases) {
    KeyboardMappingWriter writer(Env(), L"", kW, kH);
    MouseDragInfo drag;
    drag.ucid = "d";
    drag.sensitivityX = c.x;
    drag.sensitivityY = c.y;
    writer.addMouseDrag(2, drag);
    neb::CJsonObject doc = Parsed(writer);
    neb::CJsonObject& data = doc["keyboardMappings"][0u]["data"];
    EXPECT_EQ(data.GetInt("sensitivity", -1), c.levelX) << c.x;
    EXPECT_EQ(data.GetInt("sensitivity_y", -1), c.levelY) << c.y;
    // Exact comparison works because these values have at most two decimals and survive the six
    // printed by the JSON object.
    EXPECT_EQ(data.GetDouble("sensitivityex_x", -1), c.x);
    EXPECT_EQ(data.GetDouble("sensitivityex_y", -1), c.y);
    writer.clear();
  }
  // Dragged mode: whole levels, no slider members.
  KeyboardMappingWriter writer(Env(), L"", kW, kH);
  MouseDragInfo drag;
  drag.mode = 1;
  drag.sensitivityX = 7.9;
  drag.sensitivityY = 3;
  writer.addMouseDrag(2, drag);
  neb::CJsonObject doc = Parsed(writer);
  neb::CJsonObject& data = doc["keyboardMappings"][0u]["data"];
  EXPECT_EQ(data.GetInt("sensitivity", -1), 7);
  EXPECT_EQ(data.GetInt("sensitivity_y", -1), 3);
  EXPECT_FALSE(data.KeyExist("sensitivityex_x"));
  writer.clear();
}

// The editor may hand over any double: the dragged mode's whole levels
// saturate like the writer's other conversions and NaN gives 0.
TEST(PlanWriter, DraggedSensitivitiesClampOutOfRangeValues) {
  const double inf = std::numeric_limits<double>::infinity();
  // Converting NaN or a double beyond the integer range is undefined in C++, so the bounds have to
  // be handled before the cast. Fractions are dropped towards zero: -0.9 gives 0 and 9.99 gives 9.
  // The two values half a unit past the limits land on the limits themselves.
  struct Case {
    double x, y;
    long long levelX, levelY;
  } cases[] = {{std::nan(""), std::nan(""), 0, 0},
               {1e12, -1e12, 2147483647LL, -2147483648LL},
               {2147483647.5, -2147483648.5, 2147483647LL, -2147483648LL},
               {-0.9, 9.99, 0, 9},
               {inf, -inf, 2147483647LL, -2147483648LL}};
  for (const Case& c : cases) {
    KeyboardMappingWriter writer(Env(), L"", kW, kH);
    MouseDragInfo drag;
    drag.mode = 1;
    drag.sensitivityX = c.x;
    drag.sensitivityY = c.y;
    writer.addMouseDrag(2, drag);
    neb::CJsonObject doc = Parsed(writer);
    neb::CJsonObject& data = doc["keyboardMappings"][0u]["data"];
    // Reading 64 bits would show a value written beyond the 32-bit range. The fallback -7 is not
    // among the expected levels, so a missing member cannot pass for a correct one.
    EXPECT_EQ(data.GetInt64("sensitivity", -7), c.levelX) << c.x;
    EXPECT_EQ(data.GetInt64("sensitivity_y", -7), c.levelY) << c.y;
    writer.clear();
  }
}

// A mapping is identified by class and ucid together. Adding the trigger again overwrites its data
// in the first position and appends nothing, while the disc with the same ucid remains a separate
// element.
TEST(PlanWriter, SameClassAndUcidReplaceTheData) {
  KeyboardMappingWriter writer(Env(), L"", kW, kH);
  MouseTriggerInfo trigger;
  trigger.ucid = "same";
  trigger.point = {128, 72};
  writer.addMouseTrigger(trigger);
  KeyboardDiscInfo disc;
  disc.ucid = "same";  // another class keeps its own element
  writer.addKeyboardDisc(disc);
  trigger.point = {1280, 720};
  writer.addMouseTrigger(trigger);
  neb::CJsonObject doc = Parsed(writer);
  ASSERT_EQ(doc["keyboardMappings"].GetArraySize(), 2);
  EXPECT_EQ(doc["keyboardMappings"][0u]["data"]["point"].ToString(), R"({"x":10000,"y":10000})");
  EXPECT_EQ(doc["keyboardMappings"][1u].GetString("class"), "ClassKeyboardDisc");
  writer.clear();
}

// A curve is held twice: in the text as a curve, and in the key point store as a point at its
// first position, carrying the same id and description. An empty curve has no first position and
// leaves the text untouched.
TEST(PlanWriter, CurveAlsoGivesAKeyPoint) {
  KeyboardMappingWriter writer(Env(), L"", kW, kH);
  KeyboardCurveInfo empty;
  writer.addKeyboardCurve({1, 2}, empty);
  EXPECT_EQ(writer.getText(), "{}");  // an empty curve writes nothing

  KeyboardCurveInfo curve;
  curve.ucid = "c";
  curve.description = L"swipe";
  // Pixels and ticks, as records hold them: 128 by 72 is written as 1000 by 1000, and 330000 ticks
  // as 33 ms.
  curve.curve = {{128, 72, 0}, {256, 144, 160000}, {384, 216, 330000}};
  writer.addKeyboardCurve({67, 16}, curve);
  neb::CJsonObject doc = Parsed(writer);
  EXPECT_EQ(doc["keyboardMappings"][0u]["data"]["curve"].ToString(),
            R"([{"x":1000,"y":1000,"timing":0},{"x":2000,"y":2000,"timing":16},{"x":3000,"y":3000,"timing":33}])");
  std::map<KeyPair, KeyboardPointInfo> points;
  points[{1, 1}] = KeyboardPointInfo();  // entries of the caller stay
  writer.getMappings(points);
  ASSERT_EQ(points.size(), 2u);
  // at fails on a missing key, where the index operator would insert a default record and hide the
  // loss.
  const KeyboardPointInfo& p = points.at({67, 16});
  EXPECT_EQ(p.className, "ClassKeyboardPoint");
  EXPECT_EQ(p.ucid, "c");
  EXPECT_EQ(p.point, (zeph::Point{128, 72}));  // as held, not in plan units
  EXPECT_EQ(p.description, L"swipe");
  EXPECT_EQ(p.type, 0);
  writer.clear();
}

// The reader reports the inner class under its own name, but the writer stores it as the ordinary
// macro class. After a save and a new read the distinction is gone.
TEST(PlanWriter, InnerMacrosAreWrittenAsMacros) {
  const std::string text =
      WriteThrough(Mapping("ClassKeyboardMacrosInner", R"({"key":70,"macros":"tap"})", "i"), kW, kH);
  neb::CJsonObject doc(text.c_str());
  EXPECT_EQ(doc["keyboardMappings"][0u].GetString("class"), "ClassKeyboardMacros");
  EXPECT_EQ(doc["keyboardMappings"][0u]["data"].GetString("macros"), "tap");
}

// A cleared flag has to be written out as "off". The reader takes a missing or empty cursor as
// set, so leaving the member out would turn the flag back on.
TEST(PlanWriter, ClearedCursorReadsBackClear) {
  for (bool set : {false, true}) {
    KeyboardMappingWriter writer(Env(), L"", kW, kH);
    KeyboardConfigInfo config;
    config.lolCursor = set;
    writer.setKeyboardConfig(config);
    neb::CJsonObject doc = Parsed(writer);
    EXPECT_EQ(doc["keyboardConfig"].GetString("cursor"), set ? "lolCursor" : "off");
    EXPECT_EQ(ReadPlan(writer.getText(), kW, kH).configs[0].lolCursor, set);
  }
}

// Clearing drops the mapping list, the last disc and the key point store together, but the
// configuration block stays in the text.
TEST(PlanWriter, ClearKeepsTheBlockAndResetsTheStores) {
  KeyboardMappingWriter writer(Env(), L"", kW, kH);
  writer.setKeyboardConfig(KeyboardConfigInfo());
  KeyboardDiscInfo disc;
  disc.type = 4;
  disc.radius = 99;
  disc.leftKey = 65;
  disc.ucid = "d";
  writer.addKeyboardDisc(disc);
  KeyboardPointInfo point;
  writer.addKeyboardPoint({1, 0}, point);
  // The last added disc is kept as a record of its own, so its reset is checked apart from the
  // text.
  EXPECT_EQ(writer.lastKeyboardDisc.radius, 99);
  writer.clear();
  EXPECT_EQ(writer.getText().find("keyboardMappings"), std::string::npos);
  EXPECT_NE(writer.getText().find("keyboardConfig"), std::string::npos);
  EXPECT_EQ(writer.lastKeyboardDisc.radius, 0);
  EXPECT_EQ(writer.lastKeyboardDisc.leftKey, 0);
  EXPECT_EQ(writer.lastKeyboardDisc.type, 4);  // the reset keeps the type
  EXPECT_EQ(writer.lastKeyboardDisc.className, "ClassKeyboardDisc");
  std::map<KeyPair, KeyboardPointInfo> points;
  writer.getMappings(points);
  EXPECT_TRUE(points.empty());
}

TEST(PlanWriter, FreshRecordsShowTheirHints) {
  MouseDiscInfo disc;
  EXPECT_TRUE(disc.hintVisible);
  EXPECT_TRUE(disc.dynamicOrigin);
  // Joined by or, the expression is false just when each of the five flags is off.
  EXPECT_FALSE(disc.castMode || disc.waitRelease || disc.noDirection || disc.syntropyMove || disc.synchronousMove);
  EXPECT_TRUE(MouseODiscInfo().hintVisible && MouseDragInfo().hintVisible && KeyboardCurveInfo().hintVisible &&
              KeyboardDragInfo().hintVisible && KeyboardMacrosInfo().hintVisible && KeyboardRecordInfo().hintVisible);
  MouseTriggerInfo trigger;
  trigger.className = "x";
  trigger.ucid = "u";
  trigger.point = {1, 2};
  trigger.hintVisible = false;
  // Resetting has to undo every change made above, the class name included, so that the record
  // equals a fresh one.
  trigger.reset();
  EXPECT_EQ(trigger, MouseTriggerInfo());
}

// Catches what a writer hands to the registrar when it is destroyed. Each test gets its own
// temporary folder and an empty list, so a saved file or registration found there comes from that
// test.
class PlanSave : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registrar is shared by all writers, and this one keeps a pointer to the fixture. The
    // arguments are references, so they are copied into the list for checking after the writer has
    // gone.
    SetSavedPlanRegistrar([this](const KeyboardEnv& env, const std::wstring& id, const zeph::ConfigInfo& header) {
      registered.push_back({env.deviceId, id, header});
    });
  }
  // Without this, a writer destroyed in a later test would call into a fixture that no longer
  // exists.
  void TearDown() override { SetSavedPlanRegistrar(nullptr); }

  // A filled writer for path, deleted without clear.
  void SaveThrough(const std::wstring& path, int rotation = 0) {
    auto writer = std::make_unique<KeyboardMappingWriter>(Env(rotation), path, kW, kH);
    zeph::IKeyboardMapping* visitor = writer.get();
    neb::CJsonObject doc(kEveryClass);
    readKeyboardMappings(doc, visitor, kW, kH, {}, false);
    // Taken last, while the writer still holds everything. The writer is destroyed when this
    // function returns, and that is what triggers the save, so callers find the file and the
    // registration ready.
    text = writer->getText();
  }

  struct Registration {
    int deviceId;
    std::wstring id;
    zeph::ConfigInfo header;
  };
  std::vector<Registration> registered;
  std::string text;
  tavro_test::TempDir tmp;
};

// The file must hold exactly the text the writer had before it was destroyed. The registered id is
// the file name without its folder.
TEST_F(PlanSave, DeletedWriterSavesAndRegistersItsPlan) {
  const std::wstring path = tmp.winPath() + L"com.example.game_(Mine).kmp";
  SaveThrough(path, 90);
  EXPECT_EQ(ReadFileToString(path), text);
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0].deviceId, 7);
  EXPECT_EQ(registered[0].id, L"com.example.game_(Mine).kmp");
  // The whole header is compared, so a field not set here must still have its default value.
  zeph::ConfigInfo expected;
  expected.packageNameType = 1;
  expected.packageNamePattern = L"com.example.game";
  expected.resolutionType = 2;
  expected.resolutionPattern = {kH, kW};  // turned by 90 degrees
  // The plan's 1500 ms in ticks.
  expected.keyboardAdvertiseDuration = 15000000;
  EXPECT_EQ(registered[0].header, expected);
}

// Three ways to end without a save: mappings but no path, a path but mappings that were cleared,
// and a path with nothing but the configuration block. The inner scopes destroy their writers
// before the checks run.
TEST_F(PlanSave, NothingIsSavedWithoutMappingsOrPath) {
  SaveThrough(L"");
  {
    KeyboardMappingWriter cleared(Env(), tmp.winPath() + L"cleared.kmp", kW, kH);
    KeyboardPointInfo point;
    cleared.addKeyboardPoint({1, 0}, point);
    cleared.clear();
  }
  {
    KeyboardMappingWriter onlyBlock(Env(), tmp.winPath() + L"block.kmp", kW, kH);
    onlyBlock.setKeyboardConfig(KeyboardConfigInfo());
  }
  EXPECT_TRUE(registered.empty());
  // Not even an empty file may be left behind.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST_F(PlanSave, PathThatClimbsOutIsRefused) {
  // The folder has to exist for the path to resolve to a place that can be written. Otherwise the
  // missing file would prove nothing about the refusal.
  std::filesystem::create_directories(tmp.path() / "customizeConfigs");
  SaveThrough(tmp.winPath() + L"customizeConfigs\\..\\escaped.kmp");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "escaped.kmp"));
  // A plan that was not written must not be announced either.
  EXPECT_TRUE(registered.empty());
}

}  // namespace
