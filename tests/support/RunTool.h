// Runs a command-line tool found on PATH (fixture makers such as 7zz and
// aapt) with an argument vector and waits for it.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace tavro_test {
// The tool's exit code, or -1 when it could not be started or was killed.
// Its standard output and error are appended to *output when given, else
// dropped.
int RunTool(const std::vector<std::string>& argv, const std::filesystem::path& workDir = {},
            std::string* output = nullptr);
}  // namespace tavro_test
