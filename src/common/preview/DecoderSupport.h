// How a preview asks the core library to decode when it connects: the user's
// "force-software" setting and the decoders the main window probed at start-up.
#pragma once
#include <atomic>

// Set by the settings store for "force-software" (the value "on") and by the
// start-up load.
extern std::atomic<bool> g_forceSoftwareDecode;
// False until the main window's decoder probes have run.
extern std::atomic<bool> g_supportH264;
extern std::atomic<bool> g_supportH265;
