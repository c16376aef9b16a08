// The settings store: one per process over the SQLite file config.db. Other
// components read its cached settings through its accessors; the scalar
// copies are atomics, the string copies are copied under its lock. Every
// statement runs under m_lock, then the named mutex "sql_lock_name_tv", which
// serialises statements of all processes.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/task/HeldLock.h"

struct sqlite3;
struct sqlite3_stmt;

class Sql {
 public:
  // The process's store, created on first use and never destroyed.
  static Sql* Instance();
  // The render side's store: a second object over the same file, opened
  // read-only (it never creates the file or its table), so a page's reads
  // never share the browser side's connection. Never destroyed.
  static Sql* RenderInstance();

  // Empty name: this instance's own database in its log folder; otherwise
  // the database of the instance with that suffix. True when open afterwards.
  bool Open(const std::string& name);
  // Why the last Open failed: the database file and the cause, for the user
  // to act on; empty when the last Open succeeded or none ran.
  std::string OpenError();
  void Close();
  bool IsOpen();
  // 0 on success, -1 on failure. Both take UTF-8 texts.
  int Set(const char* key, const char* value);
  // 0 with the value in out when the key has a row; -1 with out empty.
  int Get(const char* key, std::string* out);
  // Keys whose values never appear in a log line.
  static bool IsQuietKey(const char* key);

  // Copies of the string settings, taken under m_lock.
  std::string GetServerUrlPrefix();
  std::string GetSysLocale();
  std::wstring GetSaveShootDir();
  // For the start-up load, which fills the copies without writing the store.
  void SetServerUrlPrefix(const std::string& value);
  void SetSysLocale(const std::string& value);
  void SetSaveShootDir(const std::wstring& value);

  // The cached settings, read by any thread; each is named after its field
  // below, which says its key.
  bool ClosePanelMin() const { return m_closePanelMin; }
  bool CloudphoneMuted() const { return m_cloudphoneMuted; }
  int32_t CloudphoneSize() const { return m_cloudphoneSize; }
  int32_t BatchPreviewRefreshDelay() const { return m_batchPreviewRefreshDelay; }
  int32_t PreviewAutoRefresh() const { return m_previewAutoRefresh; }
  int32_t CloudphonePix() const { return m_cloudphonePix; }
  int32_t SyncTime() const { return m_syncTime; }
  bool PositionCentre() const { return m_positionCentre; }
  bool PositionRemember() const { return m_positionRemember; }
  float DirectCompassX() const { return m_directCompassX; }
  float DirectCompassY() const { return m_directCompassY; }
  float DirectCompassZoom() const { return m_directCompassZoom; }
  float MainWindowScale() const { return m_mainWindowScale; }
  bool CanOpenCamera() const { return m_canOpenCamera; }
  bool CanOpenMicrophone() const { return m_canOpenMicrophone; }
  bool UseShortkey() const { return m_useShortkey; }
  bool SyncCtlCloseOtherDevices() const { return m_syncCtlCloseOtherDevices; }
  bool UseHttpServerGetPrevPic() const { return m_useHttpServerGetPrevPic; }
  bool StandbyMode() const { return m_standbyMode; }
  bool ReduceBitrateMode() const { return m_reduceBitrateMode; }
  bool EnableGlobalTcpProxy() const { return m_enableGlobalTcpProxy; }
  bool TestSynRecv() const { return m_testSynRecv; }
  // The preview's default size writes its clamped value back.
  void SetCloudphoneSize(int32_t size) { m_cloudphoneSize = size; }
  // Set by the web bridge's "test-syn-recv"; never stored.
  void SetTestSynRecv(bool on) { m_testSynRecv = on; }

