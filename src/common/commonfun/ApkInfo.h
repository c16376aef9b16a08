// Android package checks through the asset packaging tool "aapt.exe" kept in
// the executable's folder ("dump badging"). Both calls block until the tool
// has finished; a tool that runs longer than 30 seconds is ended and counts
// as a failure.
#pragma once
#include <string>

// True when the tool describes the file as a package with a package name and
// an application label.
bool isApkValid(const std::wstring& apkPath);
// The tool's whole output, byte for byte ("" when it could not be run). The
// path is UTF-8.
std::string getApkInfo(const std::string& apkPathUtf8);
