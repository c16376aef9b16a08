#include "common/system/SystemInfo.h"

std::map<std::string, std::string> g_mainboardNames;
