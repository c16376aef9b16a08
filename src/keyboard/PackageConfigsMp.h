// Key-mapping plans: the records of one plan, the visitor that carries them
// from a producer to a consumer, and the plan file reader (the plan writer is
// in KeyboardMappingWriter.h).
// Records hold stream pixels and 100 ns times; plan files hold ten-thousandths
// of the stream and milliseconds (microseconds for the "Ex" durations).
#pragma once
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "common/json/CJsonObject.h"
#include "keyboard/KeyboardEnv.h"

namespace zeph {

struct Point {
  double x = 0.0;
  double y = 0.0;

  bool operator==(const Point&) const = default;
};

}  // namespace zeph

// Main and second key of a widget; travels as one 32-bit unit, key low.
struct KeyPair {
  uint16_t key = 0;
  uint16_t secondKey = 0;
};
static_assert(sizeof(KeyPair) == 4, "a key pair travels as one 32-bit unit");
inline bool operator<(const KeyPair& a, const KeyPair& b) {
  return a.key != b.key ? a.key < b.key : a.secondKey < b.secondKey;
}
inline bool operator==(const KeyPair& a, const KeyPair& b) { return a.key == b.key && a.secondKey == b.secondKey; }

struct CurvePoint {
  double x = 0.0;
  double y = 0.0;
  int64_t timing = 0;  // 100 ns units

  bool operator==(const CurvePoint&) const = default;
};

// "class" is a keyword in C++: every record keeps its class name in className.

struct MouseDiscInfo {  // "ClassMouseMDisc", "ClassMouseDisc"
  std::string className;
  std::string ucid;
  int32_t type = 0;
  zeph::Point origin;
  bool castMode = false;
  bool waitRelease = false;
  bool noDirection = false;
  bool syntropyMove = false;
  bool synchronousMove = false;
  double radius = 0.0;
  double indicatorRadius = 0.0;
  std::wstring description;
  std::wstring moreDescription;
  std::wstring extraData;
  bool hintVisible = true;
  zeph::Point hintOffset;
  bool dynamicOrigin = true;

  bool operator==(const MouseDiscInfo&) const = default;
};

struct MouseODiscInfo {  // "ClassMouseODisc"
  std::string className;
  std::string ucid;
  zeph::Point origin;
  int32_t sensitivity = 0;
  std::wstring description;
  std::wstring moreDescription;
  bool hintVisible = true;
  zeph::Point hintOffset;
  std::wstring extraData;

  bool operator==(const MouseODiscInfo&) const = default;
};

struct MouseDragInfo {  // "ClassMouseDrag"
  std::string className;
  std::string ucid;
  int32_t mode = 0;  // 0: follows mouse movement (slider values); else dragged (levels)
  zeph::Point origin;
  double sensitivityX = 0.0;
  double sensitivityY = 0.0;
  std::wstring description;
  std::wstring moreDescription;
  std::wstring extraData;
  bool hintVisible = true;
  zeph::Point hintOffset;

  bool operator==(const MouseDragInfo&) const = default;
};

struct MouseTriggerInfo {  // "ClassMouseTrigger"
  std::string className = "ClassMouseTrigger";
  std::string ucid;
  zeph::Point point;
  std::wstring description;
  std::wstring moreDescription;
  std::wstring extraData;
  bool hintVisible = true;
  zeph::Point hintOffset;

  void reset();

  bool operator==(const MouseTriggerInfo&) const = default;
};

struct KeyboardCurveInfo {  // "ClassKeyboardCurve"
  std::string className;
  std::string ucid;
  std::vector<CurvePoint> curve;
  std::wstring description;
  std::wstring moreDescription;
  std::wstring extraData;
  bool hintVisible = true;
  zeph::Point hintOffset;

  bool operator==(const KeyboardCurveInfo&) const = default;
};

struct KeyboardPointInfo {  // "ClassKeyboardPoint"
  std::string className = "ClassKeyboardPoint";
  std::string ucid;
  KeyPair keys;
  zeph::Point point;
  // The kind of tap: kMacroTap turns into kPlainTap under the macro
  // restriction, and the editor does not show it.
  enum TapType : int32_t { kPlainTap = 0, kMacroTap = 1 };
  int32_t type = kPlainTap;
  int64_t downDuration = 0;  // 100 ns units
  int64_t upDuration = 0;
  std::wstring description;
  std::wstring moreDescription;
  bool hintVisible = true;
  zeph::Point hintOffset;
  std::wstring extraData;

