#include "common/commonfun/Extract7z.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <win32/fspath.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/commonfun/ArchiveEntryName.h"
#include "common/commonfun/StrConvert.h"
#include "common/xlog/XLog.h"

namespace {

constexpr int kOk = 0;
constexpr int kOtherError = 1000;
constexpr int kDataError = 1001;
constexpr int kNoMemory = 1002;
constexpr int kUnsupported = 1003;
constexpr int kBadParam = 1004;
constexpr int kCrcError = 1005;
constexpr int kInputEof = 1006;
constexpr int kOutputFull = 1007;
constexpr int kReadError = 1008;
constexpr int kArchiveError = 1013;
constexpr int kNoArchive = 1014;
constexpr int kOpenOutputFailed = 1015;
constexpr int kWriteOutputFailed = 1016;

constexpr int kEnd = -1;               // Extract7zReader::Next: no more entries
constexpr long kStartHeaderSize = 32;  // signature header every 7z archive begins with
constexpr size_t kNameBufferUnits = 260;
constexpr size_t kReadBlockSize = 256 * 1024;

// libarchive turns 7z's UTF-16 names into the calling thread's character
// set; with UTF-8 every name survives, whatever the process locale is.
class Utf8NamesScope {
 public:
  Utf8NamesScope() {
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8) m_previous = uselocale(utf8);
  }
  ~Utf8NamesScope() {
    if (m_previous) uselocale(m_previous);
  }
  Utf8NamesScope(const Utf8NamesScope&) = delete;
  Utf8NamesScope& operator=(const Utf8NamesScope&) = delete;

 private:
  locale_t m_previous = static_cast<locale_t>(0);
};

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// libarchive reports most 7z failures with a message only; its wording is
// the one thing that tells the kinds apart.
int MapArchiveError(struct archive* a, bool readingData) {
  const int err = archive_errno(a);
  const char* raw = archive_error_string(a);
  const std::string msg = AsciiLower(raw ? raw : "");
  if (err == ENOMEM || Contains(msg, "allocate memory") || Contains(msg, "no memory")) return kNoMemory;
  if (Contains(msg, "crc")) return kCrcError;
  if (Contains(msg, "unrecognized archive format") || Contains(msg, "not 7-zip")) return kNoArchive;
  if (msg.empty() || Contains(msg, "truncated") || Contains(msg, "premature end")) return kInputEof;
  if (Contains(msg, "support") || Contains(msg, "codec id")) return kUnsupported;
  if (readingData && (Contains(msg, "decompression") || Contains(msg, "lzma library") ||
                      Contains(msg, "conversion failed") || Contains(msg, "damaged")))
    return kDataError;
  if (Contains(msg, "malformed") || Contains(msg, "damaged") || Contains(msg, "unexpected") || Contains(msg, "invalid"))
    return kArchiveError;
  if (err > 0) return kReadError;
  return kOtherError;
}

// The input side: the archive file opened for binary reading, walked entry by
// entry through libarchive's 7z reader.
class Extract7zReader {
 public:
  Extract7zReader() : m_archive(archive_read_new()) {}
  ~Extract7zReader() {
    if (m_archive) archive_read_free(m_archive);
    if (m_file) fclose(m_file);
  }
  Extract7zReader(const Extract7zReader&) = delete;
  Extract7zReader& operator=(const Extract7zReader&) = delete;

  int Open(const wchar_t* path) {
    if (!m_archive) return kNoMemory;
    m_file = _wfopen(path, L"rb");
    if (!m_file) return kInputEof;  // a missing or unreadable archive ends like an empty one
    archive_read_support_format_7zip(m_archive);
    if (archive_read_open_fd(m_archive, fileno(m_file), kReadBlockSize) == ARCHIVE_OK) return kOk;
    const int rc = MapArchiveError(m_archive, false);
    // Shorter than the signature header: the input ended before it was read.
    if (rc == kNoArchive && FileSize() < kStartHeaderSize) return kInputEof;
    return rc;
  }

