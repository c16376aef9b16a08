// Macro commands on phones: a macro file played on many phones once or in
// repeated cycles, and stopped again (CefWebClient::ExecuteMacroCommand).
#pragma once
#include <map>
#include <memory>
#include <string>

// What a phone's address block is built from again for every cycle.
struct MacroLoopEntry {
  std::string deviceId;  // decimal text
  std::string ip;
  int port = 0;  // as the page gave it
  std::string userId;
  std::string token;
};

// Handed to one loop thread, which owns and frees it.
struct MacroLoopParams {
  int cycles = 0;
  int pauseSeconds = 0;
  std::string macroPath;  // ANSI code page
  int playSeconds = 0;
  std::map<int, MacroLoopEntry> devices;
};

// Body of a detached loop thread: plays the cycles, waiting on the stop
// event between them.
void MacroLoopThread(std::unique_ptr<MacroLoopParams> params);
// Loop threads that have not ended yet (process-wide).
int MacroLoopsRunning();
