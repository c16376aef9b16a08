/*
 * Keeps the catalogue of key-mapping plans, notices and common settings: list files from a
 * downloaded package, plus plan files in the customizeConfigs folder. init sets the paths,
 * installs the registrar for saved plans and posts updateConfigs, which downloads, unpacks and
 * reads the lists in the background and then turns ready true. Requests queued before that are
 * handed to loadConfig in the same run. The maps, the queue, the device holds and ready share the
 * object's lock; downloads and parsing run without it, and a finished map is swapped in by
 * mergeInto.
 */
#include "keyboard/PackageConfigs.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "common/commonfun/Extract7z.h"
#include "common/commonfun/FileUtil.h"
#include "common/commonfun/StrConvert.h"
#include "common/http_unity/HttpUnity.h"
#include "common/path_mgr/PathMgr.h"
#include "common/task/TaskThreadPool.h"
#include "common/xlog/XLog.h"
#include "keyboard/KeyboardMappingWriter.h"

PackageConfigs* PackageConfigs::instance = nullptr;

namespace {

constexpr char kVersionUrlPath[] = "/mnqfile/package_configs_1005";
constexpr char kPackageUrlPath[] = "/mnqfile/package_configs_1005.rcc";
constexpr wchar_t kVersionFileName[] = L"package_configs_1005";
constexpr wchar_t kPackageFileName[] = L"package_configs_1005.rcc";
// The trailing underscore keeps the folder apart from the version file in the same config folder,
// where a file and a folder cannot share a name.
constexpr wchar_t kUnpackFolderName[] = L"package_configs_1005_";
constexpr int kVersionTimeoutSeconds = 60;
constexpr int kPackageTimeoutSeconds = 120;

PathMgr& Paths() { return *PathMgr::Instance(); }

std::string ResourceUrl(const char* path) { return ServiceAddress(kResourceAddress, kResourceHostVariable) + path; }

bool FolderExists(const std::wstring& path) { return Paths().IsPathExist(path, true); }

std::wstring WithoutTrailingSeparator(std::wstring path) {
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

// Unpacks into a fresh folder and swaps it in, so a refused or broken
// package leaves the previous catalogue whole.
int UnpackCatalogue(const std::wstring& package, const std::wstring& unpackFolder) {
  int result = 0;
  const bool swapped = SwapInFreshFolder(unpackFolder, [&](const std::wstring& fresh) {
    result = Extract7z(package.c_str(), (fresh + L"\\").c_str());
    return result == 0;
  });
  // Extract7z reported no error or never ran, and still no folder was swapped in. 1000 marks that
  // case, so the caller does not take 0 for success.
  if (result == 0 && !swapped) result = 1000;
  if (result != 0) {
    XLOG(LV_ERR, L"exteract file: package configs 1005 rcc fail, code:{0}, the previous catalogue is kept")
        .Arg(static_cast<long long>(result));
  }
  return result;
}

// The compact text of the member is a JSON integer.
bool IsIntegerMember(const neb::CJsonObject& object, const char* key) {
  if (!object.KeyExist(key)) return false;
  const std::string text = object.GetSubObject(key).ToString();
  // A leading minus is stepped over, and text with nothing after it is refused. -12 passes, 1.5
  // stops at the dot.
  size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
  if (i >= text.size()) return false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// Members are read in place: GetSubObject copies through the printed text,
// which cost as much as parsing the list file again.
int64_t AdvertiseDuration(neb::CJsonObject& entry, const char* key) {
  if (!entry.KeyExist(key)) return 0;
  const neb::CJsonObject& block = entry[key];
  if (!block.GetBool("advertising", false)) return 0;
  // The cast comes before the multiplication: 300000 times 10000 is 3000000000, more than a 32-bit
  // int can hold.
  return static_cast<int64_t>(block.GetInt("advertiseDuration", 0)) * 10000;
}

// strtol's reading of the text, limited to the signed 32-bit range.
uint32_t ReadLongAsUnsigned(const std::string& text) {
  // Text that does not start with a number gives 0. The limits are applied before the casts, so
  // 4294967295 becomes 2147483647, while -1 passes through int32_t and comes out as 4294967295.
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value > 2147483647LL) value = 2147483647LL;
  if (value < -2147483648LL) value = -2147483648LL;
  return static_cast<uint32_t>(static_cast<int32_t>(value));
}

struct ListFile {
  const wchar_t* name;     // file in the folder
  const char* member;      // its array member
  const wchar_t* display;  // the word the log lines use
};

// Reads one list file and hands its array to the caller; what makes it
// unusable is logged in the words of the list ("kmps", "noices", ...).
template <typename OnArray>
void ReadListFile(const std::wstring& folder, const ListFile& file, OnArray onArray) {
  const std::wstring path = folder + L"\\" + file.name;
  // A missing list is passed over without a log line, unlike the cases below. Whenever onArray is
  // not called, nothing is added to the caller's map, and mergeInto keeps the entries from earlier
  // reads.
  if (!FileExists(path)) return;
  const std::string text = ReadFileToString(path);
  const std::wstring word = file.display;
  if (text.empty()) {
    XLOG(LV_ERR, L"dir " + word + L" is null!");
    return;
  }
  neb::CJsonObject doc;
  if (!doc.Parse(text) || !doc.KeyExist(file.member)) {
    XLOG(LV_ERR, L"dir " + word + L" parese fail, or has not " + word + L" chars");
    return;
  }
  neb::CJsonObject& array = doc[file.member];
  const int count = array.GetArraySize();
  if (count < 1) {
    XLOG(LV_ERR, L"dir " + word + L", " + word + L" size:{0}").Arg(static_cast<long long>(count));
    return;
  }
  XLOG(LV_INFO, word + L" size:{0}").Arg(static_cast<long long>(count));
  // array refers into doc, which ends with this function, so the callback has to copy out what it
  // keeps.
  onArray(array, count);
}

// Entry names are file names inside the unpack folder.
bool IsUsableEntryName(const std::wstring& name) {
  if (IsPlainPlanName(name)) return true;
  XLOG(LV_ERR, L"refused catalogue entry name:{0}").Arg(name);
  return false;
}

// Both conditions must hold: the mode tag, and the game's name or its package name.
// parseMappingEntries leaves such plans out; the tag alone, or the game alone, does not exclude a
// plan.
bool IsLolModeOfSgame(const std::wstring& name) {
  return name.find(L"[LOL模式]") != std::wstring::npos &&
         (name.find(L"王者荣耀") != std::wstring::npos || name.find(L"com.tencent.tmgp.sgame") != std::wstring::npos);
}

}  // namespace

std::wstring CustomizeConfigsFolder() { return Paths().GetConfigPath() + L"customizeConfigs\\"; }

PackageConfigs* PackageConfigs::getInstance() {
  // The lock covers the test as well as the creation, so two threads that come first together
  // cannot build two catalogues.
  static CheckedMutex s_createLock;
  std::lock_guard<CheckedMutex> guard(s_createLock);
  if (!instance) instance = new PackageConfigs();
  return instance;
}

PackageConfigs::PackageConfigs() = default;

PackageConfigs::~PackageConfigs() = default;

// Only node links change under the lock; the replaced entries are freed
// after it.
template <typename Map>
void PackageConfigs::mergeInto(Map& target, Map& read) {
  {
    // With a1, b1 in target and b2, c2 in read, merge moves a1 over and leaves b1 behind; the swap
    // then gives target a1, b2, c2 and read b1. New entries win and old ones not read again stay,
    // so a merge removes no key. Between the two steps target lacks entries, so both need the one
    // lock.
    Lock lock(*this);
    read.merge(target);  // moves the entries that were not read again
    target.swap(read);
  }
  read.clear();
}

void PackageConfigs::init() {
  const std::wstring config = Paths().GetConfigPath();
  {
    Lock lock(*this);
    packageFile = config + kPackageFileName;
    unpackedFolder = config + kUnpackFolderName + L"\\";
  }
  SetSavedPlanRegistrar([](const KeyboardEnv& env, const std::wstring& planId, const zeph::ConfigInfo& header) {
    getInstance()->registerSavedPlan(env, planId, header);
  });
  // Posted last, because the task may start at once and copies both paths set above.
  PostAsyncTask([this] { updateConfigs(); });
}

// compiledPatterns goes with the maps. ready, the waiting requests and the device holds are left
// alone, so isReady still gives its earlier answer.
void PackageConfigs::clear() {
  Lock lock(*this);
  mappingConfigs.clear();
  customConfigs.clear();
  noticeConfigs.clear();
  commonConfigs.clear();
  cacheList.clear();
  compiledPatterns.reset();
}

bool PackageConfigs::isReady() {
  Lock lock(*this);
  return ready;
}

bool PackageConfigs::queueWhileNotReady(const KeyboardEnv& env) {
  // Test and push share one lock. Otherwise updateConfigs could take the queue between them, and
  // this request would miss the hand-over.
  Lock lock(*this);
  if (ready) return false;
  pendingRequests.push_back(env);
  return true;
}

std::shared_ptr<void> PackageConfigs::holdDevice(int deviceId) {
  {
    Lock lock(*this);
    // A new device starts at 0, so its first hold makes 1. Copies of the returned pointer share
    // one deleter and count as one hold; each further call counts as another.
    ++deviceHolds[deviceId];
  }
  // The deleter runs once the hold's last copy goes (also for the null it
  // owns); the catalogue is the process's one and never deleted.
  return std::shared_ptr<void>(nullptr, [this, deviceId](void*) { releaseDevice(deviceId); });
}

void PackageConfigs::releaseDevice(int deviceId) {
  size_t released = 0;
  {
    Lock lock(*this);
    auto held = deviceHolds.find(deviceId);
    // With two holds the first release goes from 2 to 1 and returns; the second reaches 0, erases
    // the entry and drops what was kept for the device. A device without an entry is ignored.
    if (held == deviceHolds.end() || --held->second > 0) return;
    deviceHolds.erase(held);
    const auto ofDevice = [deviceId](const KeyboardEnv& env) { return env.deviceId == deviceId; };
    released = cacheList.remove_if(ofDevice);
    pendingRequests.remove_if(ofDevice);
  }
  XLOG(LV_INFO, L"keyboard: released environments of device:{0}, count:{1}")
      .Arg(static_cast<long long>(deviceId))
      .Arg(static_cast<long long>(released));
}

bool PackageConfigs::readConfigsVersion(const std::wstring& path, int& version) {
  if (!FileExists(path)) return false;
  const std::string text = ReadFileToString(path);
  if (text.empty()) return false;
  neb::CJsonObject doc;
  if (!doc.Parse(text) || !doc.KeyExist("configsVersion")) return false;
  version = doc.GetInt("configsVersion", 0);
  return true;
}

void PackageConfigs::updateConfigs() {
  const std::wstring config = Paths().GetConfigPath();
  Paths().CreateDirTree(config);
  std::wstring packagePath, unpackFolder;
  {
    Lock lock(*this);
    packagePath = packageFile;
    unpackFolder = unpackedFolder;
  }
  const std::wstring versionPath = config + kVersionFileName;

  int localVersion = 0;
  int newVersion = 0;
  // Must run before the download, which writes to the same path and would replace the version to
  // compare with.
  const bool hadLocal = readConfigsVersion(versionPath, localVersion);
  HttpUnity http;
  if (!http.SyncDownloadFile(ResourceUrl(kVersionUrlPath), versionPath, kVersionTimeoutSeconds, nullptr)) {
    XLOG(LV_ERR, L"download package configs 1005 fail!");
  }
  bool packageIsNew = true;
  // Version 7 on both sides with the package on disk skips the download; 7 against 8, or a missing
  // package, does not. On a first run hadLocal is false, newVersion is not read and the log below
  // shows 0 for it.
  if (hadLocal && readConfigsVersion(versionPath, newVersion) && newVersion == localVersion &&
      FileExists(packagePath)) {
    packageIsNew = false;
    XLOG(LV_INFO, L"dos not need download package configs 1005 rcc, cfg src version:{0},new version:{1}")
        .Arg(static_cast<long long>(localVersion))
        .Arg(static_cast<long long>(newVersion));
  }
  if (packageIsNew) {
    if (!http.SyncDownloadFile(ResourceUrl(kPackageUrlPath), packagePath, kPackageTimeoutSeconds, nullptr)) {
      XLOG(LV_ERR, L"download package configs 1005 rcc fail!");
    }
    XLOG(LV_INFO, L"download package configs 1005 rcc, cfg src version:{0},new version:{1}")
        .Arg(static_cast<long long>(localVersion))
        .Arg(static_cast<long long>(newVersion));
  }

  if (FileExists(packagePath) && (packageIsNew || !FolderExists(unpackFolder))) {
    if (UnpackCatalogue(packagePath, unpackFolder) == 0) {
      XLOG(LV_INFO, L"exteract file: package configs 1005 rcc succ");
    }
  }

  const std::wstring folder = WithoutTrailingSeparator(unpackFolder);
  // Reached even when a download or the unpacking failed: the lists then come from whatever folder
  // is on disk, and ready still turns true below, so queued requests are not left waiting.
  readMappingConfigs(folder);
  scanCustomConfigs(CustomizeConfigsFolder());
  readCommonConfigs(folder);

  // ready turns true in the same step as the hand-over, so a request either
  // finds it false and is queued before the copy, or finds it true.
  std::list<KeyboardEnv> waiting;
  {
    Lock lock(*this);
    ready = true;
    waiting.swap(pendingRequests);
  }
  // Outside the lock, because loadConfig runs each request's callback, and that is the requester's
  // code.
  for (KeyboardEnv& env : waiting) loadConfig(std::move(env));
}

void PackageConfigs::readMappingConfigs(std::wstring folder) {
  XLOG(LV_INFO, L"readMappingConfigs {0}").Arg(folder);
  folder = WithoutTrailingSeparator(folder);
  // Both lists fill one map keyed by file name. jmps is read second, so its entry wins if a name
  // is in both.
  ConfigMap found;
  const ListFile files[] = {{L"dir_kmps.dir", "kmps", L"kmps"}, {L"dir_jmps.dir", "jmps", L"jmps"}};
  for (const ListFile& file : files) {
    ReadListFile(folder, file,
                 [&found](neb::CJsonObject& array, int count) { parseMappingEntries(array, count, found); });
  }
  mergeInto(mappingConfigs, found);
}

void PackageConfigs::parseMappingEntries(neb::CJsonObject& array, int count, ConfigMap& target) {
  for (int i = 0; i < count; ++i) {
    neb::CJsonObject* entry = neb::ElementAt(array, static_cast<unsigned>(i));
    // An index without an element ends the reading; entries stored so far stay. An unusable entry,
    // in contrast, is skipped and the loop goes on.
    if (!entry) return;
    const std::string fileName = entry->GetString("fileName");
    if (fileName.empty()) continue;
    std::wstring id = Utf8ToWide(fileName);
    if (IsLolModeOfSgame(id) || !IsUsableEntryName(id)) continue;
    zeph::ConfigInfo info;
    info.version = entry->GetInt("version", 0);
    info.versionMessage = Utf8ToWide(entry->GetString("versionMessage"));
    info.packageNameType = entry->GetInt("packageNameType", 0);
    info.packageNamePattern = Utf8ToWide(entry->GetString("packageNamePattern"));
    info.resolutionType = entry->GetInt("resolutionType", 0);
    info.resolutionPattern.width = 0;
    info.resolutionPattern.height = 0;
    if (entry->KeyExist("resolutionPattern")) {
      const neb::CJsonObject& size = (*entry)["resolutionPattern"];
      info.resolutionPattern.width = size.GetInt("width", 0);
      info.resolutionPattern.height = size.GetInt("height", 0);
    }
    info.priority = entry->GetInt("priority", 0);
    info.search = Utf8ToWide(entry->GetString("search"));
    info.keyboardAdvertiseDuration = AdvertiseDuration(*entry, "keyboardConfig");
    info.joystickAdvertiseDuration = AdvertiseDuration(*entry, "joystickConfig");
    target[std::move(id)] = std::move(info);
  }
}

void PackageConfigs::scanCustomConfigs(std::wstring folder) {
  std::vector<std::wstring> names;
  ListFilesBySuffix(folder, {"kmp", "jmp"}, names, false);
  ConfigMap found;
  for (const std::wstring& name : names) {
    zeph::ConfigInfo info;
    info.version = 0;
    info.versionMessage.clear();
    info.packageNameType = zeph::kPackageNameRegex;
    // The package name is the file name up to its first underscore: com.demo.app_1.kmp gives
    // com.demo.app. Without an underscore find returns npos and the whole name is taken, suffix
    // included. The file itself is not opened here.
    info.packageNamePattern = name.substr(0, name.find(L'_'));
    info.resolutionType = zeph::kResolutionAny;
    info.resolutionPattern.width = 0;
    info.resolutionPattern.height = 0;
    info.priority = 0;
    info.keyboardAdvertiseDuration = 0;
    info.joystickAdvertiseDuration = 0;
    info.search.clear();
    found[name] = std::move(info);
  }
  mergeInto(customConfigs, found);
}

void PackageConfigs::readCommonConfigs(std::wstring folder) {
  XLOG(LV_INFO, L"readCommonConfigs {0}").Arg(folder);
  folder = WithoutTrailingSeparator(folder);
  std::map<std::wstring, NoticeInfo> notices;
  std::map<std::wstring, CommonInfo> commons;
  ReadListFile(folder, {L"dir_noices.dir", "noices", L"noices"}, [&notices](neb::CJsonObject& array, int count) {
    for (int i = 0; i < count; ++i) {
      neb::CJsonObject& entry = array[static_cast<unsigned>(i)];
      const std::string fileName = entry.GetString("fileName");
      if (fileName.empty() || !IsUsableEntryName(Utf8ToWide(fileName))) continue;
      // Only the fields that match a package are read from the list; the others, which
      // parseNoticeInfo fills, keep the record's defaults.
      NoticeInfo notice;
      notice.packageNameType = entry.GetInt("packageNameType", 0);
      notice.packageNamePattern = Utf8ToWide(entry.GetString("packageNamePattern"));
      notices[Utf8ToWide(fileName)] = std::move(notice);
    }
  });
  ReadListFile(folder, {L"dir_commons.dir", "commons", L"commons"},
               [&commons](neb::CJsonObject& array, int count) {
                 for (int i = 0; i < count; ++i) {
                   neb::CJsonObject& entry = array[static_cast<unsigned>(i)];
                   const std::string fileName = entry.GetString("fileName");
                   if (fileName.empty() || !IsUsableEntryName(Utf8ToWide(fileName))) continue;
                   CommonInfo common;
                   if (IsIntegerMember(entry, "packageNameType")) {
                     common.packageNameType = entry.GetInt("packageNameType", 0);
                   }
                   common.packageNamePattern = Utf8ToWide(entry.GetString("packageNamePattern"));
                   commons[Utf8ToWide(fileName)] = std::move(common);
                 }
               });
  mergeInto(noticeConfigs, notices);
  mergeInto(commonConfigs, commons);
}

void PackageConfigs::parseStringArray(std::vector<std::wstring>& out, const neb::CJsonObject& array) {
  // Cleared first, so an empty array gives an empty result; parseCommonInfo relies on that for its
  // fallbacks.
  out.clear();
  neb::CJsonObject elements(array);
  const int count = elements.GetArraySize();
  for (int i = 0; i < count; ++i) out.push_back(Utf8ToWide(elements[static_cast<unsigned>(i)].ToString()));
}

void PackageConfigs::parseNoticeInfo(const neb::CJsonObject& noticeInfo, NoticeInfo& out) {
  out.versions = Utf8ToWide(noticeInfo.GetString("versions"));
  out.maxVersion = Utf8ToWide(noticeInfo.GetString("maxVersion"));
  out.maxTimes = noticeInfo.GetInt("maxTimes", 0);
  out.startTime = Utf8ToWide(noticeInfo.GetString("startTime"));
  out.endTime = Utf8ToWide(noticeInfo.GetString("endTime"));
  out.packageNameType = noticeInfo.GetInt("packageNameType", 0);
  out.packageNamePattern = Utf8ToWide(noticeInfo.GetString("packageNamePattern"));
  out.noticeDuration = static_cast<int64_t>(noticeInfo.GetInt64("noticeDuration", 0)) * 10000;
  out.noticeText = Utf8ToWide(noticeInfo.GetString("noticeText"));
  out.hostUri = Utf8ToWide(noticeInfo.GetString("hostUri"));
  out.androidUri = Utf8ToWide(noticeInfo.GetString("androidUri"));
}

void PackageConfigs::parseCommonInfo(const neb::CJsonObject& commonInfo, CommonInfo& out) {
  out.packageNameType = IsIntegerMember(commonInfo, "packageNameType") ? commonInfo.GetInt("packageNameType", 0) : 0;
  out.packageNamePattern = Utf8ToWide(commonInfo.GetString("packageNamePattern"));
  parseStringArray(out.greetBkImages, commonInfo.GetSubArray("greetBkImages2"));
  // The member ending in 2 wins, and the plain one is read only when it gave nothing; the two are
  // never combined. The messages below follow the same rule.
  if (out.greetBkImages.empty()) parseStringArray(out.greetBkImages, commonInfo.GetSubArray("greetBkImages"));
  parseStringArray(out.greetMessages, commonInfo.GetSubArray("greetMessages2"));
  if (out.greetMessages.empty()) parseStringArray(out.greetMessages, commonInfo.GetSubArray("greetMessages"));
  parseStringArray(out.usageImages, commonInfo.GetSubArray("usageImages"));
  out.legalMacros.clear();
  neb::CJsonObject macros = commonInfo.GetSubArray("legalMacros");
  const int count = macros.GetArraySize();
  for (int i = 0; i < count; ++i) out.legalMacros.push_back(ReadLongAsUnsigned(macros[static_cast<unsigned>(i)].ToString()));
  // Rising order whatever the order in the file; repeated values stay.
  std::sort(out.legalMacros.begin(), out.legalMacros.end());
  out.StrategyText = Utf8ToWide(commonInfo.GetString("StrategyText"));
  out.StrategyUrl = Utf8ToWide(commonInfo.GetString("StrategyUrl"));
  out.AddQQUrl = Utf8ToWide(commonInfo.GetString("AddQQUrl"));
  out.AddQQText = Utf8ToWide(commonInfo.GetString("AddQQText"));
}
