// The key-mapping catalogue: the plan catalogue downloaded from the resource
// host, the user's customised plans, notices and common infos, the cached
// environments and the per-package settings files.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/commonfun/ServiceAddresses.h"
#include "common/json/CJsonObject.h"
#include "common/task/HeldLock.h"
#include "keyboard/KeyboardEnv.h"
#include "keyboard/PackageConfigsMp.h"

// A package's settings, kept in "<package>.smp" beside the customised plans.
struct PackageSetting {
  bool reduceInertia = false;
  bool keyboardShowGreet = true;
  bool joystickShowGreet = true;
  bool keyboardFirstGreet = true;
  bool joystickFirstGreet = true;
  bool keyboardShowHints = true;
  bool joystickShowHints = true;
  int32_t noticeTimes = 0;
  uint32_t noticeHash = 0;
  uint32_t keyboardIgnoreVersion = 0;
  uint32_t joystickIgnoreVersion = 0;
  std::wstring keyboardId;
  std::wstring joystickId;
};

struct NoticeInfo {
  std::wstring versions;
  std::wstring maxVersion;
  int maxTimes = 0;
  std::wstring startTime;
  std::wstring endTime;
  int packageNameType = 0;
  std::wstring packageNamePattern;
  int64_t noticeDuration = 0;  // 100 ns units
  std::wstring noticeText;
  std::wstring hostUri;
  std::wstring androidUri;
  bool loaded = false;
};

struct CommonInfo {
  int packageNameType = 0;
  std::wstring packageNamePattern;
  std::vector<std::wstring> greetBkImages;
  std::vector<std::wstring> greetMessages;
  std::vector<std::wstring> usageImages;
  std::vector<uint32_t> legalMacros;  // sorted ascending
  std::wstring StrategyText;
  std::wstring StrategyUrl;
  std::wstring AddQQUrl;
  std::wstring AddQQText;
  bool loaded = false;
};

namespace zeph {
// The answer to a KeyboardEnv, and an entry of the catalogue's cache list.
struct EnvironmentCache : KeyboardEnv {
  std::vector<std::wstring> keyboardRecommends;
  std::vector<std::wstring> keyboardCustomizes;
  std::vector<std::wstring> joystickRecommends;
  std::vector<std::wstring> joystickCustomizes;
  std::wstring keyboardId;
  std::wstring joystickId;
  std::wstring commonId;
  std::wstring noticeId;
  PackageSetting setting;
};
}  // namespace zeph

struct CompiledPatterns;

class PackageConfigs {
 public:
  using ConfigMap = std::map<std::wstring, zeph::ConfigInfo>;

  // The process-wide catalogue; never replaced, never deleted.
  static PackageConfigs* instance;
  // instance, created first when it is still empty.
  static PackageConfigs* getInstance();

  PackageConfigs();
  ~PackageConfigs();
  PackageConfigs(const PackageConfigs&) = delete;
  PackageConfigs& operator=(const PackageConfigs&) = delete;

  // Sets the catalogue paths and starts updateConfigs on the task pool.
  void init();
  // Downloads, unpacks and indexes the catalogue, then answers the requests
  // that waited for it.
  void updateConfigs();
  // Empties the four maps and the cache list (the application's tear-down).
  void clear();

  static bool readConfigsVersion(const std::wstring& path, int& version);
  void readMappingConfigs(std::wstring folder);
  void scanCustomConfigs(std::wstring folder);
  void readCommonConfigs(std::wstring folder);
  static void parseMappingEntries(neb::CJsonObject& array, int count, ConfigMap& target);
  static void parseNoticeInfo(const neb::CJsonObject& noticeInfo, NoticeInfo& out);
  static void parseCommonInfo(const neb::CJsonObject& commonInfo, CommonInfo& out);
  static void parseStringArray(std::vector<std::wstring>& out, const neb::CJsonObject& array);

  // Per-package settings files.
  static void readPackageSetting(const std::string& package, PackageSetting& out);
  static void writePackageSetting(const std::string& package, const PackageSetting& setting);

