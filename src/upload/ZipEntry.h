// Writing one entry of an opened zip archive to a file.
#pragma once
#include <zip.h>

#include <string>

class ExtractBudget;

// Writes entry index to target, counting its bytes against the budget when
// one is given; a failed write leaves no file behind.
bool WriteZipEntry(zip_t* archive, zip_uint64_t index, const std::wstring& target, ExtractBudget* budget = nullptr);
