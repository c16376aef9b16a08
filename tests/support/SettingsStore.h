// Helpers for tests of the settings store and of what loads it.
#pragma once
#include <sqlite3.h>

#include <cstdlib>
#include <map>
#include <string>

#include "common/preview/DecoderSupport.h"
#include "common/sql/Sql.h"
#include "support/SqlTestPeer.h"
#include "support/TempDir.h"

namespace tavro_test {
// Named objects and the protection key live in one folder per test process;
// child processes inherit it.
inline void UseProcessFolders() {
  static TempDir* dir = new TempDir;
  setenv("TAVRO_OBJECTS_DIR", (dir->path() / "objects").c_str(), 1);
  setenv("TAVRO_DPAPI_DIR", (dir->path() / "protect").c_str(), 1);
}

// The rows of a config.db as they are stored, read as another process would;
// empty when the file is not there.
inline std::map<std::string, std::string> StoredRows(const std::string& db) {
  std::map<std::string, std::string> out;
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(raw, 1000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(raw, "select Key, Value from Config", -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        auto text = [&](int col) {
          const unsigned char* t = sqlite3_column_text(stmt, col);
          return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
        };
        out[text(0)] = text(1);
      }
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(raw);
  return out;
}

// Puts every cached setting back to its construction default.
inline void ResetSettingsCache() {
  Sql* s = Sql::Instance();
  SqlTestPeer::ResetCache(*s);
  s->SetServerUrlPrefix("");
  s->SetSysLocale("");
  s->SetSaveShootDir(L"");
  g_forceSoftwareDecode = false;
}
}  // namespace tavro_test