  bool operator==(const KeyboardPointInfo&) const = default;
};

struct KeyboardDragInfo {  // "ClassKeyboardDrag", "ClassKeyboardGravity"
  std::string className;
  std::string ucid;
  zeph::Point origin;
  int32_t sensitivity = 0;
  uint16_t leftKey = 0;
  uint16_t upKey = 0;
  uint16_t rightKey = 0;
  uint16_t downKey = 0;
  std::wstring description;
  std::wstring moreDescription;
  bool hintVisible = true;
  zeph::Point hintOffset;
  std::wstring extraData;

  bool operator==(const KeyboardDragInfo&) const = default;
};

struct KeyboardDiscInfo {  // "ClassKeyboardDisc"
  std::string className = "ClassKeyboardDisc";
  std::string ucid;
  int32_t type = 0;
  zeph::Point origin;
  double radius = 0.0;
  uint16_t leftKey = 0;
  uint16_t upKey = 0;
  uint16_t rightKey = 0;
  uint16_t downKey = 0;
  std::wstring description;
  std::wstring moreDescription;
  std::wstring extraData;
  bool hintVisible = true;
  zeph::Point hintOffset;

  // Back to a clean disc; type keeps its value.
  void reset();

  bool operator==(const KeyboardDiscInfo&) const = default;
};

struct KeyboardMacrosInfo {  // "ClassKeyboardMacros", "ClassKeyboardMacrosInner"
  std::string className;
  std::string ucid;
  zeph::Point origin;
  std::wstring macros;
  std::wstring description;
  std::wstring moreDescription;
  std::wstring extraData;
  bool hintVisible = true;
  zeph::Point hintOffset;

  bool operator==(const KeyboardMacrosInfo&) const = default;
};

struct KeyboardRecordInfo {  // "ClassKeyboardRecord"
  std::string className;
  std::string ucid;
  zeph::Point origin;
  std::string recordData;  // UTF-8, byte for byte as the file holds it
  std::wstring description;
  std::wstring moreDescription;
  std::wstring extraData;
  bool hintVisible = true;
  zeph::Point hintOffset;

  bool operator==(const KeyboardRecordInfo&) const = default;
};

struct KeyboardWidgetInfo {  // "ClassKeyboardWidget"
  std::string className;
  std::string ucid;
  zeph::Point center;
  zeph::Point size;  // width (x) and height (y)
  std::wstring simpleText;
  std::wstring resourceFile;
  std::wstring extraData;

  bool operator==(const KeyboardWidgetInfo&) const = default;
};

// The plan-wide block, "keyboardConfig" in a plan file.
struct KeyboardConfigInfo {
  zeph::Point mouseCenter;
  int32_t discType = 0;
  int32_t mouseScrollType = 0;
  bool advertising = false;
  int64_t advertiseDuration = 0;  // 100 ns units
  std::wstring advertiseText;
  zeph::Point cancelPoint;
  uint16_t cancelKey = 0;
  int32_t cancelMode = 0;
  bool lolCursor = false;
  std::wstring extraData;

  bool operator==(const KeyboardConfigInfo&) const = default;
};

namespace zeph {

struct ResolutionPattern {
  double width = 0.0;
  double height = 0.0;

  bool operator==(const ResolutionPattern&) const = default;
};

// How a record's packageNamePattern is matched: the package name exactly,
// or as a regular expression the whole name matches; any other value never
// matches.
enum PackageNameType : int32_t { kPackageNameExact = 0, kPackageNameRegex = 1 };
// How a plan's resolutionPattern is matched: the exact size; the same aspect
// ratio (a catalogue plan: any size, after the exact ones); or any size.
enum ResolutionType : int32_t { kResolutionExact = 0, kResolutionScaled = 1, kResolutionAny = 2 };

// What a plan applies to, as the catalogue lists it.
struct ConfigInfo {
  int32_t version = 0;
  std::wstring versionMessage;
  int32_t packageNameType = 0;
  std::wstring packageNamePattern;
  int32_t resolutionType = 0;
  ResolutionPattern resolutionPattern;
  int32_t priority = 0;
  int64_t joystickAdvertiseDuration = 0;  // 100 ns units
  int64_t keyboardAdvertiseDuration = 0;
  std::wstring search;

