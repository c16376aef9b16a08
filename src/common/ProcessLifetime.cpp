/*
 * Defines the lifetime flags, starting as running and not closing.
 */
#include "common/ProcessLifetime.h"

std::atomic<bool> g_bAppRunning{true};
std::atomic<bool> g_updatePending{false};
std::atomic<bool> g_appClosing{false};
