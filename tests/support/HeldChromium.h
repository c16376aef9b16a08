// A chromium slow to start, as on a loaded machine: first on PATH (of this
// process and the children it starts), it stays silent until the test lets
// it go on as the real chromium or end without a word. Make it only where
// RealChromium() finds one.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "support/Files.h"
#include "support/TempDir.h"

namespace tavro_test {

class HeldChromium {
 public:
  HeldChromium() {
    const std::string real = RealChromium();
    const char* path = std::getenv("PATH");
    m_hadPath = path != nullptr;
    m_path = path ? path : "";
    const std::filesystem::path gate = m_dir.path() / "gate";
    const std::filesystem::path script = m_dir.path() / "chromium";
    const std::string quotedGate = "'" + gate.string() + "'";
    std::string text = "#!/bin/sh\n";
    // A start still held when the folder goes (a case that failed before it
    // let go) ends with it.
    const std::string quotedDir = "'" + m_dir.path().string() + "'";
    text += "while [ ! -e " + quotedGate + " ]; do [ -d " + quotedDir + " ] || exit 3; sleep 0.02; done\n";
    text += "[ \"$(cat " + quotedGate + ")\" = on ] && exec '" + real + "' \"$@\"\n";
    text += "exit 3\n";
    WriteFileBytes(script, text);
    ::chmod(script.c_str(), 0700);
    setenv("PATH", (m_dir.path().string() + (m_path.empty() ? "" : ":" + m_path)).c_str(), 1);
  }
  ~HeldChromium() {
    if (m_hadPath)
      setenv("PATH", m_path.c_str(), 1);
    else
      unsetenv("PATH");
  }
  HeldChromium(const HeldChromium&) = delete;
  HeldChromium& operator=(const HeldChromium&) = delete;

  // The held start goes on as the real chromium.
  void GoOn() { Open("on"); }
  // The held start ends (exit status 3), having answered nothing.
  void End() { Open("end"); }

  // The chromium on PATH (before a held one is put in front), else Debian's;
  // empty when there is none.
  static std::string RealChromium() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
      if (!dir.empty() && dir[0] == '/' && ::access((dir + "/chromium").c_str(), X_OK) == 0) return dir + "/chromium";
    return ::access("/usr/bin/chromium", X_OK) == 0 ? "/usr/bin/chromium" : std::string();
  }

 private:
  // Whole or not at all: the gate appears by a rename.
  void Open(const std::string& what) {
    WriteFileBytes(m_dir.path() / "gate.new", what + "\n");
    std::filesystem::rename(m_dir.path() / "gate.new", m_dir.path() / "gate");
  }

  TempDir m_dir;
  bool m_hadPath = false;
  std::string m_path;
};

}  // namespace tavro_test