  bool operator==(const ConfigInfo&) const = default;
};

// One call per record. The producer calls setKeyboardConfig first; clear is
// for the visitor's owner. Not deleted through this interface.
class IKeyboardMapping {
 public:
  virtual void setKeyboardConfig(KeyboardConfigInfo config) = 0;
  virtual void addMouseMDisc(uint16_t key, MouseDiscInfo info) = 0;
  virtual void addMouseODisc(uint16_t key, MouseODiscInfo info) = 0;
  virtual void addMouseDisc(uint16_t key, MouseDiscInfo info) = 0;
  virtual void addMouseDrag(uint16_t key, MouseDragInfo info) = 0;
  virtual void addMouseTrigger(MouseTriggerInfo info) = 0;
  virtual void addKeyboardCurve(KeyPair keys, const KeyboardCurveInfo& info) = 0;
  virtual void addKeyboardPoint(KeyPair keys, const KeyboardPointInfo& info) = 0;
  virtual void addKeyboardDrag(const KeyboardDragInfo& info) = 0;
  virtual void addKeyboardDisc(const KeyboardDiscInfo& info) = 0;
  virtual void addKeyboardMacros(KeyPair keys, const KeyboardMacrosInfo& info) = 0;
  virtual void addKeyboardRecord(KeyPair keys, const KeyboardRecordInfo& info) = 0;
  virtual void addKeyboardWidget(uint16_t key, KeyboardWidgetInfo info) = 0;
  virtual void addKeyboardGravity(const KeyboardDragInfo& info) = 0;
  virtual void clear() = 0;

 protected:
  ~IKeyboardMapping() = default;
};

}  // namespace zeph

// ------------------------------------------------------------ plan files

// Maps a point between plan units and stream pixels; an empty one leaves it.
using PointTransform = std::function<void(zeph::Point&)>;

// Plan units (0..10000 across the stream) to pixels of a W x H stream.
PointTransform MakeReadTransform(double width, double height);
// Pixels back to plan units, rounded half away from zero.
PointTransform MakeWriteTransform(double width, double height);

// Truncates toward zero; out-of-range values saturate and NaN gives 0, so a
// degenerate stream size or an editor's value cannot make it undefined.
int TruncateToInt(double value);

zeph::Point readPoint(const neb::CJsonObject& object, const PointTransform& transform);
void writePoint(neb::CJsonObject& object, const PointTransform& transform, zeph::Point point);
double readLength(int value, const PointTransform& transform);
int writeLength(double value, const PointTransform& transform);
// The block's keys when it is a JSON object, else the block defaults.
KeyboardConfigInfo readKeyboardConfig(neb::CJsonObject& block, const PointTransform& transform);
void writeKeyboardConfig(neb::CJsonObject& object, const PointTransform& transform, const KeyboardConfigInfo& config);
// 100 ns units; 0 unless the block is present and advertising.
int64_t readAdvertiseDuration(neb::CJsonObject& document, const char* blockName);

// The offset basis with which the catalogue's "legalMacros" were computed.
constexpr uint32_t kMacroHashBasis = 0x6C62272Eu;
// FNV-1a over the text as UTF-16 little-endian bytes.
uint32_t macroTextHash(const std::wstring& macros);

// Slider value of "ClassMouseDrag" mode 0 for a sensitivity level.
double levelToSlider(int level);
// Level 1..10 nearest to a slider value's speed multiplier.
int sliderToLevel(double slider);

// Turns a parsed plan into visitor calls. The pointer is read again before
// each call and the pass ends when it has become null. A "data" member that
// is not an object throws the JSON object's member-access error; records
// delivered before stay delivered. Placeholder members the pass looks up are
// left in the document (they are never printed or read as present).
void readKeyboardMappings(neb::CJsonObject& document, zeph::IKeyboardMapping*& visitor, double width, double height,
                          const std::vector<uint32_t>& allowedMacroHashes, bool isSgamePackage);

// True for a name that may become a file name: no separator, drive colon,
// "..", or control character, at most 255 characters.
bool IsPlainPlanName(const std::wstring& name);

// Plan files by id; empty text for a missing or unreadable file, or an id
// that is not a plain name.
std::string ReadCatalogPlanFile(const std::wstring& planId);
std::string ReadCustomPlanFile(const std::wstring& planId);
std::wstring GetPlanNameFromFile(const std::wstring& fileName);
