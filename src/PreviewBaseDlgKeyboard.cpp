// Key mapping on a preview window: the environment of the app in front, the
// plan list of the chooser page, the plan handed to the core library, the
// editor toggle and leaving key mapping.
#include <qv_core.h>

#include <algorithm>
#include <exception>
#include <map>
#include <thread>

#include "MainDlgServices.h"
#include "PreviewBaseDlg.h"
#include "PreviewControls.h"
#include "common/cef/NoticeWindows.h"
#include "common/commonfun/FileUtil.h"
#include "common/commonfun/StrConvert.h"
#include "common/commonfun/TestProbe.h"
#include "common/path_mgr/PathMgr.h"
#include "common/task/TaskThreadPool.h"
#include "common/task/ThreadStarter.h"
#include "common/ui/LiveWindow.h"
#include "common/xlog/XLog.h"
#include "keyboard/KeyboardMappingWriter.h"
#include "keyboard/PackageConfigsMp.h"

namespace {

constexpr int kEditorMinHeight = 620;
constexpr wchar_t kMacroRefusal[] = L"宏录制中，无法设置按键";
constexpr wchar_t kSyncRefusal[] = L"同步操作中，无法设置按键";
constexpr wchar_t kModified[] = L"[已修改]";

// The id of a customised plan made from the package and the page's name.
std::wstring NewCustomPlanId(const std::string& package, const std::string& name) {
  return Utf8ToWide(package + "_(" + name + ").kmp");
}

KeyboardPlanEntry MakeEntry(const std::wstring& name, const std::wstring& id, bool custom, bool selected) {
  KeyboardPlanEntry entry;
  entry.planUcid = CreateGuidString();
  entry.planName = WideToUtf8(name);
  entry.canModify = custom;
  entry.canDelete = custom;
  entry.isSelect = selected;
  entry.planId = id;
  return entry;
}

// The shown names of the catalogue's and the customised plans, made unique
// as the chooser page lists them. Plans of `listed` are left out and their
// names count as taken.
std::vector<KeyboardPlanEntry> BuildPlanEntries(const zeph::EnvironmentCache& env,
                                                const std::vector<KeyboardPlanEntry>& listed) {
  std::vector<KeyboardPlanEntry> out;
  std::map<std::wstring, std::wstring> names;  // shown name -> plan id
  for (const KeyboardPlanEntry& entry : listed) names.emplace(Utf8ToWide(entry.planName), entry.planId);
  auto isListed = [&listed](const std::wstring& id) {
    return std::any_of(listed.begin(), listed.end(), [&id](const KeyboardPlanEntry& e) { return e.planId == id; });
  };
  const std::wstring wpkg = Utf8ToWide(env.packageName);
  for (const std::wstring& id : env.keyboardRecommends) {
    if (isListed(id)) continue;
    const std::wstring base = GetPlanNameFromFile(id);
    if (base.empty()) continue;
    std::wstring name = base;
    bool listed = false;
    for (int n = 1;; ++n) {
      auto it = names.find(name);
      if (it == names.end()) break;
      if (it->second == id) {
        listed = true;
        break;
      }
      name = base + std::to_wstring(n);
    }
    if (listed) continue;
    names[name] = id;
    out.push_back(MakeEntry(name, id, false, id == env.keyboardId));
  }
  for (const std::wstring& id : env.keyboardCustomizes) {
    if (isListed(id)) continue;
    std::wstring name = GetPlanNameFromFile(id);
    if (const size_t at = name.find(wpkg); !wpkg.empty() && at != std::wstring::npos) {
      std::wstring rest = name.substr(at + wpkg.size());
      if (!rest.empty() && rest[0] == L'_') rest.erase(0, 1);
      if (!rest.empty()) name = rest;
    }
    if (name.empty()) continue;
    auto it = names.find(name);
    if (it != names.end() && it->second == id) continue;
    if (it != names.end()) {
      // A copy of a catalogue plan under the same name shows the original's
      // name, marked as changed.
      const size_t underscore = id.find(L'_');
      const std::wstring original = underscore == std::wstring::npos ? id : id.substr(underscore + 1);
      std::wstring shown = name;
      for (const auto& [listedName, listedId] : names) {
        if (listedId == original) {
          shown = listedName;
          break;
        }
      }
      shown += kModified;
      if (names.count(shown)) continue;
      name = shown;
    }
    names[name] = id;
    out.push_back(MakeEntry(name, id, true, id == env.keyboardId));
  }
  return out;
}

TestProbe<CPreviewBaseDlg*> g_loadKeyboardProbe;

}  // namespace

