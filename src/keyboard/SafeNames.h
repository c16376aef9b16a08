// Checks on names that arrive from a phone or a page before they become part
// of a file name.
#pragma once
#include <string>

// An Android package name: dot-separated parts, each a letter followed by
// letters, digits or underscores, at least two parts, at most 255 bytes.
bool IsValidPackageName(const std::string& name);

