// The keyboard environment of the app in front: which plans fit, which one is
// chosen, which notice and common info apply; the cache of those answers and
// the reading of a chosen plan.
#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>

// GCC 12 reports a false maybe-uninitialized inside <regex> at -O2.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

#include "common/commonfun/FileUtil.h"
#include "common/commonfun/PlanNames.h"
#include "common/commonfun/StrConvert.h"
#include "common/path_mgr/PathMgr.h"
#include "common/task/ThreadStarter.h"
#include "common/xlog/XLog.h"
#include "keyboard/PackageConfigs.h"
#include "keyboard/SafeNames.h"

namespace {

// An answer belongs to the shape it was built for too: a resized or turned
// stream may fit other plans.
bool SameRequest(const KeyboardEnv& a, const KeyboardEnv& b) {
  // The callback is not compared, so requests from different callers share one entry. A phone's
  // 1080x2400 stream at rotation 0 and the same size at rotation 90 are two entries.
  return a.deviceId == b.deviceId && a.packageName == b.packageName && a.width == b.width && a.height == b.height &&
         a.rotation == b.rotation;
}

}  // namespace

// Package-name patterns compiled once per catalogue: compiling one took most
// of a request's time, done per entry under the catalogue lock.
struct CompiledPatterns {
  // Keyed by the pattern's text, so plans, notices and common infos that use the same pattern
  // share one compiled expression.
  std::map<std::wstring, std::wregex> byText;
};

namespace {

// The package test shared by plans, notices and common infos. Pattern errors
// propagate to the caller, which logs them in its own words; a pattern that
// does not compile is not kept, so it fails (and is logged) at every use.
bool AppliesTo(int packageNameType, const std::wstring& pattern, const std::wstring& package,
               CompiledPatterns& compiled) {
  // An exact name is a plain string comparison and needs no expression. A type that is neither
  // exact nor regex applies to no package.
  if (packageNameType == zeph::kPackageNameExact) return pattern == package;
  if (packageNameType != zeph::kPackageNameRegex) return false;
  auto found = compiled.byText.find(pattern);
  // The expression is built before emplace stores anything, so a compile error leaves the map as
  // it was.
  if (found == compiled.byText.end())
    found = compiled.byText.emplace(pattern, std::wregex(pattern, std::regex::ECMAScript)).first;
  // regex_match needs the whole name to fit: the pattern "com\.example" does not accept
  // "com.example.app".
  return std::regex_match(package, found->second);
}

// Cuts at the last dot, so "a.b.kmp" gives "a.b"; an id without a dot is returned whole.
std::wstring WithoutExtension(const std::wstring& id) {
  const size_t dot = id.rfind(L'.');
  return dot == std::wstring::npos ? id : id.substr(0, dot);
}

void SortById(std::vector<std::wstring>& ids) {
  // Extensions are left out of the comparison, so ids that differ just in the extension count as
  // equal and their order is unspecified. lstrcmpW compares by the user's locale, not by character
  // code.
  std::sort(ids.begin(), ids.end(), [](const std::wstring& a, const std::wstring& b) {
    return lstrcmpW(WithoutExtension(a).c_str(), WithoutExtension(b).c_str()) < 0;
  });
}

// Runs the passes in order; a pass runs only while the list is still empty.
template <typename Pass>
void RunPasses(const std::vector<const PackageConfigs::ConfigMap::value_type*>& candidates,
               std::vector<std::wstring>& out, std::initializer_list<Pass> passes) {
  // The list is tested between passes, not between candidates, so the first pass that accepts
  // something contributes all its matches and the later passes are skipped. The caller must hand
  // in an empty list, or no pass runs.
  for (const Pass& pass : passes) {
    if (!out.empty()) break;
    for (const auto* candidate : candidates) {
      if (pass(candidate->second)) out.push_back(candidate->first);
    }
  }
}

// A package test that threw, where no record or entry is named.
const ThrowLog kPatternThrowLog{LV_INFO, L"exception:{0}", L"Unknown exception occurred", L"regex_error:{0},code:{1}"};

// The first record that applies exactly, else the last one that applies by
// pattern. onError logs one record's failed test (inside its catch handler).
template <typename Record, typename OnError>
std::wstring ChooseRecord(const std::map<std::wstring, Record>& records, const std::wstring& package,
                          CompiledPatterns& compiled, OnError onError) {
  // Records are walked in key order. With a pattern record "a", an exact record "b" and a pattern
  // record "c" that all apply, "b" wins and ends the walk; without "b" the later "c" overwrites
  // "a". A record whose test throws is logged and passed over, keeping the choice made so far. The
  // result is empty when nothing applies.
  std::wstring chosen;
  for (const auto& [key, record] : records) {
    try {
      if (!AppliesTo(record.packageNameType, record.packageNamePattern, package, compiled)) continue;
      chosen = key;
      if (record.packageNameType == zeph::kPackageNameExact) break;
    } catch (...) {
      onError(record);
    }
  }
  return chosen;
}

// The parsed details file of a notice or common info, when it exists.
bool ReadDetails(const std::wstring& folder, const std::wstring& id, bool& exists, neb::CJsonObject& doc) {
  // Reported apart from the result, so a caller can tell a file that is present but empty or
  // unparsable from one that was not found. It also stays false when the folder is empty or the id
  // is refused.
  exists = false;
  if (folder.empty() || !IsPlainPlanName(id)) return false;
  const std::wstring path = folder + id;
  exists = PathMgr::Instance()->IsPathExist(path, false);
  if (!exists) return false;
  const std::string text = ReadFileToString(path);
  return !text.empty() && doc.Parse(text);
}

}  // namespace

