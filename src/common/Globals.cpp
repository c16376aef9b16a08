/*
 * Defines the start-up values: first instance, version unknown, running, nothing pending.
 */
#include "common/Globals.h"

std::wstring g_instanceSuffix;
int g_osVersionCode = 0;
std::atomic<bool> g_bAppRunning{true};
std::atomic<bool> g_updatePending{false};
std::atomic<bool> g_appClosing{false};
