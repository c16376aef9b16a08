/*
 * Takes the process from a closed settings store to filled in-memory settings. LoadSettings opens
 * the store first, because every later step reads or writes it through the shared Sql instance,
 * and returns early when that fails. It then stores facts about the client and the machine,
 * LoadChannelId supplying the channel, and last turns stored texts into cached members of Sql and
 * a few settings outside it. Values arrive as text; an unusable one is ignored, clamped or
 * replaced by a fixed fallback rather than failing the load.
 */
#include "LoadSettings.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/commonfun/ClientVersion.h"
#include "common/commonfun/FileUtil.h"
#include "common/commonfun/StrConvert.h"
#include "common/commonfun/SystemFacts.h"
#include "common/commonfun/ToolbarOrder.h"
#include "common/json/CJsonObject.h"
#include "common/path_mgr/PathMgr.h"
#include "common/preview/DecoderSupport.h"
#include "common/sql/Sql.h"
#include "common/xlog/XLog.h"

int g_osVersionCode = 0;

namespace {

// A literal of its own, not derived from kClientVersion, so the two have to be changed together.
constexpr char kNVersion[] = "010010";  // kClientVersion, two digits a part
constexpr char kChannelId[] = "18100";
constexpr int kBaseChannelId = 18100;
constexpr int kDefaultChannelId = 18101;  // no "toufang" in the channel text
constexpr char kChannelMark[] = "toufang";

// Missing keys, failed queries and stored empty texts all read as empty.
std::string Read(const char* key) {
  std::string value;
  Sql::Instance()->Get(key, &value);
  return value;
}

// All-digit text as a number, saturating at 2147483647.
int32_t Number(const std::string& digits) {
  // strtoll itself stops at the long long limit, so even a digit run too long for 64 bits ends at
  // the cap below. Negative values are not capped; callers check for all digits first.
  const long long n = std::strtoll(digits.c_str(), nullptr, 10);
  return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

// Reads a decimal int after the mark as sscanf's "%d" does (leading white
// space, optional sign); 0 when there is none.
int ChannelNumber(const char* text) {
  char* end = nullptr;
  const long long n = std::strtoll(text, &end, 10);
  if (end == text) return 0;
  return static_cast<int>(std::clamp<long long>(n, INT32_MIN, INT32_MAX));
}

// The first line of a text file (text mode: a CR before the line feed goes).
bool ReadFirstLine(const std::wstring& path, std::string& line) {
  FILE* file = _wfopen(path.c_str(), L"r");
  if (!file) return false;
  // An int, not a char: a byte 0xFF in the file must stay distinct from EOF.
  int c = 0;
  while ((c = fgetc(file)) != EOF && c != '\n') line += static_cast<char>(c);
  fclose(file);
  if (c == '\n' && !line.empty() && line.back() == '\r') line.pop_back();
  // An empty file also counts as read, so LoadChannelId then uses the default channel and does not
  // turn to the executable's name.
  return true;
}

// A stored folder that still exists is kept; otherwise the default picture
// folder is stored (and cached by the store).
void LoadSaveShootDir(Sql* sql) {
  const std::string stored = Read("save-shoot-dir");
  if (!stored.empty()) {
    const std::wstring dir = Utf8ToWide(stored);
    const DWORD attrs = GetFileAttributesW(dir.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so the directory test alone would accept a missing
    // path.
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
      sql->SetSaveShootDir(dir);
      return;
    }
  }
  sql->Set("save-shoot-dir", WideToUtf8(PathMgr::Instance()->GetScreenshotPath()).c_str());
}

void LoadToolbarOrder() {
  const std::string stored = Read("toolbar-order");
  if (stored.empty()) return;
  neb::CJsonObject order;
  if (!order.Parse(stored)) return;
  const std::string printed = order.ToString();
  // Only a JSON array is an order. Text that does not parse, or parses to something else, leaves
  // the current order untouched.
  if (!printed.empty() && printed.front() == '[') SetPreviewToolbarOrder(order);
}

}  // namespace

// The start-up load's writes of the store's cached settings, which it fills
// without writing the store.
struct StartupSettingsLoad {
  static void LoadScalarSettings(Sql* sql) {
    // In most blocks here an empty text keeps the member's present value, while a text that is
    // there but malformed gets the fallback.
    std::string v = Read("cloudphone-size");
    // "100" gives 150, "1200" gives 999 and "abc" gives 495.
    if (!v.empty()) sql->m_cloudphoneSize = IsAllDigits(v) ? std::clamp(Number(v), 150, 999) : 495;

    v = Read("cloudphone-pix");
    if (!v.empty()) sql->m_cloudphonePix = CloudphonePixLevel(v);

    // No test for empty here: a missing key switches these two off instead of keeping the present
    // value.
    g_forceSoftwareDecode = Read("force-software") == "on";
    sql->m_cloudphoneMuted = Read("cloudphone-muted") == "on";

    v = Read("batch-preview-refreshDelay");
    if (!v.empty()) {
      // Text that is no number becomes 0 and so shares the fallback with a stored "0": both give
      // 2.
      const int32_t delay = IsAllDigits(v) ? Number(v) : 0;
      sql->m_batchPreviewRefreshDelay = delay >= 1 ? delay : 2;
    }

    v = Read("preview-auto-refresh");
    if (!v.empty()) {
      const int32_t seconds = IsAllDigits(v) ? Number(v) : 0;
      sql->m_previewAutoRefresh = seconds >= 1 ? seconds : 30;
    }

    sql->m_closePanelMin = Read("close-panel") == "min";

    v = Read("cloundphone-position-centre");
    // "on" sets centre only, "remember" sets both flags, "off" clears both; any other text changes
    // neither.
    if (v == "on" || v == "off" || v == "remember") {
      sql->m_positionCentre = v != "off";
      sql->m_positionRemember = v == "remember";
    }

    // Stored in ten-thousandths: "2500" becomes 0.25. A position above 10000 is ignored, not
    // clamped, so the result never exceeds 1.
    v = Read("DirectCompassX");
    if (IsAllDigits(v) && Number(v) <= 10000) sql->m_directCompassX = static_cast<float>(Number(v)) / 10000.0f;
    v = Read("DirectCompassY");
    if (IsAllDigits(v) && Number(v) <= 10000) sql->m_directCompassY = static_cast<float>(Number(v)) / 10000.0f;
    v = Read("DirectCompassZoom");
    // The zoom has the same unit but no upper limit of its own, so "15000" gives 1.5; zero is
    // refused.
    if (IsAllDigits(v) && Number(v) >= 1) sql->m_directCompassZoom = static_cast<float>(Number(v)) / 10000.0f;

    v = Read("main-window-scale");
    // Stored as a percentage: "125" gives 1.25, and "300" is clamped to 225 and gives 2.25.
    if (IsAllDigits(v)) sql->m_mainWindowScale = static_cast<float>(std::clamp(Number(v), 50, 225)) / 100.0f;

    v = Read("can-open-camera");
    if (!v.empty()) sql->m_canOpenCamera = v == "true";
    v = Read("can-open-microphone");
    if (!v.empty()) sql->m_canOpenMicrophone = v == "true";
    v = Read("use-shortkey");
    if (!v.empty()) sql->m_useShortkey = v == "on";
    v = Read("sync-ctl-close-other-devices");
    if (!v.empty()) sql->m_syncCtlCloseOtherDevices = v == "on";
    v = Read("use-httpserver-get-prev-pic");
    if (!v.empty()) sql->m_useHttpServerGetPrevPic.exchange(v == "true");
  }

