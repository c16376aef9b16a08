#include "common/sql/Sql.h"

#include <dpapi.h>
#include <qv_core.h>
#include <sqlite3.h>
#include <win32/fspath.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include "common/aes/Base64Codec.h"
#include "common/commonfun/FileUtil.h"
#include "common/commonfun/NamedObjects.h"
#include "common/commonfun/StrConvert.h"
#include "common/path_mgr/PathMgr.h"
#include "common/preview/DecoderSupport.h"
#include "common/sql/SettingsHost.h"
#include "common/task/TaskThreadPool.h"
#include "common/task/ThreadStarter.h"
#include "common/xlog/XLog.h"

namespace {

std::atomic<ISettingsHost*> g_settingsHost{nullptr};

constexpr char kCreateTable[] = "create table IF NOT EXISTS Config(Key char primary key, Value char);";
// An unchanged value leaves the file alone: no write, no sync to disk.
constexpr char kInsert[] =
    "INSERT INTO Config(Key, Value) values (?1, ?2) "
    "ON CONFLICT(Key) DO UPDATE SET Value = excluded.Value WHERE Value IS NOT excluded.Value";
constexpr char kSelect[] = "SELECT Value from Config WHERE Key = ?1";
// Statements are serialised by the named mutex; the time-out only covers a
// process that reaches the file without it (or recovers a dead writer's
// journal) so that a second process waits instead of failing.
constexpr int kBusyTimeoutMs = 10000;
// Stored values of protected keys start with this; older plain values do not.
constexpr char kProtectedPrefix[] = "dpapi:";

const std::wstring& SqlMutexName() {
  static const std::wstring* name = new std::wstring(L"sql_lock_name_tv");
  return *name;
}

struct Shortcut {
  const char* key;
  const char* okKey;
  int hotKeyId;
};
constexpr Shortcut kShortcuts[] = {
    {"showWindow-shortcut-key", "showWindow-shortcut-key-ok", 10150},
    {"switch-prev-dev-shortcut-key", "switch-prev-dev-shortcut-key-ok", 10151},
    {"switch-next-dev-shortcut-key", "switch-next-dev-shortcut-key-ok", 10152},
};

bool Equals(const char* a, const char* b) { return strcmp(a, b) == 0; }

// Values kept in the database only through the user's data protection.
bool IsProtectedKey(const char* key) { return Equals(key, "login-userpwd") || Equals(key, "login-usertoken"); }

ISettingsHost* MainWindowHost() {
  ISettingsHost* host = g_settingsHost.load();
  return host && host->HasWindow() ? host : nullptr;
}

// The entropy binds a blob to its key, so blobs cannot be swapped between keys.
DATA_BLOB EntropyOf(const char* key) {
  return DATA_BLOB{static_cast<DWORD>(strlen(key)), reinterpret_cast<BYTE*>(const_cast<char*>(key))};
}

bool ProtectValue(const char* key, const char* value, std::string& stored) {
  DATA_BLOB in{static_cast<DWORD>(strlen(value)), reinterpret_cast<BYTE*>(const_cast<char*>(value))};
  DATA_BLOB entropy = EntropyOf(key);
  DATA_BLOB out{0, nullptr};
  if (!CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return false;
  std::unique_ptr<BYTE, HLOCAL (*)(HLOCAL)> owned(out.pbData, LocalFree);
  stored = kProtectedPrefix + Base64Codec::Instance().Encode(out.pbData, static_cast<int>(out.cbData));
  return true;
}

// Leaves a value stored before protection began as it is.
bool UnprotectValue(const char* key, std::string& value) {
  const size_t prefixLen = sizeof(kProtectedPrefix) - 1;
  if (value.compare(0, prefixLen, kProtectedPrefix) != 0) return true;
  std::string blob = Base64Codec::Decode(value.c_str() + prefixLen, static_cast<int>(value.size() - prefixLen));
  if (blob.empty()) return false;
  DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
  DATA_BLOB entropy = EntropyOf(key);
  DATA_BLOB out{0, nullptr};
  if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return false;
  std::unique_ptr<BYTE, HLOCAL (*)(HLOCAL)> owned(out.pbData, LocalFree);
  value.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
  return true;
}

// The store's lock, then the named mutex; released in the reverse order. A
// mutex that could not be made leaves the statement guarded by the process
// lock only; one another process held past the bound fails the statement.
class StatementLock {
 public:
  explicit StatementLock(CheckedSection& section) : m_section(section) {
    m_mutex = LockNamedMutex(SqlMutexName(), &m_timedOut);
  }
  ~StatementLock() {
    if (m_mutex) ReleaseMutex(m_mutex);
  }
  StatementLock(const StatementLock&) = delete;
  StatementLock& operator=(const StatementLock&) = delete;
  bool TimedOut() const { return m_timedOut; }

 private:
  std::lock_guard<CheckedSection> m_section;
  bool m_timedOut = false;
  HANDLE m_mutex = nullptr;
};

// A statement's outcome when the named mutex was not taken.
void LockTimedOut(int& rc, std::string& message) {
  rc = SQLITE_BUSY;
  message = NamedLockTimeoutText(SqlMutexName());
}

// A kept statement goes back to its idle state before the locks are left, so
// it holds no database lock between calls.
class ResetOnExit {
 public:
  explicit ResetOnExit(sqlite3_stmt* stmt) : m_stmt(stmt) {}
  ~ResetOnExit() {
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
  }
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;

 private:
  sqlite3_stmt* m_stmt;
};

// A failed step's cause as the user reads it: SQLite's message and, where
// the system refused, the system's reason.
std::string CauseOf(sqlite3* db, int rc) {
  std::string cause = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  if (const int sys = db ? sqlite3_system_errno(db) : 0) cause += std::string(" (") + strerror(sys) + ")";
  return cause;
}

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

// Open and Close log a throw alike.
const ThrowLog kOpenThrowLog{LV_INFO, L"open sql exception,e:{0}", L"open sql exception"};

}  // namespace

bool Sql::IsQuietKey(const char* key) {
  return key && (Equals(key, "login-userphone") || Equals(key, "login-usertoken") || Equals(key, "login-userpwd") ||
                 Equals(key, "macro-record-password"));
}

std::string LoggedValue(std::string_view value) {
  if (value.size() <= kLoggedValueBytes) return std::string(value);
  size_t cut = kLoggedValueBytes;
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  return std::string(value.substr(0, cut)) + "...(" + std::to_string(value.size()) + " bytes)";
}

void SetSettingsHost(ISettingsHost* host) { g_settingsHost.store(host); }
ISettingsHost* GetSettingsHost() { return g_settingsHost.load(); }

// What one statement came to: the SQLite result code and its message.
struct Sql::Outcome {
  enum Step { kNone, kOpen, kPragma, kCreate, kSchema } step = kNone;  // where Open stopped
  int rc = SQLITE_OK;
  std::string message;
  bool hasRow = false;
};

Sql::Sql(bool readOnly) : m_readOnly(readOnly) {}

Sql* Sql::Instance() {
  // Never destroyed: threads may still read settings while the process ends.
  static Sql* const s_instance = new Sql(false);
  return s_instance;
}

Sql* Sql::RenderInstance() {
  static Sql* const s_instance = new Sql(true);
  return s_instance;
}

bool Sql::IsOpen() {
  std::lock_guard<CheckedSection> section(m_lock);
  return m_db != nullptr;
}

std::string Sql::GetServerUrlPrefix() {
  std::lock_guard<CheckedSection> section(m_lock);
  return m_serverUrlPrefix;
}

std::string Sql::GetSysLocale() {
  std::lock_guard<CheckedSection> section(m_lock);
  return m_sysLocale;
}

std::wstring Sql::GetSaveShootDir() {
  std::lock_guard<CheckedSection> section(m_lock);
  return m_saveShootDir;
}

void Sql::SetServerUrlPrefix(const std::string& value) {
  std::lock_guard<CheckedSection> section(m_lock);
  m_serverUrlPrefix = value;
}

void Sql::SetSysLocale(const std::string& value) {
  std::lock_guard<CheckedSection> section(m_lock);
  m_sysLocale = value;
}

void Sql::SetSaveShootDir(const std::wstring& value) {
  std::lock_guard<CheckedSection> section(m_lock);
  m_saveShootDir = value;
}

bool Sql::Open(const std::string& name) {
  std::wstring path;
  try {
    if (IsOpen()) return true;
    PathMgr* paths = PathMgr::Instance();
    path = name.empty() ? paths->GetLogPath() + L"config.db"
                        : paths->GetRootPath() + L"log" + AnsiToWide(name) + L"\\" + L"config.db";
    XLOG(LV_INFO, L"sql db path:{0}").Arg(path);
    Outcome outcome;
    if (OpenLocked(path, outcome)) {
      ProtectPlainSecrets();
      return true;
    }
    switch (outcome.step) {
      case Outcome::kOpen:
        XLOG(LV_ERR, L"sqlite3_open failed, error code:{0}").Arg(static_cast<long long>(outcome.rc));
        break;
      case Outcome::kPragma:
        XLOG(LV_ERR, L"read_uncommitted failed, error code:{0}").Arg(static_cast<long long>(outcome.rc));
        break;
      case Outcome::kSchema:
        XLOG(LV_ERR, L"settings table of another shape:{0}").Arg(outcome.message);
        break;
      default:
        if (outcome.message.empty()) {
          XLOG(LV_ERR, L"create table failed");
        } else {
          XLOG(LV_ERR, L"create table failed::{0},err{1}").Arg(std::string(kCreateTable)).Arg(outcome.message);
        }
        break;
    }
  } catch (...) {
    SetOpenError(path, LogCaught(kOpenThrowLog));
  }
  return false;
}

std::string Sql::OpenError() {
  std::lock_guard<CheckedSection> section(m_lock);
  return m_openError;
}

// Also called from Open's exception handlers: nothing may leave it.
void Sql::SetOpenError(const std::wstring& path, const std::string& cause) {
  try {
    const std::string shown = PathMgr::Instance()->DisplayPath(path);
    std::lock_guard<CheckedSection> section(m_lock);
    m_openError = shown + ": " + cause;
  } catch (...) {
  }
}

// A connection that failed any step is closed again, so a later Open tries
// afresh instead of reporting a broken store as open. The file is left as
// it is: no step before the table's creation writes to it.
bool Sql::OpenLocked(const std::wstring& path, Outcome& outcome) {
  std::lock_guard<CheckedSection> section(m_lock);
  if (m_db) return true;
  const std::string native = winfs::ToFsPath(path).string();
  sqlite3* raw = nullptr;
  // An unmapped drive gives no path; SQLite would open a temporary database.
  const int flags = m_readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  outcome.rc = native.empty() ? SQLITE_CANTOPEN : sqlite3_open_v2(native.c_str(), &raw, flags, nullptr);
  std::unique_ptr<sqlite3, DbCloser> db(raw);
  auto fail = [&](Outcome::Step step) {
    outcome.step = step;
    SetOpenError(path, CauseOf(db.get(), outcome.rc));
    return false;
  };
  if (outcome.rc != SQLITE_OK || !db) {
    if (outcome.rc == SQLITE_OK) outcome.rc = SQLITE_NOMEM;
    return fail(Outcome::kOpen);
  }
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  {
    StatementLock both(m_lock);
    if (both.TimedOut()) {
      outcome.step = Outcome::kPragma;
      LockTimedOut(outcome.rc, outcome.message);
      SetOpenError(path, outcome.message);
      return false;
    }
    outcome.rc = sqlite3_exec(db.get(), "PRAGMA read_uncommitted = true;", nullptr, nullptr, nullptr);
    if (outcome.rc != SQLITE_OK) return fail(Outcome::kPragma);
    char* err = nullptr;
    // A reader finds the table its writer made; it cannot make one.
    outcome.rc = m_readOnly ? SQLITE_OK : sqlite3_exec(db.get(), kCreateTable, nullptr, nullptr, &err);
    if (outcome.rc != SQLITE_OK) {
      if (err) outcome.message = err;
      sqlite3_free(err);
      return fail(Outcome::kCreate);
    }
    // A table of another shape passes the creation but none of the store's
    // statements: prepare them now, so that such a store fails here as a
    // damaged one does instead of failing every later call.
    sqlite3_stmt* get = nullptr;
    sqlite3_stmt* set = nullptr;
    outcome.rc = sqlite3_prepare_v2(db.get(), kSelect, -1, &get, nullptr);
    if (outcome.rc == SQLITE_OK && !m_readOnly) outcome.rc = sqlite3_prepare_v2(db.get(), kInsert, -1, &set, nullptr);
    if (outcome.rc != SQLITE_OK) {
      outcome.message = sqlite3_errmsg(db.get());
      sqlite3_finalize(get);
      sqlite3_finalize(set);
      return fail(Outcome::kSchema);
    }
    FinalizeStatements();
    m_getStmt = get;
    m_setStmt = set;
  }
  m_db = db.release();
  m_openError.clear();
  return true;
}

void Sql::Close() {
  try {
    if (!IsOpen()) return;
    StatementLock both(m_lock);
    if (!m_db) return;
    FinalizeStatements();
    sqlite3_close_v2(m_db);
    m_db = nullptr;
  } catch (...) {
    LogCaught(kOpenThrowLog);
  }
}

// The kept statement, prepared on first use. Null with the failure in
// outcome when the store was closed meanwhile or preparing fails.
sqlite3_stmt* Sql::Prepared(sqlite3_stmt*& slot, const char* sql, Outcome& outcome) {
  m_lock.AssertHeld();
  if (!m_db) {
    outcome.rc = SQLITE_MISUSE;
    return nullptr;
  }
  if (!slot && sqlite3_prepare_v2(m_db, sql, -1, &slot, nullptr) != SQLITE_OK) {
    outcome.rc = sqlite3_errcode(m_db);
    outcome.message = sqlite3_errmsg(m_db);
    sqlite3_finalize(slot);
    slot = nullptr;
  }
  return slot;
}

void Sql::FinalizeStatements() {
  m_lock.AssertHeld();
  sqlite3_finalize(m_setStmt);
  sqlite3_finalize(m_getStmt);
  m_setStmt = nullptr;
  m_getStmt = nullptr;
}

void Sql::ProtectPlainSecrets() {
  if (m_readOnly) return;
  // Read and rewrite under one hold, so no newer value is overwritten.
  StatementLock both(m_lock);
  if (both.TimedOut()) return;  // the next open tries again
  for (const char* key : {"login-userpwd", "login-usertoken"}) {
    std::string value;
    const Outcome read = Read(key, &value);
    if (!read.hasRow || value.empty() || value.rfind(kProtectedPrefix, 0) == 0) continue;
    std::string stored;
    if (!ProtectValue(key, value.c_str(), stored) || Write(key, stored).rc != SQLITE_DONE) {
      XLOG(LV_ERR, L"protect stored value failed:{0}").Arg(key);
      continue;
    }
    XLOG(LV_INFO, L"stored value protected:{0}").Arg(key);
  }
}

Sql::Outcome Sql::Write(const std::string& key, const std::string& value) {
  Outcome outcome;
  StatementLock both(m_lock);
  if (both.TimedOut()) {
    LockTimedOut(outcome.rc, outcome.message);
    return outcome;
  }
  sqlite3_stmt* stmt = Prepared(m_setStmt, kInsert, outcome);
  if (!stmt) return outcome;
  ResetOnExit reset(stmt);
  sqlite3_bind_text(stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  sqlite3_bind_text(stmt, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
  outcome.rc = sqlite3_step(stmt);
  if (outcome.rc != SQLITE_DONE) outcome.message = sqlite3_errmsg(m_db);
  return outcome;
}

Sql::Outcome Sql::Read(const char* key, std::string* out) {
  Outcome outcome;
  StatementLock both(m_lock);
  if (both.TimedOut()) {
    LockTimedOut(outcome.rc, outcome.message);
    return outcome;
  }
  sqlite3_stmt* stmt = Prepared(m_getStmt, kSelect, outcome);
  if (!stmt) return outcome;
  ResetOnExit reset(stmt);
  sqlite3_bind_text(stmt, 1, key, -1, SQLITE_STATIC);
  outcome.rc = sqlite3_step(stmt);
  if (outcome.rc == SQLITE_ROW) {
    outcome.hasRow = true;
    // A stored NULL reads as empty.
    if (const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) {
      out->assign(text, static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
    }
  } else if (outcome.rc != SQLITE_DONE) {
    outcome.message = sqlite3_errmsg(m_db);
  }
  return outcome;
}

int Sql::Set(const char* key, const char* value) {
  try {
    if (!key || !value || !IsOpen()) {
      XLOG(LV_ERR, L"params error");
      return -1;
    }
    const bool quiet = IsQuietKey(key);
    if (quiet) {
      XLOG(LV_INFO, L"set:{0}").Arg(key);
    } else {
      XLOG(LV_INFO, L"set:{0}:{1}").Arg(key).Arg(LoggedValue(value));
    }

    const char* storedKey = key;
    for (const Shortcut& shortcut : kShortcuts) {
      if (Equals(key, shortcut.key)) {
        // Stored only through the "-ok" key, once the window registered it.
        if (ISettingsHost* host = MainWindowHost()) host->SetHotKey(shortcut.hotKeyId, true, value);
        return 0;
      }
      if (Equals(key, shortcut.okKey)) storedKey = shortcut.key;
    }

    std::string stored;
    if (IsProtectedKey(storedKey)) {
      if (!ProtectValue(storedKey, value, stored)) {
        XLOG(LV_ERR, L"protect value failed:{0}").Arg(key);
        return -1;
      }
    } else {
      stored = value;
    }

    const Outcome outcome = Write(storedKey, stored);
    if (outcome.rc != SQLITE_DONE) {
      if (outcome.message.empty()) {
        XLOG(LV_INFO, L"save key failed:{0}").Arg(key);
      } else {
        XLOG(LV_ERR, L"save key failed:{0},err:{1}").Arg(key).Arg(outcome.message);
      }
      return -1;
    }
    if (quiet) {
      XLOG(LV_INFO, L"set:{0}, ok").Arg(key);
    } else {
      XLOG(LV_INFO, L"set:{0}:{1}, ok").Arg(key).Arg(LoggedValue(value));
    }
    ApplyCached(key, value);
    return 0;
  } catch (...) {
    if (key)
      LogCaught({LV_INFO, L"Set exception,{0},e:{1}", L"Set exception,{0}"}, key);
    else
      LogCaught({LV_INFO, L"Set exception,e:{0}", L"Set exception"});
  }
  return -1;
}

int Sql::Get(const char* key, std::string* out) {
  try {
    if (out) out->clear();
    if (!key || !out || !IsOpen()) {
      XLOG(LV_ERR, L"params error");
      return -1;
    }
    XLOG(LV_INFO, L"get:{0}").Arg(key);
    const Outcome outcome = Read(key, out);
    if (outcome.rc != SQLITE_ROW && outcome.rc != SQLITE_DONE) {
      out->clear();
      if (outcome.message.empty()) {
        XLOG(LV_ERR, L"sqlite3_exec failed, key:{0}, ret err:{1},error msg is null")
            .Arg(key)
            .Arg(static_cast<long long>(outcome.rc));
      } else {
        XLOG(LV_ERR, L"sqlite3_exec failed, key:{0}, ret err:{1},error msg:{2}")
            .Arg(key)
            .Arg(static_cast<long long>(outcome.rc))
            .Arg(outcome.message);
      }
      return -1;
    }
    if (!outcome.hasRow) {
      XLOG(LV_ERR, L"sqlite3_exec failed, key:{0}, error msg is null, row:{1},col:{2}").Arg(key).Arg(0LL).Arg(0LL);
      return -1;
    }
    const bool quiet = IsQuietKey(key);
    if (IsProtectedKey(key) && !UnprotectValue(key, *out)) {
      out->clear();
      XLOG(LV_ERR, L"unprotect value failed:{0}").Arg(key);
      return -1;
    }
    if (quiet) {
      XLOG(LV_INFO, L"get:{0}, ok").Arg(key);
    } else {
      XLOG(LV_INFO, L"get:{0}:{1}, ok").Arg(key).Arg(LoggedValue(*out));
    }
    return 0;
  } catch (...) {
    if (out) out->clear();
    if (key)
      LogCaught({LV_INFO, L"get exception,{0},e:{1}", L"get exception,{0}"}, key);
    else
      LogCaught({LV_INFO, L"get exception,e:{0}", L"get exception"});
  }
  return -1;
}

// After a successful write, outside the statement locks.
void Sql::ApplyCached(const char* key, const char* value) {
  const bool on = Equals(value, "on");
  auto digits = [value] { return IsAllDigits(value); };
  if (Equals(key, "close-panel")) {
    m_closePanelMin = Equals(value, "min");
  } else if (Equals(key, "cloudphone-muted")) {
    m_cloudphoneMuted = on;
  } else if (Equals(key, "cloudphone-size")) {
    m_cloudphoneSize = digits() ? std::clamp(DigitsToInt(value), 150, 999) : 480;
  } else if (Equals(key, "cloudphone-pix")) {
    m_cloudphonePix = CloudphonePixLevel(value);
  } else if (Equals(key, "sync-time")) {
    if (digits()) m_syncTime = DigitsToInt(value);
  } else if (Equals(key, "cloundphone-position-centre")) {
    if (on || Equals(value, "off") || Equals(value, "remember")) {
      const bool remember = Equals(value, "remember");
      m_positionCentre = on || remember;
      m_positionRemember = remember;
    }
  } else if (Equals(key, "main-window-scale")) {
    if (digits()) {
      m_mainWindowScale = static_cast<float>(std::clamp(DigitsToInt(value), 50, 225)) / 100.0f;
      if (ISettingsHost* host = MainWindowHost()) host->ResizeToScale();
    }
  } else if (Equals(key, "server-url-prefix")) {
    SetServerUrlPrefix(value);
  } else if (Equals(key, "can-open-camera")) {
    m_canOpenCamera = Equals(value, "true");
  } else if (Equals(key, "can-open-microphone")) {
    m_canOpenMicrophone = Equals(value, "true");
  } else if (Equals(key, "use-shortkey")) {
    m_useShortkey = on;
    AsyncRestoreShortcutHotKeys();  // checks for the main window itself
  } else if (Equals(key, "sync-ctl-close-other-devices")) {
    m_syncCtlCloseOtherDevices = on;
  } else if (Equals(key, "use-httpserver-get-prev-pic")) {
    m_useHttpServerGetPrevPic.exchange(Equals(value, "true"));
  } else if (Equals(key, "save-shoot-dir")) {
    SetSaveShootDir(Utf8ToWide(value));
  } else if (Equals(key, "standby-mode")) {
    m_standbyMode = on;
    if (ISettingsHost* host = MainWindowHost()) host->ApplyStandbyModeToPrewWnds();
  } else if (Equals(key, "reduce-bitrate-mode")) {
    m_reduceBitrateMode = on;
  } else if (Equals(key, "sys_locale") || Equals(key, "frontend-sys-locale-cloud-phone")) {
    SetSysLocale(value);
  } else if (Equals(key, "enable_global_tcp_proxy")) {
    m_enableGlobalTcpProxy = on;
    if (MainWindowHost()) qv_core_enable_global_tcp_proxy(on ? 1 : 0);
  } else if (Equals(key, "force-software")) {
    g_forceSoftwareDecode = on;
  }
}

int32_t CloudphonePixLevel(const std::string& value) {
  const int32_t pix = IsAllDigits(value) ? DigitsToInt(value) : 2;
  return pix <= 5 ? pix : 2;
}

void RestoreShortcutHotKeys() {
  for (const Shortcut& shortcut : kShortcuts) {
    std::string value;
    Sql::Instance()->Get(shortcut.key, &value);
    if (value.empty()) continue;
    if (ISettingsHost* host = MainWindowHost()) host->SetHotKey(shortcut.hotKeyId, false, value);
  }
}

void AsyncRestoreShortcutHotKeys() {
  PostAsyncTask([] { RestoreShortcutHotKeys(); });
}