void SetLoadKeyboardProbe(std::function<void(CPreviewBaseDlg*)> probe) { g_loadKeyboardProbe.Set(std::move(probe)); }

std::string CPreviewBaseDlg::PackageName() const {
  std::lock_guard<CheckedMutex> guard(m_keyboardLock);
  return m_packageName;
}

KeyboardEnv CPreviewBaseDlg::KeyboardEnvironment() const {
  std::lock_guard<CheckedMutex> guard(m_keyboardLock);
  return m_keyboardEnv;
}

std::vector<KeyboardPlanEntry> CPreviewBaseDlg::KeyboardPlans() const {
  std::lock_guard<CheckedMutex> guard(m_keyboardLock);
  return m_planIds;
}

void CPreviewBaseDlg::LoadKeyboard(std::string packageName) {
  const std::shared_ptr<const DEVICEINFO> device = Device();
  {
    // The window's size and the editor flag are read under the lock the
    // editor's opening sets its shape under: read before it, a push during
    // an opening recorded the wider editor panel with the narrower window.
    std::lock_guard<CheckedMutex> guard(m_keyboardLock);
    RECT rect{};
    if (HWND hwnd = GetSafeWindow()) ::GetWindowRect(hwnd, &rect);
    g_loadKeyboardProbe.Run(this);
    const int panel = m_keyboardSetShown ? kPreviewEditorPanel : m_toolbarWidth;
    m_packageName = packageName;
    m_planIds.clear();
    if (device) m_keyboardEnv.deviceId = device->deviceId;
    // The catalogue keeps this phone's answers while a window shows it.
    if (!m_keyboardHold || m_keyboardHoldId != m_keyboardEnv.deviceId) {
      m_keyboardHold = PackageConfigs::getInstance()->holdDevice(m_keyboardEnv.deviceId);
      m_keyboardHoldId = m_keyboardEnv.deviceId;
    }
    m_keyboardEnv.packageName = std::move(packageName);
    m_keyboardEnv.width = static_cast<double>(rect.right - rect.left - panel);
    m_keyboardEnv.height = static_cast<double>(rect.bottom - rect.top - m_titleHeight);
    // The callback holds the window weakly: the request waiting for the
    // catalogue must not keep a closed window alive.
    std::weak_ptr<CPreviewBaseDlg> weak = weak_from_this();
    m_keyboardEnv.callback = [weak](zeph::EnvironmentCache env) {
      if (auto self = weak.lock()) self->OnKeyboardEnvironment(std::move(env));
    };
  }
  RequestKeyboardEnvironment();
}

void CPreviewBaseDlg::RequestKeyboardEnvironment(bool load) {
  std::shared_ptr<CPreviewBaseDlg> self = weak_from_this().lock();
  if (!self) return;
  PostAsyncTask([self, load] {
    KeyboardEnv env;
    std::shared_ptr<void> hold;  // kept over the request: its phone's answer stays cached
    {
      std::lock_guard<CheckedMutex> guard(self->m_keyboardLock);
      env = self->m_keyboardEnv;
      hold = self->m_keyboardHold;
    }
    if (!load) {
      std::weak_ptr<CPreviewBaseDlg> weak = self;
      env.callback = [weak](zeph::EnvironmentCache answer) {
        if (auto window = weak.lock()) window->OnKeyboardEnvironment(std::move(answer), false);
      };
    }
    PackageConfigs::getInstance()->requestEnvironment(env);
  });
}

