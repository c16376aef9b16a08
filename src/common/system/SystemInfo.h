// System information for diagnosis: what it keeps for the whole process.
#pragma once
#include <map>
#include <string>

// Display names of mainboard makers: the maker as the system names it (spaces
// removed, ANSI code page) -> its display name (UTF-8). Filled from the
// "mainboard" file beside the executable on first use and kept until the
// process ends; built empty at program load.
extern std::map<std::string, std::string> g_mainboardNames;
