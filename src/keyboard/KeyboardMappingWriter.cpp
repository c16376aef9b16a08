// The plan writer: visitor calls back into a plan document.
#include "keyboard/KeyboardMappingWriter.h"

#include <mutex>

#include "common/commonfun/FileUtil.h"
#include "common/commonfun/PlanNames.h"
#include "common/commonfun/StrConvert.h"
#include "common/path_mgr/PathMgr.h"
#include "common/task/HeldLock.h"
#include "common/xlog/XLog.h"

namespace {

// The one registrar of saved plans, set by the catalogue and read by every
// writer that saves.
class SavedPlanRegistrarSlot {
 public:
  static SavedPlanRegistrarSlot& Instance() {
    static SavedPlanRegistrarSlot slot;
    return slot;
  }
  // Replaces the registrar in place. Setting an empty one turns registration off, because the
  // writer's destructor tests it before the call.
  void Set(SavedPlanRegistrar registrar) {
    std::lock_guard<CheckedMutex> lock(m_lock);
    m_registrar = std::move(registrar);
  }
  // A copy: the call runs outside the lock.
  SavedPlanRegistrar Get() {
    std::lock_guard<CheckedMutex> lock(m_lock);
    return m_registrar;
  }

 private:
  CheckedMutex m_lock;
  SavedPlanRegistrar m_registrar;  // under m_lock
};

void AddText(neb::CJsonObject& data, const char* name, const std::wstring& text) {
  data.Add(name, WideToUtf8(text));
}

template <typename Record>
void AddFourKeyFields(neb::CJsonObject& data, const Record& info) {
  data.Add("leftKey", static_cast<int>(info.leftKey));
  data.Add("upKey", static_cast<int>(info.upKey));
  data.Add("rightKey", static_cast<int>(info.rightKey));
  data.Add("downKey", static_cast<int>(info.downKey));
}

// Where a class writes extraData among its texts and hint.
enum class ExtraAt { First, AfterTexts, AfterVisible, Last };

// The texts and the hint that close every mapping: description,
// moreDescription, hintVisible and hintOffset, with extraData at its place.
template <typename Record>
void AddHint(neb::CJsonObject& data, const PointTransform& transform, const Record& info, ExtraAt extra) {
  if (extra == ExtraAt::First) AddText(data, "extraData", info.extraData);
  AddText(data, "description", info.description);
  AddText(data, "moreDescription", info.moreDescription);
  if (extra == ExtraAt::AfterTexts) AddText(data, "extraData", info.extraData);
  data.Add("hintVisible", info.hintVisible);
  if (extra == ExtraAt::AfterVisible) AddText(data, "extraData", info.extraData);
  writePoint(data["hintOffset"], transform, info.hintOffset);
  if (extra == ExtraAt::Last) AddText(data, "extraData", info.extraData);
}

// A walk disc's fields; a skill disc adds its two move flags and writes
// extraData last.
void AddDisc(neb::CJsonObject& data, const PointTransform& transform, uint16_t key, const MouseDiscInfo& info,
             bool skill) {
  data.Add("key", static_cast<int>(key));
  data.Add("type", info.type);
  data.Add("castMode", info.castMode ? 1 : 0);
  data.Add("waitRelease", info.waitRelease);
  data.Add("noDirection", info.noDirection);
  if (skill) {
    data.Add("syntropyMove", info.syntropyMove);
    data.Add("synchronousMove", info.synchronousMove);
  }
  writePoint(data["origin"], transform, info.origin);
  data.Add("radius", writeLength(info.radius, transform));
  data.Add("indicatorRadius", writeLength(info.indicatorRadius, transform));
  AddHint(data, transform, info, skill ? ExtraAt::Last : ExtraAt::AfterTexts);
}

// True when no component of the path climbs out and the file name is plain.
bool IsSafePlanPath(const std::wstring& path) {
  // Each round compares one whole component, so .. is caught but a name like a..b is not. For
  // cfg\..\a.kmp the first round takes cfg from 0 to 3, the second takes .. from 4 to 6, and the
  // answer is false.
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of(L"\\/", start);
    // The last component has no separator after it; taking the path's end instead makes start size
    // + 1 and ends the loop. A trailing separator gives one more round, with an empty component
    // that passes.
    if (end == std::wstring::npos) end = path.size();
    if (path.compare(start, end - start, L"..") == 0) return false;
    start = end + 1;
  }
  return IsPlainPlanName(PathMgr::Instance()->GetFileName(path));
}

}  // namespace

void SetSavedPlanRegistrar(SavedPlanRegistrar registrar) {
  SavedPlanRegistrarSlot::Instance().Set(std::move(registrar));
}