void CPreviewBaseDlg::OnKeyboardEnvironment(zeph::EnvironmentCache env, bool load) {
  bool askAgain = false;
  try {
    std::lock_guard<CheckedMutex> guard(m_keyboardLock);
    // An answer for a package no longer in front is stale.
    if (env.packageName != m_keyboardEnv.packageName || env.deviceId != m_keyboardEnv.deviceId) return;
    if (env.width != m_keyboardEnv.width || env.height != m_keyboardEnv.height ||
        env.rotation != m_keyboardEnv.rotation) {
      // Asked before the editor's opening (or a new load) set another shape:
      // the shape set now is asked for instead.
      askAgain = true;
    } else {
      if (!load) {
        // A shape asked again: the chooser page holds the handles of the
        // entries listed, so they stay, and the choice follows the answer.
        // The page's requests change the catalogue under this lock too:
        // its entry now, not the copy it answered with.
        PackageConfigs::getInstance()->getCacheList(m_keyboardEnv, env);
        for (KeyboardPlanEntry& entry : m_planIds) entry.isSelect = entry.planId == env.keyboardId;
      }
      // LoadKeyboard emptied the list; its answers add to it. A request made
      // again may be answered first: a plan is listed once.
      std::vector<KeyboardPlanEntry> entries = BuildPlanEntries(env, m_planIds);
      m_planIds.insert(m_planIds.end(), std::make_move_iterator(entries.begin()),
                       std::make_move_iterator(entries.end()));
    }
  } catch (...) {
    LogCaught({LV_ERR, L"m_keyboardEnv.callback get except: {0}", L"m_keyboardEnv.callback get except"});
    return;
  }
  if (askAgain)
    RequestKeyboardEnvironment(false);
  else
    ReloadKeyboardMappings(true);
}

void CPreviewBaseDlg::ReloadKeyboardMappings(bool apply) {
  std::shared_ptr<CPreviewBaseDlg> self = weak_from_this().lock();
  if (!self) return;
  PostAsyncTask([self, apply] { self->SetKeyboardMappings(apply); });
}

