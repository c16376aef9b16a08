// Helpers for tests of the settings store and of what loads it.
#pragma once
#include <cstdlib>

#include "common/sql/Sql.h"
#include "support/TempDir.h"

namespace tavro_test {
// Named objects and the protection key live in one folder per test process;
// child processes inherit it.
inline void UseProcessFolders() {
  static TempDir* dir = new TempDir;
  setenv("TAVRO_OBJECTS_DIR", (dir->path() / "objects").c_str(), 1);
  setenv("TAVRO_DPAPI_DIR", (dir->path() / "protect").c_str(), 1);
}

// Puts every cached setting back to its construction default.
inline void ResetSettingsCache() {
  Sql* s = Sql::Instance();
  s->m_closePanelMin = false;
  s->m_cloudphoneMuted = false;
  s->m_cloudphoneSize = 480;
  s->m_batchPreviewRefreshDelay = 2;
  s->m_previewAutoRefresh = 30;
  s->m_cloudphonePix = 2;
  s->m_syncTime = 0;
  s->m_positionCentre = false;
  s->m_positionRemember = false;
  s->m_directCompassX = 0.2f;
  s->m_directCompassY = 0.8f;
  s->m_directCompassZoom = 1.0f;
  s->m_mainWindowScale = 1.0f;
  s->m_canOpenCamera = false;
  s->m_canOpenMicrophone = false;
  s->m_useShortkey = true;
  s->m_syncCtlCloseOtherDevices = true;
  s->m_useHttpServerGetPrevPic = false;
  s->m_standbyMode = true;
  s->m_reduceBitrateMode = false;
  s->m_enableGlobalTcpProxy = false;
  s->m_testSynRecv = false;
  s->SetServerUrlPrefix("");
  s->SetSysLocale("");
  s->SetSaveShootDir(L"");
  g_forceSoftwareDecode = false;
}
}  // namespace tavro_test
