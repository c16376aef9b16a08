// Plan records' resets, the plan file reader and the conversions shared with
// the plan writer.
#include "keyboard/PackageConfigsMp.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/commonfun/FileUtil.h"
#include "common/commonfun/PlanNames.h"
#include "common/commonfun/StrConvert.h"
#include "common/path_mgr/PathMgr.h"
#include "common/xlog/XLog.h"

// Turns a parsed key-mapping plan into typed records and hands them one at a time to a visitor.
// readKeyboardMappings builds one point transform from the stream size, delivers the plan-wide
// block first, then passes the array elements in order to ReadElement, which picks a reader by
// class name, stamps the record with its class and id, and makes the matching visitor call.
// Positions and lengths go through the transform, and times become 100 ns ticks. The file
// functions only check an id and return text, so a caller has to parse it before the pass. No
// state is kept between calls, but the document may gain placeholder members while it is read.
void MouseTriggerInfo::reset() {
  className = kClassMouseTrigger;
  ucid.clear();
  description.clear();
  moreDescription.clear();
  extraData.clear();
  point = {};
  hintOffset = {};
  hintVisible = true;
}

void KeyboardDiscInfo::reset() {
  className = kClassKeyboardDisc;
  ucid.clear();
  description.clear();
  moreDescription.clear();
  extraData.clear();
  origin = {};
  radius = 0.0;
  leftKey = upKey = rightKey = downKey = 0;
  hintVisible = true;
  hintOffset = {};
}

// The NaN test must come before the cast: NaN compares false with both limits, and casting it to
// int is undefined. 9999.9 gives 9999 and -1.7 gives -1.
int TruncateToInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

