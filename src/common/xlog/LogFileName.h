// The names of a logger's own files: "<logger>_<8 digits>(<6 digits>)", any
// one character, then "log" (the dot has never been escaped).
#pragma once
#include <string_view>

namespace XLog {
bool IsLogFileName(std::string_view fileName, std::string_view loggerName);
}  // namespace XLog
