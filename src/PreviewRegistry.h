// The main window's open previews: the map by device id with the windows a
// newer window of their phone displaced, the order their modal loops
// started, the re-opens waiting for an old window to close, and this
// instance's part of the shared list of open phones.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "common/cef/DeviceInfo.h"
#include "common/task/HeldLock.h"

class CPreviewTavroDlg;

using PreviewMap = std::map<int, std::shared_ptr<CPreviewTavroDlg>>;
using PreviewList = std::vector<std::shared_ptr<CPreviewTavroDlg>>;

// Each part under its own lock; the main window's lock order (MainDlg.h)
// names them.
class PreviewRegistry {
 public:
  PreviewRegistry() = default;
  PreviewRegistry(const PreviewRegistry&) = delete;
  PreviewRegistry& operator=(const PreviewRegistry&) = delete;

  // ---- the map ----
  bool VisitPrewWnd(const int* deviceId, std::shared_ptr<CPreviewTavroDlg>& out);
  // The open preview whose render child is that window, with its device id.
  std::shared_ptr<CPreviewTavroDlg> FindPrewWndByRender(HWND render, int* deviceId);
  // The phone's window when it is usable (UsablePreview), else null; also
  // inside WithPreviews (the lock is re-entrant).
  std::shared_ptr<CPreviewTavroDlg> FindUsable(int deviceId);
  // The windows in the map, a copy taken under the lock.
  PreviewList Snapshot();
  // Runs use with the map under its lock; use takes no lock of the main
  // window's and sends nothing to a preview. It only reads: keying and
  // forgetting are the steps below.
  template <class Use>
  decltype(auto) WithPreviews(Use&& use) {
    std::lock_guard<CheckedSection> lock(m_previewLock);
    return use(std::as_const(m_previews));
  }
  // Windows of that phone that are closing: its entry, and displaced ones
  // whose record names the phone.
  PreviewList ClosingPrewWnds(int deviceId);
  // kDropped: a re-open's ticket was dropped (below); nothing keyed.
  enum class Keying { kKeyed, kRefused, kNotTaken, kDropped };
  struct KeyResult {
    Keying outcome = Keying::kRefused;
    // The window that held the entry (closing, or without a handle yet); it
    // joins the displaced ones.
    std::shared_ptr<CPreviewTavroDlg> displaced;
  };
  // Keys window under deviceId. Refused for a null window, and once the close
  // sequence began: it reads the map for the last time once g_bAppRunning is
  // clear, so a window keyed later would never be closed. The window of a
  // re-open handed to the pool (handOff, its ticket) is keyed only while the
  // ticket is kept. Also inside WithPreviews.
  KeyResult KeyPrewWnd(int deviceId, std::shared_ptr<CPreviewTavroDlg> window, uint64_t handOff = 0);
  // The window keyed under oldId takes the record (AdoptDeviceInfo) and is
  // keyed under its deviceId instead, both under the map's lock: a close of
  // it tells the id it is keyed under. Refused as KeyPrewWnd is, by one look
  // before anything moves; not taken when no window is under oldId or it is
  // closing by now. Also inside WithPreviews.
  KeyResult RekeyPrewWnd(int oldId, const DEVICEINFO& info);
  // Takes window out of the displaced ones and, when mayErase says so, out
  // of the map when it holds the phone's entry there; false when another
  // window holds the entry.
  bool ForgetPrewWnd(int deviceId, const std::shared_ptr<CPreviewTavroDlg>& window,
                     const std::function<bool()>& mayErase);
  void AssertLocked() const { m_previewLock.AssertHeld(); }
  void AssertNotLocked() const { m_previewLock.AssertNotHeld(); }

  // ---- the opening order ----
  // Every replacedId leaves the opening order, then deviceId goes last.
  void MoveToOpenOrderEnd(int deviceId, int replacedId);
  void RemoveFromOpenOrder(int deviceId);
  // The device ids in the order their modal loops started, the most recent
  // last (a copy).
  std::vector<int> OpenOrder();

  // ---- re-opens waiting for an old window to close ----
  // A later request for the same phone replaces an earlier one. One a
  // re-open makes (handOff, its ticket) is kept only while the ticket is;
  // false when not kept.
  bool KeepPendingOpen(const DEVICEINFO& info, uint64_t handOff = 0);
  // Takes out the pending request of that phone for a re-open on the pool
  // and keeps a ticket of that hand-off (0: nothing pending) until the
  // re-open ends it: a page close that comes meanwhile drops the ticket as
  // it drops a pending request. Tickets are unique in the process.
  uint64_t HandOverPendingOpen(int deviceId, DEVICEINFO* info);
  // Whether no page close dropped the hand-off so far. Inside WithPreviews
  // the answer holds until the map's lock is let go: a drop takes it first.
  bool HandOffKept(uint64_t ticket);
  // Ends the hand-off; false when a page close dropped it meanwhile. Also
  // the end of one whose re-open never ran.
  bool EndHandOff(uint64_t ticket);
  // A close of the page's drops the pending requests of the phones it
  // closes, and their re-opens handed over: that phone's, or every one; a
  // line each. Under the map's lock as well, so that a re-open's keying
  // that looked at its ticket ends before.
  void DropPendingOpen(int deviceId);
  void DropPendingOpens();

  // ---- the shared list of open phones ----
  // Rewrites it (0: nothing to add or remove).
  void UpdateOpenDeviceList(int addId, int removeId);
  // Lists a phone its opened window registers, at that window's turn and
  // only while the map holds the phone: a window that ended before its
  // turn is not listed again.
  void ListOpenDevice(int deviceId);

 private:
  friend struct MainDlgTestPeer;

  // The close sequence began (g_bAppRunning clear): nothing is keyed any
  // more; says so for deviceId. Under m_previewLock, so that no window slips
  // in after the close sequence's last read of the map.
  bool ClosingLocked(int deviceId);
  // Whether the hand-off's ticket is kept (0: no hand-off); under
  // m_previewLock, m_pendingOpenLock taken inside it.
  bool HandOffKeptLocked(uint64_t ticket);
  // Keys window under deviceId, the close already looked at; under
  // m_previewLock.
  KeyResult KeyLocked(int deviceId, std::shared_ptr<CPreviewTavroDlg> window);

  // One rewrite of the shared open-device list at a time.
  CheckedMutex m_openListLock;
  mutable CheckedSection m_previewLock;
  PreviewMap m_previews;  // under m_previewLock
  // Windows whose entry a newer window of their phone took while they closed
  // or had no handle yet, kept until their dialogs end, so that their close
  // is still answered. Under m_previewLock.
  PreviewList m_displacedPreviews;
  CheckedSection m_openOrderLock;
  std::vector<int> m_openOrder;  // under m_openOrderLock
  // A leaf, also taken inside m_previewLock.
  CheckedSection m_pendingOpenLock;
  std::map<int, DEVICEINFO> m_pendingOpens;  // under m_pendingOpenLock, by device id
  std::map<uint64_t, int> m_handOffs;        // under m_pendingOpenLock, ticket -> device id
};