namespace {

// A file time in 100 ns ticks. Values beyond the 64-bit range wrap, as the
// signed arithmetic of the plan format always did, instead of overflowing.
int64_t Ticks(int64_t value, int64_t unit) {
  // Multiplies as unsigned because signed overflow is undefined, while unsigned arithmetic wraps.
  // With unit 10000 the value is in milliseconds, so 250 becomes 2500000 ticks; with unit 10 it is
  // in microseconds.
  return static_cast<int64_t>(static_cast<uint64_t>(value) * static_cast<uint64_t>(unit));
}

// The cast keeps the low 16 bits, so a stored 65537 would become key 1.
uint16_t ReadKey(const neb::CJsonObject& object, const char* name) {
  return static_cast<uint16_t>(object.GetInt(name, 0));
}

std::wstring ReadText(const neb::CJsonObject& object, const char* name) {
  return Utf8ToWide(object.GetString(name));
}

// The member as a point; throws when object is not a JSON object.
zeph::Point ReadPointMember(neb::CJsonObject& object, const char* name, const PointTransform& transform) {
  return readPoint(object[name], transform);
}

double ReadLengthMember(const neb::CJsonObject& object, const char* name, const PointTransform& transform) {
  return readLength(object.GetInt(name, 0), transform);
}

// Fields every class but the widget shares.
template <typename Record>
void ReadCommon(neb::CJsonObject& data, const PointTransform& transform, Record& record) {
  record.description = ReadText(data, "description");
  record.moreDescription = ReadText(data, "moreDescription");
  record.extraData = ReadText(data, "extraData");
  // The default is true, so a plan has to hide a hint explicitly.
  record.hintVisible = data.GetBool("hintVisible", true);
  record.hintOffset = ReadPointMember(data, "hintOffset", transform);
}

// Needs a record with these four members: the drag record, which also serves gravity, and the
// keyboard disc.
template <typename Record>
void ReadFourKeys(const neb::CJsonObject& data, Record& r) {
  r.leftKey = ReadKey(data, "leftKey");
  r.upKey = ReadKey(data, "upKey");
  r.rightKey = ReadKey(data, "rightKey");
  r.downKey = ReadKey(data, "downKey");
}

// Speed multiplier for a slider position of 0.01 to 1. Up to 0.5 it equals the slider; above that
// it climbs six times as fast, so 0.75 gives 2.0 and 1.0 gives 3.5, and both parts meet at 0.5.
// The limits have a little slack for values built by adding 0.01 repeatedly. A position out of
// range counts as 0.5.
double SpeedMultiplier(double s) {
  if (s < 0.009999 || s > 1.000001) return 0.5;
  return s > 0.5 ? (s - 0.5) * 6 + 0.5 : s;
}

// Multiplier for a sensitivity level: level 6 is 1.0 and each level differs from the next by a
// factor of 1.3. At most one loop runs: level 8 gives 1.3 * 1.3 = 1.69, level 4 gives 1 / 1.69,
// about 0.59. Levels outside 1..20 count as 1.0.
double LevelFactor(int n) {
  if (n < 1 || n > 20) return 1.0;
  double f = 1.0;
  for (int i = 6; i < n; ++i) f *= 1.3;
  for (int i = 6; i > n; --i) f /= 1.3;
  return f;
}

// Serves both mouse disc classes, which differ only in the class name stamped on afterwards and in
// the visitor call.
MouseDiscInfo ReadMouseDisc(neb::CJsonObject& data, const PointTransform& t) {
  MouseDiscInfo r;
  r.origin = ReadPointMember(data, "origin", t);
  r.radius = ReadLengthMember(data, "radius", t);
  r.indicatorRadius = ReadLengthMember(data, "indicatorRadius", t);
  r.type = data.GetInt("type", 0);
  r.castMode = data.GetInt("castMode", 0) != 0;
  // The default here is true although a fresh record holds false, so a plan without this member
  // differs from a default-built record.
  r.waitRelease = data.GetBool("waitRelease", true);
  r.noDirection = data.GetBool("noDirection", false);
  r.syntropyMove = data.GetBool("syntropyMove", false);
  r.synchronousMove = data.GetBool("synchronousMove", false);
  r.dynamicOrigin = data.GetBool("dynamicOrigin", true);
  ReadCommon(data, t, r);
  return r;
}

MouseODiscInfo ReadMouseODisc(neb::CJsonObject& data, const PointTransform& t) {
  MouseODiscInfo r;
  r.origin = ReadPointMember(data, "origin", t);
  r.sensitivity = data.GetInt("sensitivity", 0);
  ReadCommon(data, t, r);
  return r;
}

// The meaning of the sensitivities depends on mode, so mode is read first. Mode 0 yields slider
// positions, any other mode yields plain levels.
MouseDragInfo ReadMouseDrag(neb::CJsonObject& data, const PointTransform& t) {
  MouseDragInfo r;
  r.mode = data.KeyExist("mode") ? data.GetInt("mode", 0) : 0;
  r.origin = ReadPointMember(data, "origin", t);
  if (r.mode == 0) {
    // An exact slider value wins over a level, and a level is converted to the nearest slider
    // position. With only "sensitivity" 6 in the plan, x becomes about 0.58, and y takes the same
    // value further down.
    if (data.KeyExist("sensitivityex_x")) {
      r.sensitivityX = data.GetDouble("sensitivityex_x", 0.0);
    } else if (data.KeyExist("sensitivity")) {
      r.sensitivityX = levelToSlider(data.GetInt("sensitivity", 0));
    } else {
      r.sensitivityX = 0.5;
    }
    if (data.KeyExist("sensitivityex_y")) {
      r.sensitivityY = data.GetDouble("sensitivityex_y", 0.0);
    } else if (data.KeyExist("sensitivity_y")) {
      r.sensitivityY = levelToSlider(data.GetInt("sensitivity_y", 0));
    } else {
      // Copies the x result, so it relies on sensitivityX being settled by now.
      r.sensitivityY = r.sensitivityX;
    }
  } else {
    // Levels are stored unconverted here. The fallback 6 is the neutral level, whose factor is
    // 1.0.
    r.sensitivityX = data.KeyExist("sensitivity") ? data.GetInt("sensitivity", 0) : 6;
    r.sensitivityY = data.KeyExist("sensitivity_y") ? data.GetInt("sensitivity_y", 0) : r.sensitivityX;
  }
  ReadCommon(data, t, r);
  return r;
}

MouseTriggerInfo ReadMouseTrigger(neb::CJsonObject& data, const PointTransform& t) {
  MouseTriggerInfo r;
  r.point = ReadPointMember(data, "point", t);
  ReadCommon(data, t, r);
  return r;
}

KeyboardCurveInfo ReadKeyboardCurve(neb::CJsonObject& data, const PointTransform& t) {
  KeyboardCurveInfo r;
  neb::CJsonObject& curve = data["curve"];
  // A "curve" that is not an array leaves the path empty, and the record is still delivered.
  if (curve.IsArray()) {
    const int n = curve.GetArraySize();
    r.curve.reserve(n);
    for (int i = 0; i < n; ++i) {
      neb::CJsonObject& element = curve[static_cast<unsigned>(i)];
      const zeph::Point p = readPoint(element, t);
      // Timing is in milliseconds in the plan: 20 is stored as 200000 ticks.
      r.curve.push_back({p.x, p.y, Ticks(element.GetInt64("timing", 0), 10000)});
    }
  }
  ReadCommon(data, t, r);
  return r;
}

KeyboardPointInfo ReadKeyboardPoint(neb::CJsonObject& data, const PointTransform& t) {
  KeyboardPointInfo r;
  r.point = ReadPointMember(data, "point", t);
  r.type = data.GetInt("type", 0);
  // The finer pair counts only when both members exist; with just one of them, both durations come
  // from the millisecond members, so the two units are not mixed within a record. A
  // "downDurationEx" of 1500 microseconds gives 15000 ticks, which is 1.5 ms.
  if (data.KeyExist("downDurationEx") && data.KeyExist("upDurationEx")) {
    r.downDuration = Ticks(data.GetInt64("downDurationEx", 0), 10);
    r.upDuration = Ticks(data.GetInt64("upDurationEx", 0), 10);
  } else {
    r.downDuration = Ticks(data.GetInt64("downDuration", 0), 10000);
    r.upDuration = Ticks(data.GetInt64("upDuration", 0), 10000);
  }
  ReadCommon(data, t, r);
  return r;
}

KeyboardDragInfo ReadKeyboardDrag(neb::CJsonObject& data, const PointTransform& t) {
  KeyboardDragInfo r;
  r.origin = ReadPointMember(data, "origin", t);
  r.sensitivity = data.GetInt("sensitivity", 0);
  ReadFourKeys(data, r);
  ReadCommon(data, t, r);
  return r;
}

KeyboardDiscInfo ReadKeyboardDisc(neb::CJsonObject& data, const PointTransform& t) {
  KeyboardDiscInfo r;
  r.origin = ReadPointMember(data, "origin", t);
  r.radius = ReadLengthMember(data, "radius", t);
  r.type = data.GetInt("type", 0);
  ReadFourKeys(data, r);
  ReadCommon(data, t, r);
  return r;
}

KeyboardMacrosInfo ReadKeyboardMacros(neb::CJsonObject& data, const PointTransform& t) {
  KeyboardMacrosInfo r;
  r.origin = ReadPointMember(data, "origin", t);
  r.macros = ReadText(data, "macros");
  ReadCommon(data, t, r);
  return r;
}

KeyboardRecordInfo ReadKeyboardRecord(neb::CJsonObject& data, const PointTransform& t) {
  KeyboardRecordInfo r;
  r.origin = ReadPointMember(data, "origin", t);
  r.recordData = data.GetString("recordData");
  ReadCommon(data, t, r);
  return r;
}

KeyboardWidgetInfo ReadKeyboardWidget(neb::CJsonObject& data, const PointTransform& t) {
  KeyboardWidgetInfo r;
  r.center = ReadPointMember(data, "center", t);
  // A size goes through the same transform as a position, x by the width and y by the height:
  // {500, 1000} on a 1920 x 1080 stream becomes 96 x 108 pixels.
  r.size = ReadPointMember(data, "size", t);
  r.simpleText = ReadText(data, "simpleText");
  r.extraData = ReadText(data, "extraData");
  r.resourceFile = ReadText(data, "resourceFile");
  return r;
}

// Runs after the class reader, since the readers leave className and ucid alone. A record without
// an id gets a new GUID, so such a record has a different id after each read of the same plan.
template <typename Record>
Record Stamp(Record record, const std::string& className, const std::string& ucid) {
  record.className = className;
  record.ucid = ucid.empty() ? CreateGuidString() : ucid;
  return record;
}

// An empty list means no restriction. Otherwise the list must be sorted in ascending order,
// because binary_search relies on it; an unsorted list could turn down macros that it contains.
bool MacroAllowed(const std::vector<uint32_t>& allowed, const std::wstring& macros) {
  return allowed.empty() || std::binary_search(allowed.begin(), allowed.end(), macroTextHash(macros));
}

// One element of "keyboardMappings"; false when the pass must end.
bool ReadElement(neb::CJsonObject& element, zeph::IKeyboardMapping*& visitor, const PointTransform& t,
                 const std::vector<uint32_t>& allowed, bool isSgamePackage) {
  const std::string cls = element.GetString("class");
  // An element without "data" is skipped and the pass goes on. The test comes before the []
  // lookup, which may leave a placeholder member behind.
  if (!element.KeyExist("data")) return true;
  neb::CJsonObject& data = element["data"];
  const uint16_t key = ReadKey(data, "key");
  const std::string ucid = element.GetString("ucid");
  const KeyPair pair{key, ReadKey(data, "secondKey")};

  if (cls == kClassMouseMDisc) {
    if (isSgamePackage) return true;
    MouseDiscInfo r = Stamp(ReadMouseDisc(data, t), cls, ucid);
    // visitor refers to the caller's own pointer, so it can become null during an earlier visitor
    // call. The test stands directly before the call, after the parsing, in this and the other
    // branches.
    if (!visitor) return false;
    visitor->addMouseMDisc(key, std::move(r));
  } else if (cls == kClassMouseODisc) {
    MouseODiscInfo r = Stamp(ReadMouseODisc(data, t), cls, ucid);
    if (!visitor) return false;
    visitor->addMouseODisc(key, std::move(r));
  } else if (cls == kClassMouseDisc) {
    MouseDiscInfo r = Stamp(ReadMouseDisc(data, t), cls, ucid);
    if (!visitor) return false;
    visitor->addMouseDisc(key, std::move(r));
  } else if (cls == kClassMouseDrag) {
    MouseDragInfo r = Stamp(ReadMouseDrag(data, t), cls, ucid);
    if (!visitor) return false;
    visitor->addMouseDrag(key == 0 ? 2 : key, std::move(r));  // 2: right mouse button
  } else if (cls == kClassMouseTrigger) {
    MouseTriggerInfo r = Stamp(ReadMouseTrigger(data, t), cls, ucid);
    if (!visitor) return false;
    visitor->addMouseTrigger(std::move(r));
  } else if (cls == kClassKeyboardCurve) {
    const KeyboardCurveInfo r = Stamp(ReadKeyboardCurve(data, t), cls, ucid);
    if (!visitor) return false;
    visitor->addKeyboardCurve(pair, r);
  } else if (cls == kClassKeyboardPoint) {
    KeyboardPointInfo r = Stamp(ReadKeyboardPoint(data, t), cls, ucid);
    // The point record carries its keys itself as well as receiving them as an argument, so the
    // two must stay equal.
    r.keys = pair;
    // Under a macro restriction the point is kept and only its type is lowered, whereas a macro
    // record that is not on the list is dropped altogether.
    if (!allowed.empty() && r.type == KeyboardPointInfo::kMacroTap) r.type = KeyboardPointInfo::kPlainTap;
    if (!visitor) return false;
    visitor->addKeyboardPoint(pair, r);
  } else if (cls == kClassKeyboardDrag) {
    const KeyboardDragInfo r = Stamp(ReadKeyboardDrag(data, t), cls, ucid);
    if (!visitor) return false;
    visitor->addKeyboardDrag(r);
  } else if (cls == kClassKeyboardGravity) {
    const KeyboardDragInfo r = Stamp(ReadKeyboardDrag(data, t), cls, ucid);
    if (!visitor) return false;
    visitor->addKeyboardGravity(r);
  } else if (cls == kClassKeyboardDisc) {
    const KeyboardDiscInfo r = Stamp(ReadKeyboardDisc(data, t), cls, ucid);
    if (!visitor) return false;
    visitor->addKeyboardDisc(r);
  } else if (cls == kClassKeyboardMacros || cls == kClassKeyboardMacrosInner) {
    const KeyboardMacrosInfo r = Stamp(ReadKeyboardMacros(data, t), cls, ucid);
    // Returns true, since a refused macro skips just this element; false would end the whole pass.
    if (!MacroAllowed(allowed, r.macros)) return true;
    if (!visitor) return false;
    visitor->addKeyboardMacros(pair, r);
  } else if (cls == kClassKeyboardRecord) {
    const KeyboardRecordInfo r = Stamp(ReadKeyboardRecord(data, t), cls, ucid);
    if (!visitor) return false;
    visitor->addKeyboardRecord(pair, r);
  } else if (cls == kClassKeyboardWidget) {
    KeyboardWidgetInfo r = Stamp(ReadKeyboardWidget(data, t), cls, ucid);
    if (!visitor) return false;
    visitor->addKeyboardWidget(key, std::move(r));
  }
  // An unknown or missing class name matches no branch and ends here, so the element is ignored
  // and the next one is read.
  return true;
}

// The id is checked before any path is built from it. The parts are joined as they are, so folder
// must end with a backslash. A refused id yields empty text, the same result as a file that cannot
// be read.
std::string ReadPlanFile(const wchar_t* folder, const std::wstring& planId) {
  if (!IsPlainPlanName(planId)) {
    XLOG(LV_ERR, L"refused plan id:{0}").Arg(planId);
    return std::string();
  }
  return ReadFileToString(PathMgr::Instance()->GetRootPath() + L"config\\" + folder + planId);
}

}  // namespace