 private:
  // Written by ApplyCached and by the start-up load, which fills them without
  // writing the store.
  std::atomic<bool> m_closePanelMin{false};            // "close-panel" == "min"
  std::atomic<bool> m_cloudphoneMuted{false};          // "cloudphone-muted"
  std::atomic<int32_t> m_cloudphoneSize{480};          // "cloudphone-size", 150..999
  std::atomic<int32_t> m_batchPreviewRefreshDelay{2};  // "batch-preview-refreshDelay", start-up only
  std::atomic<int32_t> m_previewAutoRefresh{30};       // "preview-auto-refresh", start-up only
  std::atomic<int32_t> m_cloudphonePix{2};             // "cloudphone-pix", 0..5
  std::atomic<int32_t> m_syncTime{0};                  // "sync-time"
  std::atomic<bool> m_positionCentre{false};           // "cloundphone-position-centre"
  std::atomic<bool> m_positionRemember{false};         // "cloundphone-position-centre"
  std::atomic<float> m_directCompassX{0.2f};           // "DirectCompassX", start-up only
  std::atomic<float> m_directCompassY{0.8f};           // "DirectCompassY", start-up only
  std::atomic<float> m_directCompassZoom{1.0f};        // "DirectCompassZoom", start-up only
  std::atomic<float> m_mainWindowScale{1.0f};          // "main-window-scale", 0.5..2.25
  std::atomic<bool> m_canOpenCamera{false};            // "can-open-camera" == "true"
  std::atomic<bool> m_canOpenMicrophone{false};        // "can-open-microphone" == "true"
  std::atomic<bool> m_useShortkey{true};               // "use-shortkey"
  std::atomic<bool> m_syncCtlCloseOtherDevices{true};  // "sync-ctl-close-other-devices"
  std::atomic<bool> m_useHttpServerGetPrevPic{false};  // "use-httpserver-get-prev-pic" == "true"
  std::atomic<bool> m_standbyMode{true};               // "standby-mode"
  std::atomic<bool> m_reduceBitrateMode{false};        // "reduce-bitrate-mode"
  std::atomic<bool> m_enableGlobalTcpProxy{false};     // "enable_global_tcp_proxy"
  std::atomic<bool> m_testSynRecv{false};              // set by the web bridge, never stored

  // Lock order: m_lock, then the named mutex; of the client's other locks
  // only the logger's is taken inside them. Re-entered: a failing open
  // records its cause through SetOpenError, and the protection of plain
  // secrets reads and rewrites them within one hold of both.
  CheckedSection m_lock;
  sqlite3* m_db = nullptr;  // under m_lock
  std::string m_openError;  // under m_lock
  std::string m_serverUrlPrefix;  // "server-url-prefix"; under m_lock
  std::wstring m_saveShootDir;    // "save-shoot-dir"; under m_lock
  std::string m_sysLocale;        // "sys_locale" / "frontend-sys-locale-cloud-phone"; under m_lock

  explicit Sql(bool readOnly);
  Sql(const Sql&) = delete;
  Sql& operator=(const Sql&) = delete;

  struct Outcome;
  bool OpenLocked(const std::wstring& path, Outcome& outcome);
  void SetOpenError(const std::wstring& path, const std::string& cause);
  Outcome Write(const std::string& key, const std::string& value);
  Outcome Read(const char* key, std::string* out);
  // Secrets stored plain before protection began are stored protected.
  void ProtectPlainSecrets();
  sqlite3_stmt* Prepared(sqlite3_stmt*& slot, const char* sql, Outcome& outcome);
  void FinalizeStatements();
  void ApplyCached(const char* key, const char* value);

  const bool m_readOnly;
  // Kept prepared while the store is open; used under both locks.
  sqlite3_stmt* m_setStmt = nullptr;
  sqlite3_stmt* m_getStmt = nullptr;

  friend struct SqlTestPeer;
  friend struct StartupSettingsLoad;
};

// "cloudphone-pix" as the picture level the store caches: an all-digit value
// of 0 to 5, else 2.
int32_t CloudphonePixLevel(const std::string& value);

// Registers the three stored shortcuts again (a pool task body).
void RestoreShortcutHotKeys();
// Queues RestoreShortcutHotKeys on the task pool and returns at once.
void AsyncRestoreShortcutHotKeys();

// A setting's value as a log line shows it: long values are cut after
// kLoggedValueBytes bytes (on a character boundary) with a note of the full
// length, so that a huge value cannot make a huge line.
inline constexpr size_t kLoggedValueBytes = 256;
std::string LoggedValue(std::string_view value);