bool PackageConfigs::isSgamePackage(const std::string& package) {
  return package == "com.tencent.tmgp.sgame" || package == "com.tencent.tmgp.sgamece";
}

CompiledPatterns& PackageConfigs::Patterns() {
  // The lock must outlast the call, because the caller goes on using the returned reference and
  // adds patterns through it.
  configLock.AssertHeld();
  if (!compiledPatterns) compiledPatterns = std::make_shared<CompiledPatterns>();
  return *compiledPatterns;
}

void PackageConfigs::selectCandidates(const KeyboardEnv& env, std::wstring pattern,
                                      std::vector<std::wstring>& recommends, std::vector<std::wstring>& customizes) {
  // When choosePlans calls this the thread already holds the lock, so it is entered a second time.
  Lock lock(*this);
  recommends.clear();
  customizes.clear();
  XLOG(LV_INFO, L"PackageConfigs::selectCandidates recommendConfigs size {0}")
      .Arg(static_cast<long long>(mappingConfigs.size()));
  const std::wstring package = Utf8ToWide(env.packageName);
  // A quarter turn swaps the sides before they are compared with a plan's: a request of 1080x2400
  // at rotation 90 is matched as 2400x1080.
  const bool swapped = env.rotation == 90 || env.rotation == 270;
  const double refWidth = swapped ? env.height : env.width;
  const double refHeight = swapped ? env.width : env.height;
  // Compiled outside the try blocks, so a bad file-name pattern throws to the caller, while a bad
  // package pattern below costs just its own entry.
  const std::wregex fileName(pattern, std::regex::ECMAScript);
  CompiledPatterns& compiled = Patterns();

  using Entry = ConfigMap::value_type;
  // Holds pointers into the map instead of copies. They stay good because the lock is held and
  // neither map changes until the passes are done.
  std::vector<const Entry*> catalogue;
  for (const Entry& entry : mappingConfigs) {
    try {
      if (AppliesTo(entry.second.packageNameType, entry.second.packageNamePattern, package, compiled) &&
          std::regex_match(entry.first, fileName)) {
        catalogue.push_back(&entry);
      }
    } catch (...) {
      LogCaught(kPatternThrowLog);
    }
  }
  std::vector<const Entry*> custom;
  // Customised plans go through the same two tests, but a failure here is logged with the plan's
  // id and pattern.
  for (const Entry& entry : customConfigs) {
    const std::wstring& entryPattern = entry.second.packageNamePattern;
    try {
      if (AppliesTo(entry.second.packageNameType, entryPattern, package, compiled) &&
          std::regex_match(entry.first, fileName)) {
        custom.push_back(&entry);
      }
    } catch (...) {
      LogCaught({LV_INFO, L"selectCandidates 1 0 0:{0},{1},packageNamePattern:{2},exception:{3}",
                 L"selectCandidates 1 0 0:{0},{1},packageNamePattern:{2},Unknown exception occurred",
                 L"selectCandidates 1 0 0:{0},{1},packageNamePattern:{2},regex_error:{3},code:{4}"},
                entry.first, package, entryPattern);
    }
  }

  using Pass = std::function<bool(const zeph::ConfigInfo&)>;
  const Pass exactSize = [&](const zeph::ConfigInfo& info) {
    return info.resolutionType == zeph::kResolutionExact && info.resolutionPattern.width == refWidth &&
           info.resolutionPattern.height == refHeight;
  };
  const Pass anySize = [](const zeph::ConfigInfo& info) { return info.resolutionType == zeph::kResolutionScaled; };
  // Compares the aspect ratio by cross-multiplying, which avoids a division. For a 1080x2400
  // request a 720x1600 plan fits, since 720 * 2400 and 1600 * 1080 are both 1728000; a 720x1280
  // plan does not, since 1280 * 1080 is 1382400.
  const Pass sameAspect = [&](const zeph::ConfigInfo& info) {
    return info.resolutionType == zeph::kResolutionScaled &&
           info.resolutionPattern.width * refHeight == info.resolutionPattern.height * refWidth;
  };
  const Pass everySize = [](const zeph::ConfigInfo& info) { return info.resolutionType == zeph::kResolutionAny; };
  // The middle pass is where the two lists differ: a scaled catalogue plan is taken whatever its
  // aspect ratio, a scaled customised plan only with the request's own. A customised plan of
  // another ratio therefore gives way to those of type kResolutionAny.
  RunPasses(catalogue, recommends, {exactSize, anySize, everySize});
  RunPasses(custom, customizes, {exactSize, sameAspect, everySize});
  // The order matters beyond display: choosePlans takes the front of a list as the default plan.
  SortById(customizes);
  SortById(recommends);
}