  // Customised plans.
  void registerSavedPlan(const KeyboardEnv& env, const std::wstring& planId, const zeph::ConfigInfo& header);
  void deleteCustomConfig(const std::string& package, const std::wstring& planId);
  void renameCustomConfig(const KeyboardEnv& env, const std::wstring& oldId, const std::wstring& newId);

  // Queues the request when the catalogue is not ready yet, in the same step
  // as the test, so the update's hand-over cannot miss it. False when ready.
  bool queueWhileNotReady(const KeyboardEnv& env);
  bool isReady();

  // Builds and caches the environment of a request and answers it.
  void loadConfig(KeyboardEnv env);
  // The plans that fit the request, catalogue and customised, sorted by id.
  void selectCandidates(const KeyboardEnv& env, std::wstring pattern, std::vector<std::wstring>& recommends,
                        std::vector<std::wstring>& customizes);
  // Answers from the cache, or builds; before the catalogue is ready the
  // request waits and is answered in arrival order.
  void requestEnvironment(KeyboardEnv env);
  // Copies the cached environment of the request's device, package and shape
  // (size and rotation).
  bool getCacheList(const KeyboardEnv& env, zeph::EnvironmentCache& out);
  // A window's hold on the phone it shows. When the phone's last hold goes,
  // its cached environments and the requests still waiting for the catalogue
  // go with it: phones come and go, and the cache would grow with every one.
  std::shared_ptr<void> holdDevice(int deviceId);
  // Reads a plan file into the visitor that *visitor points at.
  void readMapping(zeph::IKeyboardMapping** visitor, double width, double height, std::wstring planId,
                   std::string packageName);
  // Makes the plan the package's chosen keyboard plan on every device.
  bool selectKeyboardPlan(const KeyboardEnv& env, std::wstring planId);
  static bool isSgamePackage(const std::string& package);

 private:
  // Holds configLock for its scope.
  class Lock : public std::lock_guard<CheckedSection> {
   public:
    explicit Lock(PackageConfigs& configs) : lock_guard(configs.configLock) {}
  };

  // Every member below is read and changed only under configLock. Lock
  // order: inside configLock only the logger's lock; requests' callbacks and
  // settings files are handled outside it. A critical section, entered again
  // by the phases of loadConfig: choosePlans runs selectCandidates, which
  // takes it itself.
  CheckedSection configLock;
  // Set by init: the 7z package and the folder it is unpacked into (with its
  // trailing backslash).
  std::wstring packageFile;
  std::wstring unpackedFolder;
  bool ready = false;
  std::list<KeyboardEnv> pendingRequests;
  ConfigMap mappingConfigs;
  ConfigMap customConfigs;
  std::map<std::wstring, NoticeInfo> noticeConfigs;
  std::map<std::wstring, CommonInfo> commonConfigs;
  std::wstring noPlanId;
  std::list<zeph::EnvironmentCache> cacheList;  // entries keep no callback
  std::map<int, int> deviceHolds;               // device id -> holds taken

  // The package-name patterns compiled so far, under configLock; emptied by clear().
  CompiledPatterns& Patterns();
  // loadConfig's phases, under configLock: the cached answer, the plans that
  // fit and the chosen ones, the common info and the notice.
  bool findCachedEnvironment(const KeyboardEnv& env, zeph::EnvironmentCache& answer);
  void choosePlans(const KeyboardEnv& env, zeph::EnvironmentCache& answer);
  void chooseCommonInfo(const std::wstring& package, zeph::EnvironmentCache& answer);
  void chooseNotice(const std::wstring& package, zeph::EnvironmentCache& answer);
  std::shared_ptr<CompiledPatterns> compiledPatterns;
  // A hold's end: the last one of the device drops its entries.
  void releaseDevice(int deviceId);
  // Adds the entries read to the map, replacing those of the same id.
  template <typename Map>
  void mergeInto(Map& target, Map& read);

  friend struct PackageConfigsTestPeer;
};

// data root + "config\" + "customizeConfigs\".
std::wstring CustomizeConfigsFolder();
