// The test side of the settings store: its connection handle, read under
// the store's own lock.
#pragma once
#include <mutex>

#include "common/sql/Sql.h"

struct SqlTestPeer {
  static const sqlite3* Connection(Sql& sql) {
    std::lock_guard<CheckedSection> lock(sql.m_lock);
    return sql.m_db;
  }
};