void PackageConfigs::loadConfig(KeyboardEnv env) {
  XLOG(LV_INFO, L"loadConfig");
  // A request with an empty or refused package name ends here, and its callback is not called.
  if (env.packageName.empty()) return;
  if (!IsValidPackageName(env.packageName)) {
    XLOG(LV_ERR, L"refused package name:{0}").Arg(env.packageName);
    return;
  }
  zeph::EnvironmentCache answer;
  bool found;
  {
    Lock lock(*this);
    found = findCachedEnvironment(env, answer);
  }
  if (!found) {
    // The settings file is read between the two locked sections, so disk access does not hold up
    // other users of the catalogue.
    PackageSetting setting;
    readPackageSetting(env.packageName, setting);
    // The cache is searched again under the same lock that appends, so two
    // builds for one device and package leave one entry.
    Lock lock(*this);
    if (!findCachedEnvironment(env, answer)) {
      // Must be in place before choosePlans, which reads the saved plan ids from it.
      answer.setting = std::move(setting);
      XLOG(LV_INFO, L"loadConfig 1:{0},{1}").Arg(static_cast<long long>(env.deviceId)).Arg(env.packageName);
      const std::wstring package = Utf8ToWide(env.packageName);
      choosePlans(env, answer);
      chooseCommonInfo(package, answer);
      chooseNotice(package, answer);
      // Assigns just the KeyboardEnv base, leaving the plans and setting chosen above. It gives
      // the entry the device, package and shape that SameRequest looks for, so it has to come
      // before the entry is stored.
      static_cast<KeyboardEnv&>(answer) = env;
      XLOG(LV_INFO, L"add CacheList:{0},{1}").Arg(static_cast<long long>(env.deviceId)).Arg(env.packageName);
      // The entry keeps no callback: its target (a window's weak reference
      // keeps the window's memory block) would live as long as the entry.
      cacheList.push_back(answer);
      // Cleared in the stored copy alone; the answer handed to the caller still carries the
      // request's callback.
      cacheList.back().callback = nullptr;
    }
  }
  // The callback runs outside the lock: it may call back into the catalogue.
  if (env.callback) env.callback(std::move(answer));
}

