// The test side of the settings store: its connection handle, read under
// the store's own lock; its cached settings, set for a case as a loaded
// store would hold them (without the store's side effects on windows) and
// put back to their construction defaults.
#pragma once
#include <cstdint>
#include <mutex>

#include "common/sql/Sql.h"

struct SqlTestPeer {
  static const sqlite3* Connection(Sql& sql) {
    std::lock_guard<CheckedSection> lock(sql.m_lock);
    return sql.m_db;
  }
  static void SetClosePanelMin(Sql& sql, bool value) { sql.m_closePanelMin = value; }
  static void SetCloudphoneMuted(Sql& sql, bool value) { sql.m_cloudphoneMuted = value; }
  static void SetCloudphonePix(Sql& sql, int32_t value) { sql.m_cloudphonePix = value; }
  static void SetPositionCentre(Sql& sql, bool value) { sql.m_positionCentre = value; }
  static void SetCanOpenCamera(Sql& sql, bool value) { sql.m_canOpenCamera = value; }
  static void SetCanOpenMicrophone(Sql& sql, bool value) { sql.m_canOpenMicrophone = value; }
  static void SetUseHttpServerGetPrevPic(Sql& sql, bool value) { sql.m_useHttpServerGetPrevPic = value; }
  static void SetStandbyMode(Sql& sql, bool value) { sql.m_standbyMode = value; }
  static void SetReduceBitrateMode(Sql& sql, bool value) { sql.m_reduceBitrateMode = value; }
  static void ResetCache(Sql& s) {
    s.m_closePanelMin = false;
    s.m_cloudphoneMuted = false;
    s.m_cloudphoneSize = 480;
    s.m_batchPreviewRefreshDelay = 2;
    s.m_previewAutoRefresh = 30;
    s.m_cloudphonePix = 2;
    s.m_syncTime = 0;
    s.m_positionCentre = false;
    s.m_positionRemember = false;
    s.m_directCompassX = 0.2f;
    s.m_directCompassY = 0.8f;
    s.m_directCompassZoom = 1.0f;
    s.m_mainWindowScale = 1.0f;
    s.m_canOpenCamera = false;
    s.m_canOpenMicrophone = false;
    s.m_useShortkey = true;
    s.m_syncCtlCloseOtherDevices = true;
    s.m_useHttpServerGetPrevPic = false;
    s.m_standbyMode = true;
    s.m_reduceBitrateMode = false;
    s.m_enableGlobalTcpProxy = false;
    s.m_testSynRecv = false;
  }
};