// The size is captured by value, so the transform may outlive this call. On a 1920 x 1080 stream,
// plan point {5000, 2500} becomes pixel {960, 270}.
PointTransform MakeReadTransform(double width, double height) {
  return [width, height](zeph::Point& p) {
    p.x = width * p.x / 10000;
    p.y = height * p.y / 10000;
  };
}

PointTransform MakeWriteTransform(double width, double height) {
  // A stream side of no extent has no plan position: it maps to 0.
  return [width, height](zeph::Point& p) {
    // Rounding lets a plan value survive reading and writing: 526 on a 1920 wide stream reads as
    // 100.992 pixels and comes back as 526, where cutting off a tiny floating-point error could
    // give 525.
    p.x = width > 0 ? std::round(p.x * 10000 / width) : 0.0;
    p.y = height > 0 ? std::round(p.y * 10000 / height) : 0.0;
  };
}

zeph::Point readPoint(const neb::CJsonObject& object, const PointTransform& transform) {
  zeph::Point p{static_cast<double>(object.GetInt("x", 0)), static_cast<double>(object.GetInt("y", 0))};
  // With an empty transform the point stays in plan units.
  if (transform) transform(p);
  return p;
}

// point is taken by value, so the transform changes a copy and the caller's record keeps its
// pixels.
void writePoint(neb::CJsonObject& object, const PointTransform& transform, zeph::Point point) {
  if (transform) transform(point);
  object.Add("x", TruncateToInt(point.x));
  object.Add("y", TruncateToInt(point.y));
}