void CPreviewBaseDlg::SetKeyboardMappings(bool apply) {
  bool askAgain = false;
  m_keyboardLock.AssertNotHeld();  // it comes after m_mappingLock
  {
    std::lock_guard<CheckedSection> lock(m_mappingLock);
    try {
      const KeyboardEnv env = KeyboardEnvironment();
      PackageConfigs* configs = PackageConfigs::getInstance();
      zeph::EnvironmentCache cache;  // a miss is no plan
      if (!configs->getCacheList(env, cache) && !env.packageName.empty()) {
        // The catalogue keeps an answer per shape: one the editor's opening
        // set has none yet. Its answer reloads the core, the editor and the
        // list alike.
        askAgain = true;
      } else {
        // The editor's thread may be making it: its published handle, not m_hWnd.
        const bool editorShown = m_keyboardSetShown && IsLiveWindow(m_keyboardSetDlg.PublishedWindow());
        const HWND render = m_renderWnd;
        if (cache.keyboardId.empty()) {
          if (editorShown) m_keyboardSetDlg.ClearKeys();
          if (apply && IsLiveWindow(render)) {
            const int ret = qv_core_set_keyboard_mappings(render, nullptr, 0);
            XLOG(LV_INFO, L"set keyboard mappings null, ret:{0}").Arg(static_cast<long long>(ret));
          }
        } else {
          const std::wstring folder = PathMgr::Instance()->GetConfigPath() + L"customizeConfigs\\";
          PathMgr::Instance()->EnsureDir(folder);
          if (m_mappingWriter) {
            m_mappingWriter->clear();
            delete std::exchange(m_mappingWriter, nullptr);
          }
          m_mappingWriter = new KeyboardMappingWriter(env, folder + cache.keyboardId, env.width, env.height);
          zeph::IKeyboardMapping* visitor = m_mappingWriter;
          configs->readMapping(&visitor, env.width, env.height, cache.keyboardId, env.packageName);
          if (editorShown) {
            m_keyboardSetDlg.ClearKeys();
            std::map<KeyPair, KeyboardPointInfo> points;
            m_mappingWriter->getMappings(points);
            for (const auto& entry : points) m_keyboardSetDlg.AddKeyboardPointItem(entry.second);
            const KeyboardDiscInfo& disc = m_mappingWriter->lastKeyboardDisc;
            if (disc.leftKey && disc.upKey && disc.rightKey && disc.downKey)
              m_keyboardSetDlg.AddKeyboardDiscItem(disc);
            m_keyboardSetDlg.DrawKeys(1);
          }
          if (apply && IsLiveWindow(render)) {
            std::string text = m_mappingWriter->getText();
            neb::CJsonObject doc;
            if (doc.Parse(text) && doc.KeyExist("keyboardConfig")) {
              doc["keyboardConfig"].Add("selectRightMouseMove", m_rightMouseMove.load());
              text = doc.ToString();
            }
            XLOG(LV_INFO, L"set keyboard info1:{0}").Arg(text);
            const int ret = qv_core_set_keyboard_mappings(render, text.data(), static_cast<int>(text.size()));
            XLOG(LV_INFO, L"set keyboard mappings, ret:{0}").Arg(static_cast<long long>(ret));
          }
        }
      }
    } catch (...) {
      XLOG(LV_ERR, L"set keyboard mappings except");
    }
  }
  if (askAgain) RequestKeyboardEnvironment(false);
}

int CPreviewBaseDlg::CloseKeyboardSet() {
  m_keyboardLock.AssertNotHeld();  // it comes after m_mappingLock
  {
    std::lock_guard<CheckedSection> lock(m_mappingLock);
    if (m_mappingWriter) {
      m_mappingWriter->clear();  // a cleared writer saves nothing
      delete std::exchange(m_mappingWriter, nullptr);
    }
  }
  const int shown = m_keyboardSetShown;
  if (!shown) return 0;
  ToggleKeyboardSet(shown);
  const HWND render = m_renderWnd;
  if (m_playing && IsLiveWindow(render)) ::SetFocus(render);
  return 1;
}