  // 0 with the next entry, kEnd after the last one, or a result code.
  int Next(archive_entry** entry) {
    const int r = archive_read_next_header(m_archive, entry);
    if (r == ARCHIVE_EOF) return kEnd;
    if (r < ARCHIVE_WARN) return MapArchiveError(m_archive, false);
    return kOk;  // a warning is a name that could not be converted; the caller sees no name
  }

  // The next block of the current entry's data. *size is 0 at its end. A
  // block that completes an entry whose CRC does not match comes with a
  // result code: the block itself is whole and is still to be written.
  int ReadBlock(const void** data, size_t* size) {
    la_int64_t offset = 0;
    const int r = archive_read_data_block(m_archive, data, size, &offset);
    if (r == ARCHIVE_EOF) {
      *size = 0;
      return kOk;
    }
    if (r == ARCHIVE_OK) return kOk;
    if (r == ARCHIVE_WARN) return MapArchiveError(m_archive, true);
    *size = 0;
    return MapArchiveError(m_archive, true);
  }

 private:
  long FileSize() {
    if (fseek(m_file, 0, SEEK_END) != 0) return 0;
    return ftell(m_file);
  }

  struct archive* m_archive;
  FILE* m_file = nullptr;
};

size_t Utf16Units(const std::wstring& text) {
  size_t units = 0;
  for (wchar_t c : text) units += static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
  return units;
}

bool IsFolderEntry(archive_entry* entry) { return archive_entry_filetype(entry) == AE_IFDIR; }

// The entry's name as the archive stores it (libarchive marks folders with a
// trailing "/", which is not part of the stored name).
bool EntryName(archive_entry* entry, std::wstring* name) {
  const wchar_t* w = archive_entry_pathname_w(entry);
  if (!w) return false;
  *name = w;
  if (IsFolderEntry(entry) && !name->empty() && name->back() == L'/') name->pop_back();
  return true;
}

// Failures are left to show up when the file inside is opened.
void CreateFolderChain(const std::wstring& path) {
  std::error_code ec;
  std::filesystem::create_directories(winfs::ToFsPath(path), ec);
}

std::wstring ParentOf(const std::wstring& path) {
  size_t pos = path.find_last_of(L"/\\");
  return pos == std::wstring::npos ? std::wstring() : path.substr(0, pos + 1);
}

void LogOverLimit(const wchar_t* archivePath, uint64_t limit) {
  XLOG(LV_ERR, L"Extract7z refused {0}: it unpacks to more than {1} bytes")
      .Arg(std::wstring(archivePath))
      .Arg(static_cast<long long>(limit));
}

// A name that would leave the destination refuses the archive, with a line;
// one that does not fit the name buffer cannot be opened.
int CheckEntryName(const std::wstring& name, const wchar_t* archivePath, const wchar_t* destination) {
  if (!IsSafeArchiveEntryName(name)) {
    XLOG(LV_ERR, L"Extract7z refused {0}: entry \"{1}\" would be written outside {2}")
        .Arg(std::wstring(archivePath))
        .Arg(name)
        .Arg(std::wstring(destination));
    return kArchiveError;
  }
  if (Utf16Units(name) >= kNameBufferUnits) return kOpenOutputFailed;
  return kOk;
}

// The output side: turns entries into folders and files below the
// destination, in the order they come, within the byte budget.
class Extract7zWriter {
 public:
  Extract7zWriter(const wchar_t* archivePath, std::wstring destination, ExtractBudget budget)
      : m_archivePath(archivePath), m_destination(std::move(destination)), m_budget(budget) {}