// A length is scaled as the x of a point, so it depends on the stream's width only: radius 500 on
// a 1920 x 1080 stream gives 96 pixels, whatever the height.
double readLength(int value, const PointTransform& transform) {
  zeph::Point p{static_cast<double>(value), 0.0};
  if (transform) transform(p);
  return p.x;
}

// Must use the x axis as readLength does, or a radius would change whenever a plan is read and
// saved.
int writeLength(double value, const PointTransform& transform) {
  zeph::Point p{value, 0.0};
  if (transform) transform(p);
  return TruncateToInt(p.x);
}

KeyboardConfigInfo readKeyboardConfig(neb::CJsonObject& block, const PointTransform& transform) {
  KeyboardConfigInfo c;
  if (!block.IsObject()) {
    // Not read: the block defaults.
    c.mouseCenter = {5000, 5000};
    if (transform) transform(c.mouseCenter);
    // Five seconds in ticks. Members not set here keep the defaults of the record, such as
    // advertising off.
    c.advertiseDuration = 50000000;
    return c;
  }
  c.mouseCenter = ReadPointMember(block, "mouseCenter", transform);
  c.mouseScrollType = block.GetInt("mouseScrollType", 0);
  c.discType = block.GetInt("discType", 0);
  c.advertising = block.GetBool("advertising", false);
  c.advertiseDuration = Ticks(block.GetInt64("advertiseDuration", 0), 10000);
  c.advertiseText = ReadText(block, "advertiseText");
  c.cancelPoint = ReadPointMember(block, "cancelPoint", transform);
  c.cancelKey = ReadKey(block, "cancelKey");
  c.cancelMode = block.GetInt("cancelMode", 0);
  // In a block that is an object, any text but "off" sets the flag; the default block above leaves
  // it false.
  c.lolCursor = block.GetString("cursor") != "off";
  c.extraData = ReadText(block, "extraData");
  return c;
}