void CPreviewBaseDlg::ToggleKeyboardSet(int open) {
  const std::shared_ptr<const DEVICEINFO> device = Device();
  if (open == 0 && device && (device->isMacroRecord || device->inSyncGroup)) {
    ShowKeyboardSetRefusal(weak_from_this());
    return;
  }
  m_keyboardSetShown = open;
  const HWND hwnd = GetSafeWindow();  // none once closed: the moves do nothing
  RECT r{};
  if (open) {
    m_keyboardSetShown = 0;
    if (IsLiveWindow(m_keyboardSetDlg.m_hWnd)) {
      m_keyboardSetDlg.ClearKeys();
      m_keyboardSetDlg.ShowWindow(SW_HIDE);
    }
    if (hwnd) {
      ::GetWindowRect(hwnd, &r);
      ::MoveWindow(hwnd, r.left, r.top, r.right - r.left + m_toolbarWidth - kPreviewEditorPanel, r.bottom - r.top,
                   TRUE);
      ::PostMessageW(hwnd, WM_SIZE, 0, 0);
      ::InvalidateRect(hwnd, nullptr, TRUE);
    }
    return;
  }
  if (!m_playing || !IsLiveWindow(m_renderWnd)) {
    XLOG(LV_ERR, L"set wasd must be open preview window first!");
    return;
  }
  if (IsMaximised()) RestoreWindow();
  if (hwnd) {
    ::GetWindowRect(hwnd, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (h < kEditorMinHeight && h > 0)
      ::MoveWindow(hwnd, r.left, r.top, static_cast<int>(static_cast<double>(w) / h * kEditorMinHeight),
                   kEditorMinHeight, TRUE);
  }
  m_keyboardSetShown = 1;
  if (hwnd) {
    ::PostMessageW(hwnd, WM_SIZE, 0, 0);
    ::GetWindowRect(hwnd, &r);
    ::MoveWindow(hwnd, r.left, r.top, r.right - r.left + kPreviewEditorPanel - m_toolbarWidth, r.bottom - r.top, TRUE);
    ::InvalidateRect(hwnd, nullptr, TRUE);
  }
  m_keyboardSetDlg.SetOwnerWindow(hwnd);
  if (!m_keyboardSetDlg.m_hWnd) {
    m_keyboardSetDlg.Create(CKeyBoardSetDlg::IDD, nullptr);
    if (IsLiveWindow(m_keyboardSetDlg.m_hWnd))
      ::SetWindowLongPtrW(m_keyboardSetDlg.m_hWnd, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(HWND(m_renderWnd)));
  }
  ::GetWindowRect(hwnd ? hwnd : m_hWnd, &r);
  const int width = r.right - kPreviewEditorPanel - r.left;
  const int height = r.bottom - (r.top + m_titleHeight);
  if (IsLiveWindow(m_keyboardSetDlg.m_hWnd)) {
    m_keyboardSetDlg.MoveWindow(r.left, r.top + m_titleHeight, width, height, TRUE);
    m_keyboardSetDlg.ShowWindow(SW_SHOW);
  }
  {
    std::lock_guard<CheckedMutex> guard(m_keyboardLock);
    m_keyboardEnv.width = static_cast<double>(width);
    m_keyboardEnv.height = static_cast<double>(height);
    // Set at every opening: a later portrait opening turns it back.
    m_keyboardEnv.rotation = width > height ? 90 : 0;
  }
  // The reload calls the core library: on the pool, not the UI thread.
  RunLater(100, [](const std::shared_ptr<CPreviewBaseDlg>& self) {
    PostAsyncTask([self] { self->ReloadKeyboardMappings(false); });
  });
  {
    MainDlgRef main;
    if (!main.PublishedWindow()) return;
  }
  neb::CJsonObject data;
  data.Add("type", "click-toolbar-keyboard");
  if (device) data.Add("deviceId", std::to_string(device->deviceId));
  neb::CJsonObject message;
  message.Add("type", "response-report-event");
  message.Add("data", data);
  PostToWeb(true, false, message.ToString());
}

void CPreviewBaseDlg::ShowKeyboardSetRefusal(std::weak_ptr<CPreviewBaseDlg> weak) {
  std::wstring text;
  HWND owner = nullptr;
  if (std::shared_ptr<CPreviewBaseDlg> self = weak.lock()) {
    const std::shared_ptr<const DEVICEINFO> device = self->Device();
    if (device && device->isMacroRecord)
      text = kMacroRefusal;
    else if (device && device->inSyncGroup)
      text = kSyncRefusal;
    owner = self->GetSafeWindow();
  }
  ShowNoticeAsync(std::move(text), owner);
}

// ---- plan requests of the chooser page ----

void CPreviewBaseDlg::OnKeyboardPlan(int type, std::string planUcid, std::string planName, int, int) {
  if (!m_keyboardSetShown) return;
  if (type == kPlanCreate) {
    SelectKeyboardPlan(std::move(planUcid), std::move(planName));
    return;
  }
  PackageConfigs* configs = PackageConfigs::getInstance();
  std::lock_guard<CheckedMutex> guard(m_keyboardLock);
  auto byUcid = [this, &planUcid] {
    return std::find_if(m_planIds.begin(), m_planIds.end(),
                        [&planUcid](const KeyboardPlanEntry& e) { return e.planUcid == planUcid; });
  };
  switch (type) {
    case kPlanList:
      if (Device() && configs->isReady()) SendKeyboardPlansLocked();
      break;
    case kPlanRename: {
      auto it = byUcid();
      if (it == m_planIds.end()) break;
      const std::wstring newId = NewCustomPlanId(m_keyboardEnv.packageName, planName);
      if (!IsPlainPlanName(newId)) {
        XLOG(LV_ERR, L"refused plan name:{0}").Arg(planName);
        break;
      }
      const std::wstring oldId = it->planId;
      it->planId = newId;
      it->planName = planName;
      configs->renameCustomConfig(m_keyboardEnv, oldId, newId);
      ReloadKeyboardMappings(true);
      break;
    }
    case kPlanDelete: {
      auto it = byUcid();
      if (it == m_planIds.end()) break;
      const bool selected = it->isSelect;
      configs->deleteCustomConfig(m_keyboardEnv.packageName, it->planId);
      if (selected) ReloadKeyboardMappings(true);
      m_planIds.erase(it);
      break;
    }
    case kPlanSelect:
      for (KeyboardPlanEntry& entry : m_planIds) {
        entry.isSelect = entry.planUcid == planUcid;
        if (!entry.isSelect) continue;
        configs->selectKeyboardPlan(m_keyboardEnv, entry.planId);
        ReloadKeyboardMappings(true);
      }
      break;
    default:
      break;
  }
}

void CPreviewBaseDlg::ExecuteInPlanChooser(std::string script, bool wrap, bool utf8) {
  const HWND window = m_selectPlanDlg.GetSafeHwnd();
  if (!window || !::IsWindow(window)) return;
  m_selectPlanDlg.ExecuteJs(std::move(script), wrap, utf8);
}

void CPreviewBaseDlg::SelectKeyboardPlan(std::string planUcid, std::string planName) {
  std::lock_guard<CheckedMutex> guard(m_keyboardLock);
  bool ucidTaken = false, nameTaken = false;
  for (const KeyboardPlanEntry& entry : m_planIds) {
    ucidTaken = ucidTaken || entry.planUcid == planUcid;
    nameTaken = nameTaken || entry.planName == planName;
  }
  if (ucidTaken) planUcid = CreateGuidString();
  if (nameTaken) planName += "_1";
  const std::wstring id = NewCustomPlanId(m_keyboardEnv.packageName, planName);
  if (!IsPlainPlanName(id)) {
    XLOG(LV_ERR, L"refused plan name:{0}").Arg(planName);
    return;
  }
  KeyboardPlanEntry entry;
  entry.planUcid = planUcid;
  entry.planName = planName;
  entry.canModify = entry.canDelete = entry.isSelect = true;
  entry.planId = id;
  m_planIds.push_back(entry);
  PackageConfigs::getInstance()->selectKeyboardPlan(m_keyboardEnv, id);
  ReloadKeyboardMappings(true);
  for (KeyboardPlanEntry& other : m_planIds)
    if (other.planUcid != planUcid) other.isSelect = false;
  SendKeyboardPlansLocked();
}

void CPreviewBaseDlg::SendKeyboardPlansLocked() {
  m_keyboardLock.AssertHeld();
  const std::shared_ptr<const DEVICEINFO> device = Device();
  neb::CJsonObject message;
  message.Add("type", "show-keyboard-select-plan");
  message.Add("deviceId", std::to_string(device ? device->deviceId : 0));
  neb::CJsonObject list("[]");
  for (const KeyboardPlanEntry& entry : m_planIds) {
    neb::CJsonObject item;
    item.Add("plan-ucid", entry.planUcid);
    item.Add("plan-name", entry.planName);
    item.Add("can-modify", entry.canModify);
    item.Add("can-delete", entry.canDelete);
    item.Add("is-select", entry.isSelect);
    list.Add(item);
  }
  message.Add("data", list);
  m_selectPlanDlg.ExecuteJs(message.ToString(), true, true);
}