KeyboardMappingWriter::KeyboardMappingWriter(KeyboardEnv env, std::wstring path, double width, double height)
    : planPath(std::move(path)),
      pointTransform(MakeWriteTransform(width, height)),
      document("{}"),
      environment(std::move(env)) {}

// Saving is a side effect of destruction: the path is checked, a header is made from the
// environment, the document's text is written and the registrar is told. Whoever wants to drop the
// plan has to call clear first.
KeyboardMappingWriter::~KeyboardMappingWriter() {
  // The list exists only once appendMapping has run since the last clear, so a document that holds
  // nothing but keyboardConfig is not written.
  if (!document.KeyExist("keyboardMappings") || planPath.empty()) return;
  if (!IsSafePlanPath(planPath)) {
    XLOG(LV_ERR, L"keyboardmapping: refused plan path {0}").Arg(planPath);
    return;
  }
  zeph::ConfigInfo header = defaultConfigInfo(environment);
  header.keyboardAdvertiseDuration = readAdvertiseDuration(document, "keyboardConfig");
  header.joystickAdvertiseDuration = readAdvertiseDuration(document, "joystickConfig");
  XLOG(LV_INFO, L"keyboardmapping: save keyboard file {0}").Arg(planPath);
  WriteStringToFile(planPath, getText());
  const SavedPlanRegistrar registrar = SavedPlanRegistrarSlot::Instance().Get();
  if (registrar) registrar(environment, PathMgr::Instance()->GetFileName(planPath), header);
}

zeph::ConfigInfo KeyboardMappingWriter::defaultConfigInfo(const KeyboardEnv& env) {
  zeph::ConfigInfo info;
  info.version = 0;
  info.packageNameType = zeph::kPackageNameRegex;
  info.packageNamePattern = Utf8ToWide(env.packageName);
  info.resolutionType = zeph::kResolutionAny;
  // With width 1280 and height 720, a rotation of 90 or 270 stores 720 by 1280; 0 and 180, like
  // any other value, store 1280 by 720.
  const bool turned = env.rotation == 90 || env.rotation == 270;
  info.resolutionPattern.width = turned ? env.height : env.width;
  info.resolutionPattern.height = turned ? env.width : env.height;
  info.priority = 0;
  return info;
}

void KeyboardMappingWriter::setKeyboardConfig(KeyboardConfigInfo config) {
  neb::CJsonObject block("{}");
  writeKeyboardConfig(block, pointTransform, config);
  // Add runs only when Replace reports that it changed nothing, so repeated calls leave one
  // keyboardConfig.
  if (!document.Replace("keyboardConfig", block)) document.Add("keyboardConfig", block);
}

void KeyboardMappingWriter::addMouseMDisc(uint16_t key, MouseDiscInfo info) {
  neb::CJsonObject data("{}");
  AddDisc(data, pointTransform, key, info, false);
  appendMapping(kClassMouseMDisc, info.ucid, data);
  // The move has to stay last, since the lines before it still read info, ucid included; the same
  // order holds in the other methods that move their record into a field. Only the latest walk
  // disc is kept, whatever its key.
  lastWalkDisc = std::move(info);
}

void KeyboardMappingWriter::addMouseODisc(uint16_t key, MouseODiscInfo info) {
  neb::CJsonObject data("{}");
  data.Add("key", static_cast<int>(key));
  writePoint(data["origin"], pointTransform, info.origin);
  data.Add("sensitivity", info.sensitivity);
  AddHint(data, pointTransform, info, ExtraAt::AfterVisible);
  appendMapping(kClassMouseODisc, info.ucid, data);
  // Records here are told apart by key, entries in the document by ucid and class. Two calls with
  // one key and different ucids leave two mappings in the document but one record, the later, in
  // this map.
  observeDiscs[key] = std::move(info);
}

void KeyboardMappingWriter::addMouseDisc(uint16_t key, MouseDiscInfo info) {
  neb::CJsonObject data("{}");
  AddDisc(data, pointTransform, key, info, true);
  appendMapping(kClassMouseDisc, info.ucid, data);
  skillDiscs[key] = std::move(info);
}

void KeyboardMappingWriter::addMouseDrag(uint16_t key, MouseDragInfo info) {
  neb::CJsonObject data("{}");
  data.Add("key", static_cast<int>(key));
  data.Add("mode", info.mode);
  writePoint(data["origin"], pointTransform, info.origin);
  // Outside mode 0 both sensitivities go through TruncateToInt. In mode 0 the same two members
  // hold sliderToLevel's result instead, and the unconverted values are written beside them, so a
  // reader has to look at mode before it uses sensitivity.
  if (info.mode != 0) {
    data.Add("sensitivity", TruncateToInt(info.sensitivityX));
    data.Add("sensitivity_y", TruncateToInt(info.sensitivityY));
  } else {
    data.Add("sensitivity", sliderToLevel(info.sensitivityX));
    data.Add("sensitivity_y", sliderToLevel(info.sensitivityY));
    data.Add("sensitivityex_x", info.sensitivityX);
    data.Add("sensitivityex_y", info.sensitivityY);
  }
  AddHint(data, pointTransform, info, ExtraAt::AfterTexts);
  appendMapping(kClassMouseDrag, info.ucid, data);
  mouseDrags[key] = std::move(info);
}