void writeKeyboardConfig(neb::CJsonObject& object, const PointTransform& transform, const KeyboardConfigInfo& config) {
  writePoint(object["mouseCenter"], transform, config.mouseCenter);
  object.Add("mouseScrollType", config.mouseScrollType);
  object.Add("discType", config.discType);
  object.Add("advertising", config.advertising);
  // Ticks back to milliseconds, the inverse of the factor used in reading. The division drops a
  // part below one millisecond: 12345678 ticks are written as 1234.
  object.Add("advertiseDuration", static_cast<long long>(config.advertiseDuration / 10000));
  object.Add("advertiseText", WideToUtf8(config.advertiseText));
  writePoint(object["cancelPoint"], transform, config.cancelPoint);
  object.Add("cancelKey", static_cast<int>(config.cancelKey));
  object.Add("cancelMode", config.cancelMode);
  // A clear flag is written as "off": the reader takes every other text as set.
  object.Add("cursor", config.lolCursor ? "lolCursor" : "off");
  object.Add("extraData", WideToUtf8(config.extraData));
}

int64_t readAdvertiseDuration(neb::CJsonObject& document, const char* blockName) {
  // Tested first, so that asking about a block does not add a placeholder for it to the document.
  if (!document.KeyExist(blockName)) return 0;
  neb::CJsonObject& block = document[blockName];
  if (!block.GetBool("advertising", false)) return 0;
  return Ticks(block.GetInt64("advertiseDuration", 0), 10000);
}