bool PackageConfigs::findCachedEnvironment(const KeyboardEnv& env, zeph::EnvironmentCache& answer) {
  configLock.AssertHeld();
  auto cached = std::find_if(cacheList.begin(), cacheList.end(),
                             [&env](const zeph::EnvironmentCache& entry) { return SameRequest(entry, env); });
  if (cached == cacheList.end()) return false;
  XLOG(LV_INFO, L"find {0},{1}from environmentCache package recommends size {2},customizes size {3}")
      .Arg(static_cast<long long>(env.deviceId))
      .Arg(env.packageName)
      .Arg(static_cast<long long>(cached->keyboardRecommends.size()))
      .Arg(static_cast<long long>(cached->keyboardCustomizes.size()));
  // A copy, because the entry may be changed or dropped as soon as the lock is released.
  answer = *cached;
  return true;
}

void PackageConfigs::choosePlans(const KeyboardEnv& env, zeph::EnvironmentCache& answer) {
  configLock.AssertHeld();
  // The setting's plan, else the first customised, else the first recommended.
  auto choose = [this](const std::wstring& settingId, const std::vector<std::wstring>& customizes,
                       const std::vector<std::wstring>& recommends) {
    // A saved id is used as it stands, even when neither list contains it; noPlanId means that
    // nothing was saved.
    if (settingId != noPlanId) return settingId;
    if (!customizes.empty()) return customizes.front();
    if (!recommends.empty()) return recommends.front();
    return noPlanId;
  };
  // Keyboard and joystick plans sit in the same maps and are told apart by the file-name pattern,
  // hence one run of selectCandidates for each kind.
  selectCandidates(env, kKmpPattern, answer.keyboardRecommends, answer.keyboardCustomizes);
  XLOG(LV_INFO, L"recommends size {0}").Arg(static_cast<long long>(answer.keyboardRecommends.size()));
  answer.keyboardId = choose(answer.setting.keyboardId, answer.keyboardCustomizes, answer.keyboardRecommends);
  XLOG(LV_INFO, L"keyboard: loadSetting, keyboardid= {0}").Arg(answer.keyboardId);
  selectCandidates(env, kJmpPattern, answer.joystickRecommends, answer.joystickCustomizes);
  answer.joystickId = choose(answer.setting.joystickId, answer.joystickCustomizes, answer.joystickRecommends);
  XLOG(LV_INFO, L"keyboard: loadSetting, joystickid= {0}").Arg(answer.joystickId);
}

void PackageConfigs::chooseCommonInfo(const std::wstring& package, zeph::EnvironmentCache& answer) {
  configLock.AssertHeld();
  answer.commonId = ChooseRecord(commonConfigs, package, Patterns(), [](const CommonInfo& record) {
    LogCaught({LV_INFO, L"loadConfig config:packageNamePattern:{0},exception:{1}",
               L"loadConfig config:packageNamePattern:{0},Unknown exception occurred",
               L"loadConfig config:packageNamePattern:{0},regex_error:{1},code:{2}"},
              record.packageNamePattern);
  });
  XLOG(LV_INFO, L"keyboard: loadSetting, commonid= {0}").Arg(answer.commonId);
  bool exists = false;
  neb::CJsonObject doc;
  // The id came from the map, so the subscript adds no entry. The loaded flag limits the file to
  // one successful read; after a failed one it stays false and the next build tries again.
  if (!answer.commonId.empty() && !commonConfigs[answer.commonId].loaded &&
      ReadDetails(unpackedFolder, answer.commonId, exists, doc) && doc.KeyExist("commonInfo")) {
    CommonInfo details;
    parseCommonInfo(doc.GetSubObject("commonInfo"), details);
    details.loaded = true;
    // Replaces the indexed record whole, including the package fields that ChooseRecord tests, so
    // later choices go by what the details file supplied.
    commonConfigs[answer.commonId] = std::move(details);
  }
}

