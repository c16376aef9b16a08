// The local HTTP server's test fixture: the settings store open in a data
// root of the case's own (where the server announces its port), named
// objects in the process's folder, the ports probed one process at a time
// and the log captured.
#pragma once
// clang-format off
// <windows.h> first: httplib's resolver headers then redefine DELETE quietly.
#include "common/sql/Sql.h"
// clang-format on

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/path_mgr/PathMgr.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/PortProbeLock.h"
#include "support/SettingsStore.h"
#include "support/TempDir.h"

class LocalServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    tavro_test::UseProcessFolders();
    setenv("XDG_DATA_HOME", m_tmp.path().c_str(), 1);
    g_instanceSuffix.clear();
    tavro_test::WarmUpHttplib();  // before the server's workers race to build the library's statics
    PathMgr::Instance()->CreateAppDirs();
    Sql::Instance()->Close();
    ASSERT_TRUE(Sql::Instance()->Open(""));
  }
  void TearDown() override {
    Sql::Instance()->Close();
    unsetenv("XDG_DATA_HOME");
  }

  // The port as the page reads it; -1 when not announced.
  static int AnnouncedPort() {
    std::string value;
    if (Sql::Instance()->Get("screenshotHttpPort", &value) != 0 || value.empty()) return -1;
    return std::atoi(value.c_str());
  }

  tavro_test::PortProbeLock m_ports;
  tavro_test::TempDir m_tmp;
  tavro_test::LogCapture m_log;
};