void KeyboardMappingWriter::addMouseTrigger(MouseTriggerInfo info) {
  neb::CJsonObject data("{}");
  writePoint(data["point"], pointTransform, info.point);
  AddHint(data, pointTransform, info, ExtraAt::Last);
  appendMapping(kClassMouseTrigger, info.ucid, data);
  lastMouseTrigger = std::move(info);
}

void KeyboardMappingWriter::addKeyboardCurve(KeyPair keys, const KeyboardCurveInfo& info) {
  // The first point is read below with front, which is undefined on an empty vector, so a curve
  // without points is dropped whole: no record and no mapping.
  if (info.curve.empty()) return;
  // A point record at the curve's first position stands in for the curve in keyPoints, so
  // getMappings reports its keys too. The document gets only the curve.
  KeyboardPointInfo point;
  point.className = kClassKeyboardPoint;
  point.ucid = info.ucid;
  point.keys = keys;
  point.point = {info.curve.front().x, info.curve.front().y};
  point.description = info.description;
  point.moreDescription = info.moreDescription;
  point.extraData = info.extraData;
  point.hintVisible = info.hintVisible;
  point.hintOffset = info.hintOffset;
  keyPoints[keys] = std::move(point);

  neb::CJsonObject curve("[]");
  for (const CurvePoint& p : info.curve) {
    neb::CJsonObject element;
    writePoint(element, pointTransform, {p.x, p.y});
    // The division drops the remainder: a timing of 25000 is written as 2 and 9999 as 0.
    element.Add("timing", static_cast<long long>(p.timing / 10000));
    curve.Add(element);
  }
  neb::CJsonObject data("{}");
  data.Add("key", static_cast<int>(keys.key));
  data.Add("secondKey", static_cast<int>(keys.secondKey));
  data.Add("curve", curve);
  AddHint(data, pointTransform, info, ExtraAt::First);
  appendMapping(kClassKeyboardCurve, info.ucid, data);
}

void KeyboardMappingWriter::addKeyboardPoint(KeyPair keys, const KeyboardPointInfo& info) {
  neb::CJsonObject data("{}");
  data.Add("key", static_cast<int>(keys.key));
  data.Add("secondKey", static_cast<int>(keys.secondKey));
  writePoint(data["point"], pointTransform, info.point);
  data.Add("type", info.type);
  // Each duration is written at two scales. 155000 gives 15 here and 15500 in the Ex member, and
  // 5000 gives 0 here but 500 there, so the Ex members carry the finer value.
  data.Add("downDuration", static_cast<long long>(info.downDuration / 10000));
  data.Add("upDuration", static_cast<long long>(info.upDuration / 10000));
  data.Add("downDurationEx", static_cast<long long>(info.downDuration / 10));
  data.Add("upDurationEx", static_cast<long long>(info.upDuration / 10));
  AddHint(data, pointTransform, info, ExtraAt::Last);
  appendMapping(kClassKeyboardPoint, info.ucid, data);
  // Curves and points share this map, so of two calls with the same pair the later one is what
  // getMappings returns.
  keyPoints[keys] = info;
}

void KeyboardMappingWriter::addKeyboardDrag(const KeyboardDragInfo& info) {
  neb::CJsonObject data("{}");
  writePoint(data["origin"], pointTransform, info.origin);
  data.Add("sensitivity", info.sensitivity);
  AddFourKeyFields(data, info);
  AddHint(data, pointTransform, info, ExtraAt::AfterVisible);
  appendMapping(kClassKeyboardDrag, info.ucid, data);
  // This is a list, not a map: a call that repeats a ucid replaces the mapping in the document but
  // adds one more record here.
  keyboardDrags.push_back(info);
}

void KeyboardMappingWriter::addKeyboardDisc(const KeyboardDiscInfo& info) {
  neb::CJsonObject data("{}");
  data.Add("type", info.type);
  writePoint(data["origin"], pointTransform, info.origin);
  data.Add("radius", writeLength(info.radius, pointTransform));
  AddFourKeyFields(data, info);
  AddHint(data, pointTransform, info, ExtraAt::AfterTexts);
  appendMapping(kClassKeyboardDisc, info.ucid, data);
  lastKeyboardDisc = info;
}