  static void LoadLocaleAndModes(Sql* sql) {
    std::string v = Read("standby-mode");
    if (!v.empty()) sql->m_standbyMode = v == "on";
    v = Read("sys_locale");
    if (!v.empty()) sql->SetSysLocale(v);
    v = Read("enable_global_tcp_proxy");
    if (!v.empty()) sql->m_enableGlobalTcpProxy = v == "on";

    const std::wstring locale = GetUserLocaleName();
    if (!locale.empty()) sql->Set("default_system_language", WideToUtf8(locale).c_str());

    // Comes after the first use of sys_locale so that the frontend's own choice wins; without one,
    // sys_locale is applied again.
    v = Read("frontend-sys-locale-cloud-phone");
    if (v.empty()) v = Read("sys_locale");
    if (!v.empty()) sql->SetSysLocale(v);

    v = Read("reduce-bitrate-mode");
    if (!v.empty()) sql->m_reduceBitrateMode = v == "on";
  }
};

void LoadChannelId() {
  PathMgr* paths = PathMgr::Instance();
  const std::wstring path = paths->GetRootPath() + L"channel.backup";
  XLOG(LV_INFO, L"{0}").Arg(path);

  std::string text;
  if (ReadFirstLine(path, text)) {
    XLOG(LV_INFO, L"channel info:{0}").Arg(AnsiToWide(text));
  } else {
    XLOG(LV_ERR, L"open channel file failed.");
    // The file name can carry the mark too: "x_toufang7.exe" gives 18107, since the number ends at
    // the dot.
    text = WideToAnsi(paths->GetFileName(paths->GetModulePath()));
    XLOG(LV_INFO, L"channel info exe name:{0}").Arg(AnsiToWide(text));
  }

  // Held as long long because the number after the mark can be as large as INT_MAX, and adding the
  // base would overflow an int. "toufang25" gives 18125; the mark without a number gives 18100,
  // which differs from the 18101 used when there is no mark.
  long long id = kDefaultChannelId;
  const size_t mark = text.find(kChannelMark);
  if (mark != std::string::npos)
    id = static_cast<long long>(ChannelNumber(text.c_str() + mark + sizeof(kChannelMark) - 1)) + kBaseChannelId;

  Sql* sql = Sql::Instance();
  // This one is fixed; only the id written next depends on the channel text.
  sql->Set("pc-channelid", kChannelId);
  sql->Set("pc-pchannelid", std::to_string(id).c_str());
}

int LoadSettings() {
  Sql* sql = Sql::Instance();
  if (!sql->Open("")) {
    XLOG(LV_ERR, L"open sql fail");
    return 0;
  }
  XLOG(LV_INFO, L"open sql succ");

  // A prefix kept in the store overrides the built-in address.
  const std::string prefix = Read("server-url-prefix");
  sql->SetServerUrlPrefix(prefix.empty() ? kApiAddress : prefix);

  sql->Set("client-version", kClientVersion);
  LoadChannelId();
  sql->Set("NVERSION", kNVersion);

  const std::string mac = GetMacAddress();
  XLOG(LV_INFO, L"set mac:{0}").Arg(mac);
  sql->Set("mac-address", mac.c_str());

  const std::string pcId = GetPcId();
  XLOG(LV_INFO, L"set pcid:{0}").Arg(pcId);
  sql->Set("pc-id", pcId.c_str());

  std::string windowsName;
  g_osVersionCode = GetOsVersionName(windowsName);
  XLOG(LV_INFO, L"set windows-version:{0},v:{1}").Arg(windowsName).Arg(static_cast<long long>(g_osVersionCode));
  sql->Set("windows-version", windowsName.c_str());

  StartupSettingsLoad::LoadScalarSettings(sql);
  LoadSaveShootDir(sql);
  LoadToolbarOrder();
  StartupSettingsLoad::LoadLocaleAndModes(sql);
  return 1;
}