  int Write(Extract7zReader& reader, archive_entry* entry) {
    std::wstring name;
    if (!EntryName(entry, &name)) return kArchiveError;
    // Checked again here, on the open that writes: the archive may have
    // changed since the pass that checked every name.
    if (const int rc = CheckEntryName(name, m_archivePath, m_destination.c_str()); rc != kOk) return rc;
    const std::wstring fullPath = m_destination + name;
    if (IsFolderEntry(entry)) {
      CreateFolderChain(fullPath);
      return kOk;
    }
    const std::wstring parent = ParentOf(fullPath);
    if (!parent.empty()) CreateFolderChain(parent);
    FILE* out = _wfopen(fullPath.c_str(), L"wb");
    // A link is written as a file holding its target: nothing extracted
    // ever points elsewhere.
    if (archive_entry_filetype(entry) == AE_IFLNK) return WriteLinkAsFile(out, entry);
    int rc = CopyData(reader, out);
    if (out && fclose(out) != 0 && rc == kOk) rc = kWriteOutputFailed;
    return rc;
  }

 private:
  int CopyData(Extract7zReader& reader, FILE* out) {
    for (;;) {
      const void* data = nullptr;
      size_t size = 0;
      const int rc = reader.ReadBlock(&data, &size);
      if (size == 0) return rc;
      if (!out) return kOpenOutputFailed;  // data is due for a file that did not open
      if (!m_budget.Take(size)) return kOutputFull;
      if (fwrite(data, 1, size, out) != size) return kWriteOutputFailed;
      if (rc != kOk) return rc;  // CRC mismatch: the file is complete on disk
    }
  }

  int WriteLinkAsFile(FILE* out, archive_entry* entry) {
    const char* target = archive_entry_symlink(entry);
    const size_t size = target ? strlen(target) : 0;
    if (!out) return size ? kOpenOutputFailed : kOk;
    if (!m_budget.Take(size)) {
      fclose(out);
      return kOutputFull;
    }
    const bool written = fwrite(target ? target : "", 1, size, out) == size;
    return fclose(out) == 0 && written ? kOk : kWriteOutputFailed;
  }

  const wchar_t* m_archivePath;
  std::wstring m_destination;
  ExtractBudget m_budget;
};

// Every name is checked before anything is written (and again as it is
// written), and the declared sizes are summed. 7z keeps all names and sizes in its header, so this pass
// decodes no data.
int CheckEntries(const wchar_t* archivePath, const wchar_t* destination, uint64_t* declared) {
  *declared = 0;
  Extract7zReader reader;
  int rc = reader.Open(archivePath);
  if (rc != kOk) return rc;
  for (;;) {
    archive_entry* entry = nullptr;
    rc = reader.Next(&entry);
    if (rc == kEnd) return kOk;
    if (rc != kOk) return rc;
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
      const uint64_t size = static_cast<uint64_t>(archive_entry_size(entry));
      *declared = size > UINT64_MAX - *declared ? UINT64_MAX : *declared + size;
    }
    std::wstring name;
    if (!EntryName(entry, &name)) return kArchiveError;
    if (rc = CheckEntryName(name, archivePath, destination); rc != kOk) return rc;
  }
}

}  // namespace

std::function<void()> Extract7zSeam::s_betweenPasses;

int Extract7z(const wchar_t* archivePath, const wchar_t* destination) {
  if (!archivePath || !destination) return kBadParam;
  Utf8NamesScope names;
  uint64_t declared = 0;
  int rc = CheckEntries(archivePath, destination, &declared);
  if (rc != kOk) return rc;
  const uint64_t limit = MaxExtractSize();
  if (declared > limit) {
    LogOverLimit(archivePath, limit);
    return kOutputFull;
  }

  if (Extract7zSeam::s_betweenPasses) Extract7zSeam::s_betweenPasses();
  Extract7zReader reader;
  rc = reader.Open(archivePath);
  if (rc != kOk) return rc;
  Extract7zWriter writer(archivePath, destination, ExtractBudget(limit));
  for (;;) {
    archive_entry* entry = nullptr;
    rc = reader.Next(&entry);
    if (rc == kEnd) return kOk;
    if (rc != kOk) return rc;
    rc = writer.Write(reader, entry);
    if (rc == kOutputFull) LogOverLimit(archivePath, limit);
    if (rc != kOk) return rc;
  }
}