void KeyboardMappingWriter::addKeyboardMacros(KeyPair keys, const KeyboardMacrosInfo& info) {
  // Macros, recordings, widgets and gravity mappings go into the document alone. No record is
  // kept, so getMappings does not report their keys.
  neb::CJsonObject data("{}");
  data.Add("key", static_cast<int>(keys.key));
  data.Add("secondKey", static_cast<int>(keys.secondKey));
  writePoint(data["origin"], pointTransform, info.origin);
  AddText(data, "macros", info.macros);
  AddHint(data, pointTransform, info, ExtraAt::AfterTexts);
  // Catalogue macros ("Inner") are saved as the user's own kind.
  appendMapping(kClassKeyboardMacros, info.ucid, data);
}

void KeyboardMappingWriter::addKeyboardRecord(KeyPair keys, const KeyboardRecordInfo& info) {
  neb::CJsonObject data("{}");
  data.Add("key", static_cast<int>(keys.key));
  data.Add("secondKey", static_cast<int>(keys.secondKey));
  writePoint(data["origin"], pointTransform, info.origin);
  data.Add("recordData", info.recordData);
  AddHint(data, pointTransform, info, ExtraAt::AfterTexts);
  appendMapping(kClassKeyboardRecord, info.ucid, data);
}

void KeyboardMappingWriter::addKeyboardWidget(uint16_t key, KeyboardWidgetInfo info) {
  neb::CJsonObject data("{}");
  data.Add("key", static_cast<int>(key));
  writePoint(data["center"], pointTransform, info.center);
  writePoint(data["size"], pointTransform, info.size);
  AddText(data, "simpleText", info.simpleText);
  AddText(data, "extraData", info.extraData);
  AddText(data, "resourceFile", info.resourceFile);
  appendMapping(kClassKeyboardWidget, info.ucid, data);
}

// Takes the same record as addKeyboardDrag and writes the same members; the class name and the
// place of extraData tell the two apart.
void KeyboardMappingWriter::addKeyboardGravity(const KeyboardDragInfo& info) {
  neb::CJsonObject data("{}");
  writePoint(data["origin"], pointTransform, info.origin);
  data.Add("sensitivity", info.sensitivity);
  AddFourKeyFields(data, info);
  AddHint(data, pointTransform, info, ExtraAt::AfterTexts);
  appendMapping(kClassKeyboardGravity, info.ucid, data);
}

void KeyboardMappingWriter::clear() {
  // Without the list the destructor saves nothing, which makes clear the way to discard a plan.
  // keyboardConfig stays in the document, so mappings added later are saved with it.
  document.Delete("keyboardMappings");
  keyPoints.clear();
  observeDiscs.clear();
  mouseDrags.clear();
  keyboardDrags.clear();
  skillDiscs.clear();
  lastKeyboardDisc.reset();
  lastMouseTrigger.reset();
  lastWalkDisc = MouseDiscInfo();
  lastWalkDisc.className = kClassMouseDisc;
  lastWalkDisc.dynamicOrigin = false;
}

// Keeps one entry per pair of ucid and class. A matching entry gets the new data at its old place
// in the list; anything else goes to the end. An empty ucid is compared like any other, so two
// mappings of one class that both have none end up as a single entry.
void KeyboardMappingWriter::appendMapping(const std::string& className, const std::string& ucid,
                                          const neb::CJsonObject& data) {
  const bool hasList = document.KeyExist("keyboardMappings");
  if (hasList) {
    neb::CJsonObject& list = document["keyboardMappings"];
    const int n = list.GetArraySize();
    for (int i = 0; i < n; ++i) {
      neb::CJsonObject& element = list[static_cast<unsigned>(i)];
      if (element.GetString("ucid") == ucid && element.GetString("class") == className) {
        if (!element.Replace("data", data)) element.Add("data", data);
        return;
      }
    }
  }
  neb::CJsonObject element("{}");
  element.Add("ucid", ucid);
  element.Add("class", className);
  element.Add("data", data);
  if (hasList) {
    document["keyboardMappings"].Add(element);
    return;
  }
  // First mapping: the list is created with the element already in it. From here on KeyExist is
  // true, for the next call and for the destructor.
  neb::CJsonObject list("[]");
  list.Add(element);
  document.Add("keyboardMappings", list);
}

std::string KeyboardMappingWriter::getText() const { return document.ToString(); }

void KeyboardMappingWriter::getMappings(std::map<KeyPair, KeyboardPointInfo>& out) const {
  // out is added to, not cleared: pairs it already holds are overwritten and its other entries
  // stay.
  for (const auto& [pair, point] : keyPoints) out[pair] = point;
}
