// The text a log line gives for a caught standard exception.
#pragma once
#include <exception>
#include <string>

// Its what(), or "Unknown exception" when that is empty.
std::string DescribeException(const std::exception& e);
