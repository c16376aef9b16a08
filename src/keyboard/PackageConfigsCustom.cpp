// Registration, deletion and renaming of the user's customised plans, with
// the cached environments and settings that name them.
#include <algorithm>

#include "common/commonfun/StrConvert.h"
#include "common/xlog/XLog.h"
#include "keyboard/PackageConfigs.h"

namespace {

// A plan id names a file in the customised-plan folder.
bool IsUsablePlanId(const std::wstring& planId) {
  if (IsPlainPlanName(planId)) return true;
  XLOG(LV_ERR, L"refused plan id for a file name:{0}").Arg(planId);
  return false;
}

// Size and rotation are left out, so entries built for different shapes of one phone's stream
// count as the same here, unlike in the cache look-ups.
bool SamePhoneAndPackage(const KeyboardEnv& a, const KeyboardEnv& b) {
  return a.deviceId == b.deviceId && a.packageName == b.packageName;
}

}  // namespace

void PackageConfigs::registerSavedPlan(const KeyboardEnv& env, const std::wstring& planId,
                                       const zeph::ConfigInfo& header) {
  // Without a cached environment for this phone and package the method returns with the maps, the
  // cache and the settings file unchanged. The setting is copied out under the lock so that the
  // file can be written after the lock is released.
  PackageSetting setting;
  {
    Lock lock(*this);
    auto entry = std::find_if(cacheList.begin(), cacheList.end(),
                              [&env](const zeph::EnvironmentCache& cached) { return SamePhoneAndPackage(cached, env); });
    if (entry == cacheList.end()) return;
    entry->keyboardId = planId;
    entry->setting.keyboardId = planId;
    customConfigs[planId] = header;
    setting = entry->setting;
  }
  writePackageSetting(env.packageName, setting);
}

// Goes by package, so entries of every phone are visited. A setting is collected for each entry
// that had the plan chosen; an entry with another choice just loses the plan from its list, and
// its setting is not written.
void PackageConfigs::deleteCustomConfig(const std::string& package, const std::wstring& planId) {
  if (!IsUsablePlanId(planId)) return;
  std::vector<PackageSetting> cleared;
  {
    Lock lock(*this);
    for (zeph::EnvironmentCache& entry : cacheList) {
      if (entry.packageName != package) continue;
      if (entry.keyboardId == planId) {
        entry.keyboardId.clear();
        entry.setting.keyboardId.clear();
        cleared.push_back(entry.setting);
      }
      std::erase(entry.keyboardCustomizes, planId);
    }
    customConfigs.erase(planId);
  }
  for (const PackageSetting& setting : cleared) writePackageSetting(package, setting);
  DeleteFileW((CustomizeConfigsFolder() + planId).c_str());
}

void PackageConfigs::renameCustomConfig(const KeyboardEnv& env, const std::wstring& oldId, const std::wstring& newId) {
  if (!IsUsablePlanId(oldId) || !IsUsablePlanId(newId)) return;
  const std::wstring oldPath = CustomizeConfigsFolder() + oldId;
  const std::wstring newPath = CustomizeConfigsFolder() + newId;
  // The C library's rename takes ANSI paths and, on Windows, refuses an
  // existing target; the move without replacing keeps both.
  int result = -1;
  // This value is what the log shows when a path fails the round trip below, because no system
  // call has set an error by then.
  DWORD lastError = ERROR_INVALID_NAME;
  const std::string oldAnsi = WideToAnsi(oldPath);
  const std::string newAnsi = WideToAnsi(newPath);
  // A character that the ANSI code page lacks comes back changed, the comparison fails and the
  // file keeps its old name.
  if (AnsiToWide(oldAnsi) == oldPath && AnsiToWide(newAnsi) == newPath) {
    result = MoveFileExW(AnsiToWide(oldAnsi).c_str(), AnsiToWide(newAnsi).c_str(), 0) ? 0 : -1;
    lastError = result == 0 ? 0 : GetLastError();
  }
  if (result != 0) {
    XLOG(LV_ERR, L"rename code:{0},last error:{1},old file:{2},new file:{3}")
        .Arg(static_cast<long long>(result))
        .Arg(static_cast<long long>(lastError))
        .Arg(oldPath)
        .Arg(newPath);
    return;
  }
  // The settings follow only a rename that happened.
  std::vector<PackageSetting> moved;
  {
    Lock lock(*this);
    for (zeph::EnvironmentCache& entry : cacheList) {
      if (!SamePhoneAndPackage(entry, env)) continue;
      if (entry.keyboardId == oldId) {
        entry.keyboardId = newId;
        entry.setting.keyboardId = newId;
        moved.push_back(entry.setting);
      }
      // The new id takes the old one's position; the list is not sorted again.
      std::replace(entry.keyboardCustomizes.begin(), entry.keyboardCustomizes.end(), oldId, newId);
    }
    auto old = customConfigs.find(oldId);
    if (old != customConfigs.end()) {
      // The header is moved out before the erase, which destroys the node holding it. A header
      // already stored under newId is overwritten.
      zeph::ConfigInfo info = std::move(old->second);
      customConfigs.erase(old);
      customConfigs[newId] = std::move(info);
    }
  }
  for (const PackageSetting& setting : moved) writePackageSetting(env.packageName, setting);
}