void PackageConfigs::chooseNotice(const std::wstring& package, zeph::EnvironmentCache& answer) {
  configLock.AssertHeld();
  answer.noticeId =
      ChooseRecord(noticeConfigs, package, Patterns(), [](const NoticeInfo&) { LogCaught(kPatternThrowLog); });
  if (!answer.noticeId.empty() && !noticeConfigs[answer.noticeId].loaded) {
    const std::wstring folder = unpackedFolder;
    bool exists = false;
    neb::CJsonObject doc;
    if (ReadDetails(folder, answer.noticeId, exists, doc)) {
      if (doc.KeyExist("noticeInfo")) {
        NoticeInfo details;
        parseNoticeInfo(doc.GetSubObject("noticeInfo"), details);
        details.loaded = true;
        noticeConfigs[answer.noticeId] = std::move(details);
      }
      // A notice may bring the common info it shows with.
      if (doc.KeyExist("commonInfo")) {
        CommonInfo details;
        parseCommonInfo(doc.GetSubObject("commonInfo"), details);
        details.loaded = true;
        // Stored under the notice's id, not under the chosen common id. loadConfig has already run
        // chooseCommonInfo, so this answer's commonId is unaffected, but the record takes part in
        // later choices.
        commonConfigs[answer.noticeId] = std::move(details);
      }
    }
    // Reports just the case where no file was found; a file that exists but cannot be parsed gets
    // no line here.
    if (!exists) XLOG(LV_INFO, L"has not found:{0}, at uzip path:{1}").Arg(answer.noticeId).Arg(folder);
  }
  XLOG(LV_INFO, L"keyboard: loadSetting, noiceid= {0}").Arg(answer.noticeId);
}

void PackageConfigs::requestEnvironment(KeyboardEnv env) {
  // Readiness is tested before the cache. A queued request returns at once and its callback runs
  // later, after the update.
  if (queueWhileNotReady(env)) return;
  zeph::EnvironmentCache cached;
  bool found = false;
  {
    // The lock covers the search alone: loadConfig reads a settings file and callbacks may
    // re-enter the catalogue, so both run after this block. Should another thread add the entry in
    // between, loadConfig finds it in its own search.
    Lock lock(*this);
    auto entry = std::find_if(cacheList.begin(), cacheList.end(),
                              [&env](const zeph::EnvironmentCache& e) { return SameRequest(e, env); });
    if (entry != cacheList.end()) {
      found = true;
      // The copy is made just for a callback to receive; a cached request without one has nothing
      // left to do.
      if (env.callback) cached = *entry;
    }
  }
  if (!found) {
    loadConfig(std::move(env));
  } else if (env.callback) {
    env.callback(std::move(cached));
  }
}

bool PackageConfigs::getCacheList(const KeyboardEnv& env, zeph::EnvironmentCache& out) {
  Lock lock(*this);
  // One line a look-up, the entry found's (else the request's): a line per
  // entry walked made the log grow with every phone ever opened.
  auto entry = std::find_if(cacheList.begin(), cacheList.end(),
                            [&env](const zeph::EnvironmentCache& e) { return SameRequest(e, env); });
  // Refers to the entry or the request without copying, which is fine while the lock is held.
  const KeyboardEnv& named = entry != cacheList.end() ? *entry : env;
  XLOG(LV_INFO, L"get CacheList:{0},{1}").Arg(static_cast<long long>(named.deviceId)).Arg(named.packageName);
  // Unlike requestEnvironment this neither builds nor waits; on a miss, out keeps its former
  // contents.
  if (entry == cacheList.end()) return false;
  out = *entry;
  return true;
}

