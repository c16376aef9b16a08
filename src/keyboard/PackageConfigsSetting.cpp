// Per-package settings files ("<package>.smp" beside the customised plans).
#include "common/commonfun/FileUtil.h"
#include "common/commonfun/StrConvert.h"
#include "common/json/CJsonObject.h"
#include "common/path_mgr/PathMgr.h"
#include "common/xlog/XLog.h"
#include "keyboard/PackageConfigs.h"
#include "keyboard/SafeNames.h"

namespace {

// The package name becomes part of a file name.
bool IsUsablePackage(const std::string& package) {
  // A slash, a backslash or ".." cannot pass this check, so a file name built from an accepted
  // package stays inside the settings folder.
  if (IsValidPackageName(package)) return true;
  XLOG(LV_ERR, L"refused package name for a settings file:{0}").Arg(package);
  return false;
}

// Adds no separator, so the folder text has to end in its own. The package must have passed
// IsUsablePackage first.
std::wstring SettingsPath(const std::string& package) {
  return CustomizeConfigsFolder() + Utf8ToWide(package) + L".smp";
}

// False for the two packages named here and true for any other text, a refused or empty name
// included.
bool DefaultReduceInertia(const std::string& package) {
  return package != "com.tencent.tmgp.sgame" && package != "com.tencent.tmgp.sgamece";
}

bool DefaultShowHints(const std::string& package) { return package != "com.tencent.tmgp.pubgm"; }

bool ReadFlag(const neb::CJsonObject& doc, const char* key, bool fallback) { return doc.GetBool(key, fallback); }

std::wstring ReadId(const neb::CJsonObject& relatives, const char* key) {
  return Utf8ToWide(relatives.GetString(key));
}

}  // namespace

// Gives usable settings in every case: a refused name, an empty or absent text and one that does
// not parse all end in the defaults. The two defaults that depend on the package are worked out
// first, as both branches need them.
void PackageConfigs::readPackageSetting(const std::string& package, PackageSetting& out) {
  const bool reduceInertia = DefaultReduceInertia(package);
  const bool showHints = DefaultShowHints(package);
  std::string text;
  // A refused name leaves text empty, so no path is built from it and the branch below gives the
  // defaults.
  if (IsUsablePackage(package)) text = ReadFileToString(SettingsPath(package));
  neb::CJsonObject doc;
  if (text.empty() || !doc.Parse(text)) {
    // Resets whatever the caller's record held, then sets the fields whose default depends on the
    // package. For "com.tencent.tmgp.pubgm" without a file, both hint flags become false and
    // reduceInertia true.
    out = PackageSetting();
    out.reduceInertia = reduceInertia;
    out.keyboardShowHints = showHints;
    out.joystickShowHints = showHints;
    return;
  }
  out.reduceInertia = ReadFlag(doc, "reduceInertia", reduceInertia);
  out.keyboardShowGreet = ReadFlag(doc, "keyboardShowGreet", true);
  out.joystickShowGreet = ReadFlag(doc, "joystickShowGreet", true);
  out.keyboardFirstGreet = ReadFlag(doc, "keyboardFirstGreet", true);
  out.joystickFirstGreet = ReadFlag(doc, "joystickFirstGreet", true);
  out.keyboardShowHints = ReadFlag(doc, "keyboardShowHints", showHints);
  out.joystickShowHints = ReadFlag(doc, "joystickShowHints", showHints);
  out.noticeTimes = static_cast<int32_t>(doc.GetInt64("noticeTimes", 0));
  // Read as 64 bits and then narrowed, because an unsigned 32-bit value can exceed a signed one's
  // range: 4000000000 comes back unchanged.
  out.noticeHash = static_cast<uint32_t>(doc.GetInt64("noticeHash", 0));
  out.keyboardIgnoreVersion = static_cast<uint32_t>(doc.GetInt64("keyboardIgnoreVersion", 0));
  out.joystickIgnoreVersion = static_cast<uint32_t>(doc.GetInt64("joystickIgnoreVersion", 0));
  // Cleared first because out may still hold another package's ids, and a document without
  // "resolutionRelatives" sets none.
  out.keyboardId.clear();
  out.joystickId.clear();
  if (doc.KeyExist("resolutionRelatives")) {
    const neb::CJsonObject relatives = doc.GetSubObject("resolutionRelatives");
    out.keyboardId = ReadId(relatives, "keyboardId");
    out.joystickId = ReadId(relatives, "joystickId");
  }
}

// The key names must stay the same as in readPackageSetting, or a saved value is not found again.
void PackageConfigs::writePackageSetting(const std::string& package, const PackageSetting& setting) {
  // The empty name is tested first so that it returns without the error line that IsUsablePackage
  // would log.
  if (package.empty() || !IsUsablePackage(package)) return;
  neb::CJsonObject doc;
  doc.Add("reduceInertia", setting.reduceInertia);
  doc.Add("keyboardShowGreet", setting.keyboardShowGreet);
  doc.Add("joystickShowGreet", setting.joystickShowGreet);
  doc.Add("keyboardFirstGreet", setting.keyboardFirstGreet);
  doc.Add("joystickFirstGreet", setting.joystickFirstGreet);
  doc.Add("keyboardShowHints", setting.keyboardShowHints);
  doc.Add("joystickShowHints", setting.joystickShowHints);
  doc.Add("keyboardIgnoreVersion", static_cast<unsigned int>(setting.keyboardIgnoreVersion));
  doc.Add("joystickIgnoreVersion", static_cast<unsigned int>(setting.joystickIgnoreVersion));
  doc.Add("noticeTimes", static_cast<int>(setting.noticeTimes));
  doc.Add("noticeHash", static_cast<unsigned int>(setting.noticeHash));
  neb::CJsonObject relatives;
  relatives.Add("keyboardId", WideToUtf8(setting.keyboardId));
  relatives.Add("joystickId", WideToUtf8(setting.joystickId));
  doc.Add("resolutionRelatives", relatives);
  // On a first run nothing has made the folder yet.
  PathMgr::Instance()->EnsureDir(CustomizeConfigsFolder());
  WriteStringToFile(SettingsPath(package), doc.ToString());
}
