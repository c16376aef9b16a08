#include "PreviewRegistry.h"

#include <atomic>
#include <set>
#include <string>
#include <utility>

#include "PreviewTavroDlg.h"
#include "common/ProcessLifetime.h"
#include "common/commonfun/NamedObjects.h"
#include "common/xlog/XLog.h"

bool PreviewRegistry::VisitPrewWnd(const int* deviceId, std::shared_ptr<CPreviewTavroDlg>& out) {
  out.reset();
  {
    std::lock_guard<CheckedSection> lock(m_previewLock);
    auto it = m_previews.find(*deviceId);
    if (it != m_previews.end()) out = it->second;
  }
  return out != nullptr;
}

std::shared_ptr<CPreviewTavroDlg> PreviewRegistry::FindPrewWndByRender(HWND render, int* deviceId) {
  std::lock_guard<CheckedSection> lock(m_previewLock);
  for (auto& [id, preview] : m_previews) {
    if (UsablePreview(preview) && preview->DrawsInto(render)) {
      *deviceId = id;
      return preview;
    }
  }
  return nullptr;
}

std::shared_ptr<CPreviewTavroDlg> PreviewRegistry::FindUsable(int deviceId) {
  std::lock_guard<CheckedSection> lock(m_previewLock);
  auto it = m_previews.find(deviceId);
  return it != m_previews.end() && UsablePreview(it->second) ? it->second : nullptr;
}

PreviewList PreviewRegistry::Snapshot() {
  PreviewList out;
  std::lock_guard<CheckedSection> guard(m_previewLock);
  for (auto& [id, preview] : m_previews) out.push_back(preview);
  return out;
}

PreviewList PreviewRegistry::ClosingPrewWnds(int deviceId) {
  PreviewList closed;
  std::lock_guard<CheckedSection> lock(m_previewLock);
  if (auto it = m_previews.find(deviceId); it != m_previews.end() && it->second->IsClosed())
    closed.push_back(it->second);
  // The phone may have a newer window by now: the one that closed is
  // among the displaced, under its own record's id.
  for (const auto& preview : m_displacedPreviews) {
    auto record = preview->Device();
    if (preview->IsClosed() && record && record->deviceId == deviceId) closed.push_back(preview);
  }
  return closed;
}

bool PreviewRegistry::ClosingLocked(int deviceId) {
  m_previewLock.AssertHeld();
  if (g_bAppRunning) return false;
  XLOG(LV_INFO, L"open prew wnd refused, app closing, id:{0}").Arg(deviceId);
  return true;
}

namespace {
// A task of another main window's registry, left on the pool, finds no
// ticket of this one's.
std::atomic<uint64_t> g_lastHandOff{0};
}  // namespace

bool PreviewRegistry::HandOffKeptLocked(uint64_t ticket) {
  m_previewLock.AssertHeld();
  if (ticket == 0) return true;
  std::lock_guard<CheckedSection> lock(m_pendingOpenLock);
  return m_handOffs.count(ticket) != 0;
}

PreviewRegistry::KeyResult PreviewRegistry::KeyPrewWnd(int deviceId, std::shared_ptr<CPreviewTavroDlg> window,
                                                       uint64_t handOff) {
  if (!window) return {};
  std::lock_guard<CheckedSection> lock(m_previewLock);
  if (ClosingLocked(deviceId)) return {};
  // A page close that dropped the re-open would never see its window.
  if (!HandOffKeptLocked(handOff)) return {Keying::kDropped, nullptr};
  return KeyLocked(deviceId, std::move(window));
}

PreviewRegistry::KeyResult PreviewRegistry::KeyLocked(int deviceId, std::shared_ptr<CPreviewTavroDlg> window) {
  m_previewLock.AssertHeld();
  std::shared_ptr<CPreviewTavroDlg>& entry = m_previews[deviceId];
  std::shared_ptr<CPreviewTavroDlg> displaced = std::exchange(entry, std::move(window));
  if (!displaced || displaced == entry) return {Keying::kKeyed, nullptr};
  m_displacedPreviews.push_back(displaced);
  return {Keying::kKeyed, std::move(displaced)};
}

PreviewRegistry::KeyResult PreviewRegistry::RekeyPrewWnd(int oldId, const DEVICEINFO& info) {
  std::lock_guard<CheckedSection> lock(m_previewLock);
  auto it = m_previews.find(oldId);
  if (it == m_previews.end()) return {Keying::kNotTaken, nullptr};
  // One look at the close for the whole move: the flag may clear while the
  // record is taken, and a window already out of its old entry must then
  // still get its new one, where the close sequence finds it.
  if (ClosingLocked(info.deviceId)) return {};
  std::shared_ptr<CPreviewTavroDlg> window = it->second;
  if (!window->AdoptDeviceInfo(info)) return {Keying::kNotTaken, nullptr};
  m_previews.erase(it);
  return KeyLocked(info.deviceId, std::move(window));
}

