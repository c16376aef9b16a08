#include "common/Globals.h"

std::wstring g_instanceSuffix;
int g_osVersionCode = 0;