void PackageConfigs::readMapping(zeph::IKeyboardMapping** visitor, double width, double height, std::wstring planId,
                                 std::string packageName) {
  if (planId.empty() || !visitor || !*visitor) return;
  if (!IsPlainPlanName(planId)) {
    XLOG(LV_ERR, L"refused plan id:{0}").Arg(planId);
    return;
  }
  std::vector<uint32_t> allowed;
  {
    Lock lock(*this);
    allowed = commonConfigs[planId].legalMacros;
  }
  const bool sgame = isSgamePackage(packageName);
  // For these packages an empty list is replaced by one holding the single value 0, so
  // readKeyboardMappings does not get an empty list for them; for other packages it is passed on
  // empty.
  if (allowed.empty() && sgame) allowed.push_back(0);
  XLOG(LV_INFO, L" PackageConfigs::readMapping {0}").Arg(planId);
  // The catalogue comes first, so its plan wins when a customised one has the same id. The empty
  // file that selectKeyboardPlan may create reads as no text and ends in the error below.
  std::string text = ReadCatalogPlanFile(planId);
  if (text.empty()) text = ReadCustomPlanFile(planId);
  if (text.empty()) {
    XLOG(LV_ERR, L" PackageConfigs::readMapping {0} fail, read content is null").Arg(planId);
    return;
  }
  neb::CJsonObject doc;
  if (!doc.Parse(text)) {
    XLOG(LV_INFO, L" PackageConfigs::readMapping {0} fail").Arg(planId);
    return;
  }
  // The visitor is first used here, so a missing or unparsable plan leaves it untouched.
  readKeyboardMappings(doc, *visitor, width, height, allowed, sgame);
}

bool PackageConfigs::selectKeyboardPlan(const KeyboardEnv& env, std::wstring planId) {
  if (!IsPlainPlanName(planId)) {
    XLOG(LV_ERR, L"refused plan id:{0}").Arg(planId);
    return false;
  }
  if (!IsValidPackageName(env.packageName)) {
    XLOG(LV_ERR, L"refused package name:{0}").Arg(env.packageName);
    return false;
  }
  // Settings are gathered under the lock and written after it. If no phone has the package cached,
  // the list stays empty and no settings file is written.
  std::vector<PackageSetting> settings;
  bool known = false;
  {
    Lock lock(*this);
    for (zeph::EnvironmentCache& entry : cacheList) {
      if (entry.packageName != env.packageName) continue;
      entry.keyboardId = planId;
      entry.setting.keyboardId = planId;
      settings.push_back(entry.setting);
      const auto listed = [&planId](const std::vector<std::wstring>& ids) {
        return std::find(ids.begin(), ids.end(), planId) != ids.end();
      };
      // Keeps the chosen plan in one of the entry's lists. It is appended without sorting, so it
      // does not become the front one unless the list was empty.
      if (!listed(entry.keyboardRecommends) && !listed(entry.keyboardCustomizes)) {
        entry.keyboardCustomizes.push_back(planId);
      }
    }
    // Decided under the same lock as the insertion below, so two calls for one new plan cannot
    // both find it unknown.
    known = mappingConfigs.count(planId) != 0 || customConfigs.count(planId) != 0;
    if (!known) {
      zeph::ConfigInfo info;
      info.version = 0;
      info.packageNameType = 1;
      // The new header carries this package's own name as its pattern, giving selectCandidates an
      // entry to test when later environments are built.
      info.packageNamePattern = Utf8ToWide(env.packageName);
      info.resolutionType = 2;
      info.priority = 0;
      info.keyboardAdvertiseDuration = 0;
      info.joystickAdvertiseDuration = 0;
      customConfigs[planId] = std::move(info);
    }
  }
  for (const PackageSetting& setting : settings) writePackageSetting(env.packageName, setting);
  // A plan found in either map needs no new file.
  if (known) return true;
  const std::wstring path = CustomizeConfigsFolder() + planId;
  PathMgr::Instance()->EnsureDir(CustomizeConfigsFolder());
  // An existing file is kept as it is; a missing one is created empty. The folder has to exist
  // first, which the call above sees to.
  if (!PathMgr::Instance()->IsPathExist(path, false) && !WriteStringToFile(path, std::string())) {
    XLOG(LV_INFO, L"creat id file fail:{0}").Arg(path);
  }
  return true;
}