bool PreviewRegistry::ForgetPrewWnd(int deviceId, const std::shared_ptr<CPreviewTavroDlg>& window,
                                    const std::function<bool()>& mayErase) {
  std::lock_guard<CheckedSection> lock(m_previewLock);
  std::erase(m_displacedPreviews, window);
  auto it = m_previews.find(deviceId);
  if (it == m_previews.end()) return true;
  if (it->second != window) return false;
  if (mayErase()) m_previews.erase(it);
  return true;
}

void PreviewRegistry::MoveToOpenOrderEnd(int deviceId, int replacedId) {
  std::lock_guard<CheckedSection> lock(m_openOrderLock);
  std::erase(m_openOrder, replacedId);
  m_openOrder.push_back(deviceId);
}

void PreviewRegistry::RemoveFromOpenOrder(int deviceId) {
  std::lock_guard<CheckedSection> lock(m_openOrderLock);
  std::erase(m_openOrder, deviceId);
}

std::vector<int> PreviewRegistry::OpenOrder() {
  std::lock_guard<CheckedSection> lock(m_openOrderLock);
  return m_openOrder;
}

bool PreviewRegistry::KeepPendingOpen(const DEVICEINFO& info, uint64_t handOff) {
  std::lock_guard<CheckedSection> lock(m_pendingOpenLock);
  if (handOff != 0 && !m_handOffs.count(handOff)) return false;
  m_pendingOpens.insert_or_assign(info.deviceId, info);
  return true;
}

uint64_t PreviewRegistry::HandOverPendingOpen(int deviceId, DEVICEINFO* info) {
  std::lock_guard<CheckedSection> lock(m_pendingOpenLock);
  auto it = m_pendingOpens.find(deviceId);
  if (it == m_pendingOpens.end()) return 0;
  *info = std::move(it->second);
  m_pendingOpens.erase(it);
  const uint64_t ticket = ++g_lastHandOff;
  m_handOffs.emplace(ticket, info->deviceId);
  return ticket;
}

bool PreviewRegistry::HandOffKept(uint64_t ticket) {
  std::lock_guard<CheckedSection> lock(m_pendingOpenLock);
  return m_handOffs.count(ticket) != 0;
}

bool PreviewRegistry::EndHandOff(uint64_t ticket) {
  std::lock_guard<CheckedSection> lock(m_pendingOpenLock);
  return m_handOffs.erase(ticket) != 0;
}

void PreviewRegistry::DropPendingOpen(int deviceId) {
  bool dropped = false;
  {
    std::lock_guard<CheckedSection> map(m_previewLock);
    std::lock_guard<CheckedSection> lock(m_pendingOpenLock);
    dropped = m_pendingOpens.erase(deviceId) != 0;
    dropped |= std::erase_if(m_handOffs, [deviceId](const auto& handOff) { return handOff.second == deviceId; }) != 0;
  }
  if (dropped) XLOG(LV_INFO, L"pending open dropped, id:{0}").Arg(deviceId);
}

void PreviewRegistry::DropPendingOpens() {
  std::set<int> dropped;
  {
    std::lock_guard<CheckedSection> map(m_previewLock);
    std::lock_guard<CheckedSection> lock(m_pendingOpenLock);
    for (const auto& [id, info] : m_pendingOpens) dropped.insert(id);
    for (const auto& [ticket, id] : m_handOffs) dropped.insert(id);
    m_pendingOpens.clear();
    m_handOffs.clear();
  }
  for (int id : dropped) XLOG(LV_INFO, L"pending open dropped, id:{0}").Arg(id);
}

void PreviewRegistry::UpdateOpenDeviceList(int addId, int removeId) {
  if (!g_bAppRunning) return;
  OpenDeviceIds add, remove;
  // This instance's open phones are always listed, and an id stays while one
  // of its windows is in the map. The rewrites take turns, each with the map
  // as it was at its turn: an older view of it written after a newer one
  // would list again a phone that has left.
  std::lock_guard<CheckedMutex> turn(m_openListLock);
  {
    std::lock_guard<CheckedSection> lock(m_previewLock);
    for (const auto& [id, preview] : m_previews) add.insert(std::to_string(id));
    if (removeId != 0 && !m_previews.count(removeId)) remove.insert(std::to_string(removeId));
  }
  if (addId != 0) add.insert(std::to_string(addId));
  remove.erase(std::to_string(addId));
  // A sibling may hold the named mutex for its whole bound: the map is free
  // for look-ups meanwhile. One rewrite under it; ids compared whole.
  m_previewLock.AssertNotHeld();
  UpdateOpenDeviceIds(add, remove);
}

void PreviewRegistry::ListOpenDevice(int deviceId) {
  if (!g_bAppRunning) return;
  std::lock_guard<CheckedMutex> turn(m_openListLock);
  {
    std::lock_guard<CheckedSection> lock(m_previewLock);
    if (!m_previews.count(deviceId)) return;
  }
  m_previewLock.AssertNotHeld();
  // The whole id is looked for ("12" is not in "123,").
  UpdateOpenDeviceIds({std::to_string(deviceId)}, {});
}
