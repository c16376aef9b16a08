#include "common/Globals.h"

std::wstring g_instanceSuffix;
