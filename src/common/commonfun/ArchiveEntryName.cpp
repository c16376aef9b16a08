/*
 * Decides whether a stored archive name stays below its destination folder, and reads the bound on
 * extracted bytes from the settings store.
 */
#include "common/commonfun/ArchiveEntryName.h"

#include <cerrno>
#include <cstdlib>
#include <cwctype>

#include "common/commonfun/FileUtil.h"
#include "common/path_mgr/PathSeparator.h"
#include "common/sql/Sql.h"

const char kMaxExtractSizeSetting[] = "max-extract-size";

bool IsSafeArchiveEntryName(const std::wstring& name) {
  if (!name.empty() && IsPathSeparator(name[0])) return false;
  if (name.size() >= 2 && name[1] == L':' && std::iswalpha(name[0])) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsPathSeparator(name[end])) ++end;
    // Only a whole component is compared: "a/../b" is refused at its second one, while "a..b/c"
    // passes.
    if (name.compare(start, end - start, L"..") == 0) return false;
    start = end + 1;
  }
  return true;
}

uint64_t MaxExtractSize() {
  std::string value;
  if (Sql::Instance()->Get(kMaxExtractSizeSetting, &value) != 0 || !IsAllDigits(value)) return kDefaultMaxExtractSize;
  errno = 0;
  const unsigned long long limit = std::strtoull(value.c_str(), nullptr, 10);
  // strtoull reports overflow only through errno, which is why it is cleared first.
  if (errno == ERANGE || limit == 0) return kDefaultMaxExtractSize;
  return limit;
}
