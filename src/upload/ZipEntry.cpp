/*
 * Streams one zip entry to disk in blocks of up to 64 KiB and deletes the target again when any
 * step fails.
 */
#include "upload/ZipEntry.h"

#include <windows.h>

#include <cstdio>

#include "common/commonfun/ArchiveEntryName.h"

bool WriteZipEntry(zip_t* archive, zip_uint64_t index, const std::wstring& target, ExtractBudget* budget) {
  zip_file_t* entry = zip_fopen_index(archive, index, 0);
  if (!entry) return false;
  FILE* out = _wfopen(target.c_str(), L"wb");
  bool ok = out != nullptr;
  char buffer[65536];
  while (ok) {
    const zip_int64_t n = zip_fread(entry, buffer, sizeof buffer);
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = (!budget || budget->Take(static_cast<uint64_t>(n))) &&
         std::fwrite(buffer, 1, static_cast<size_t>(n), out) == static_cast<size_t>(n);
  }
  // Buffered bytes may reach the disk only at fclose, so its failure also counts as a failed
  // write.
  if (out && std::fclose(out) != 0) ok = false;
  zip_fclose(entry);
  if (!ok) DeleteFileW(target.c_str());
  return ok;
}