uint32_t macroTextHash(const std::wstring& macros) {
  uint32_t hash = kMacroHashBasis;
  auto feed = [&hash](uint8_t byte) {
    hash ^= byte;
    // The product wraps modulo 2 to the power 32, which the hash depends on; the type must stay
    // unsigned and 32 bits wide.
    hash *= 16777619u;
  };
  for (wchar_t ch : macros) {
    // UTF-16 code units, as the catalogue hashed them.
    uint32_t cp = static_cast<uint32_t>(ch);
    // Reached where wchar_t has 32 bits. The character is split into its surrogate pair so that
    // the hash equals that of a platform with 16-bit wchar_t: U+1F600 becomes D83D DE00 and is fed
    // as the bytes 3D D8 00 DE.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      const uint16_t hi = static_cast<uint16_t>(0xD800 + (cp >> 10));
      const uint16_t lo = static_cast<uint16_t>(0xDC00 + (cp & 0x3FF));
      feed(hi & 0xFF), feed(hi >> 8), feed(lo & 0xFF), feed(lo >> 8);
    } else {
      feed(cp & 0xFF), feed((cp >> 8) & 0xFF);
    }
  }
  return hash;
}

// Tries the slider positions in steps of 0.01 and keeps the one whose multiplier is closest to the
// level's factor. Level 10 has factor 2.8561; 0.89 gives 2.84 and 0.90 gives 2.90, so the result
// is about 0.89. The slider reaches no more than 3.5, so levels 11 to 20 all end at about 1.0.
double levelToSlider(int level) {
  const double factor = LevelFactor(level);
  double best = 0.01;
  double bestDistance = std::fabs(0.01 - factor);
  // The bound lies slightly above 1 because the repeated addition collects rounding errors, and
  // the last position must still be tried.
  for (double s = 0.01; s <= 1.000001; s += 0.01) {
    const double d = std::fabs(SpeedMultiplier(s) - factor);
    if (d < bestDistance) {
      best = s;
      bestDistance = d;
    }
  }
  return best;
}

// The reverse search over the levels. Slider 0.58 has multiplier 0.98 and gives level 6; slider
// 1.0 has 3.5 and gives level 10, so a level above 10 does not survive the way to a slider and
// back. On a tie the lower level stays.
int sliderToLevel(double slider) {
  const double m = SpeedMultiplier(slider);
  int best = 1;
  double bestDistance = std::fabs(LevelFactor(1) - m);
  for (int n = 2; n <= 10; ++n) {
    const double d = std::fabs(LevelFactor(n) - m);
    if (d < bestDistance) {
      best = n;
      bestDistance = d;
    }
  }
  return best;
}

void readKeyboardMappings(neb::CJsonObject& document, zeph::IKeyboardMapping*& visitor, double width, double height,
                          const std::vector<uint32_t>& allowedMacroHashes, bool isSgamePackage) {
  // Stands in for a missing member in both lookups: as a list it has no elements, and as a config
  // block it is not an object, so the block defaults apply. It must outlive the two references
  // below.
  neb::CJsonObject emptyArray("[]");
  neb::CJsonObject& list = document.KeyExist("keyboardMappings") ? document["keyboardMappings"] : emptyArray;
  neb::CJsonObject& block = document.KeyExist("keyboardConfig") ? document["keyboardConfig"] : emptyArray;
  const PointTransform transform = MakeReadTransform(width, height);
  KeyboardConfigInfo config = readKeyboardConfig(block, transform);
  // The config is parsed before this test, so errors in the block surface even without a visitor.
  if (!visitor) return;
  visitor->setKeyboardConfig(std::move(config));
  // A mapping list of the wrong type ends the pass after the config has been delivered.
  if (!list.IsArray()) return;
  const int n = list.GetArraySize();
  for (int i = 0; i < n; ++i) {
    if (!ReadElement(list[static_cast<unsigned>(i)], visitor, transform, allowedMacroHashes, isSgamePackage)) return;
  }
}

bool IsPlainPlanName(const std::wstring& name) {
  // Two dots are refused anywhere in the name, so "a..b" fails too, while "a.kmp" passes.
  if (name.empty() || name.size() > 255 || name == L"." || name.find(L"..") != std::wstring::npos) return false;
  for (wchar_t ch : name) {
    if (ch < 0x20 || ch == 0x7F || ch == L'\\' || ch == L'/' || ch == L':') return false;
  }
  return true;
}

std::string ReadCatalogPlanFile(const std::wstring& planId) { return ReadPlanFile(L"package_configs_1005_\\", planId); }

std::string ReadCustomPlanFile(const std::wstring& planId) { return ReadPlanFile(L"customizeConfigs\\", planId); }

// Gets a display name by cutting the file name from its end. "abc[fps](rush).kmp" loses its
// extension, then gives up "rush" and "fps", and the result is "fps:rush". "abc(rush).kmp" gives
// "rush" and "abc.kmp" gives "abc".
std::wstring GetPlanNameFromFile(const std::wstring& fileName) {
  std::wstring rest = fileName;
  const size_t dot = rest.rfind(L'.');
  if (dot != std::wstring::npos) {
    const std::wstring ext = rest.substr(dot + 1);
    // Only these two lower-case extensions are removed; with any other ending the dot and what
    // follows stay part of the name.
    if (ext == L"kmp" || ext == L"jmp") rest.resize(dot);
  }
  const size_t close = rest.rfind(L')');
  // Drops the last closing parenthesis and everything after it. A tag is therefore found only in
  // front of the part: "abc(rush)[fps]" gives "rush".
  if (close != std::wstring::npos) rest.resize(close);
  std::wstring part;
  bool hasPart = false;
  const size_t open = rest.rfind(L'(');
  if (open != std::wstring::npos) {
    part = rest.substr(open + 1);
    hasPart = true;
    rest.resize(open);
  }
  const size_t closeTag = rest.rfind(L']');
  if (closeTag != std::wstring::npos) rest.resize(closeTag);
  std::wstring tag;
  bool hasTag = false;
  const size_t openTag = rest.rfind(L'[');
  if (openTag != std::wstring::npos) {
    tag = rest.substr(openTag + 1);
    hasTag = true;
    rest.resize(openTag);
  }
  if (hasPart && hasTag) return tag + L":" + part;
  if (hasPart) return part;
  // A tag without a part is cut off but not shown: "abc[fps].kmp" gives "abc".
  return rest;
}
