// INI files. A file is read whole, edited as a list of lines (each keeps its
// own line end, so untouched lines come back byte for byte) and written to a
// new file that replaces the old one by rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <win32/profile.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fsmap.h"
#include "textcodec.h"

namespace {

using win32::detail::kPrivateFileMode;
using win32::detail::MapPath;
using win32::detail::Win32ErrorFromErrno;

// Allocated on the heap and left undestroyed, so a profile call made while static objects are
// being torn down still finds a live mutex.
std::mutex& ProfileLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

// Remembered from reading so that Encode can write the same form back. Ansi stands for a file
// without a byte order mark, and for one that does not exist yet.
enum class Encoding { Ansi, Utf8Bom, Utf16Le };

struct Line {
  std::wstring text;
  std::wstring eol;  // "\r\n", "\n" or "" for a last line without one
};

// The default value, Ansi with no lines, also stands for a missing or unreadable file, so look-ups
// then simply find nothing.
struct IniFile {
  Encoding encoding = Encoding::Ansi;
  std::vector<Line> lines;
};

// What one line says.
struct Parsed {
  // Other covers blank lines and lines starting with a semicolon; look-ups pass over them, but
  // they stay in the list and are written back.
  enum Kind { Other, Section, Entry } kind = Other;
  std::wstring name;
  bool hasValue = false;
  std::wstring value;
};

// L'\r' counts because only a carriage return directly before a line feed goes into the line end;
// a stray one stays in the text and is trimmed here when the line is parsed.
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\v' || c == L'\f'; }

std::wstring Trim(std::wstring_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return std::wstring(s.substr(b, e - b));
}

// Ignores case by comparing upper-case forms one character at a time, so names of different length
// never match. Blanks count, so callers trim both names first.
bool SameName(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towupper(static_cast<wint_t>(a[i])) != std::towupper(static_cast<wint_t>(b[i]))) return false;
  return true;
}

// Blanks around the line, the name and the value are dropped. A semicolon starts a comment at the
// front of a line only: "a=1 ;x" has the value "1 ;x".
Parsed ParseLine(const std::wstring& line) {
  Parsed p;
  const std::wstring t = Trim(line);
  if (t.empty() || t[0] == L';') return p;
  if (t[0] == L'[') {
    // The last bracket closes the name, so "[a]b]" names the section "a]b", and text after that
    // bracket is ignored.
    const size_t close = t.rfind(L']');
    // "[name" without its bracket is read as a key line, as Windows does.
    if (close != std::wstring::npos) {
      p.kind = Parsed::Section;
      p.name = Trim(std::wstring_view(t).substr(1, close - 1));
      return p;
    }
  }
  p.kind = Parsed::Entry;
  // The first equals sign splits the line: "a=b=c" is key "a" with value "b=c". Without one, the
  // whole line is a key and hasValue stays false, which differs from "a=" with its empty value.
  const size_t eq = t.find(L'=');
  if (eq == std::wstring::npos) {
    p.name = t;
    return p;
  }
  p.name = Trim(std::wstring_view(t).substr(0, eq));
  p.hasValue = true;
  p.value = Trim(std::wstring_view(t).substr(eq + 1));
  const size_t n = p.value.size();
  // One matching pair of quotes is removed after trimming, so blanks inside the quotes survive.
  // The length test keeps a lone quote from being taken as both ends of a pair.
  if (n > 1 && (p.value[0] == L'"' || p.value[0] == L'\'') && p.value[n - 1] == p.value[0])
    p.value = p.value.substr(1, n - 2);
  return p;
}

// ---- bytes and text

std::wstring DecodeUtf16Le(std::string_view bytes) {
  std::wstring out;
  // Takes two bytes at a time, low byte first; an odd byte at the end is left out.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char32_t u = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    // A high surrogate followed by a low one becomes a single character, as wchar_t holds a whole
    // code point here: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. An unpaired
    // surrogate passes through as it is, and EncodeUtf16Le writes the same unit back.
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      const char32_t low = static_cast<unsigned char>(bytes[i + 2]) | (static_cast<unsigned char>(bytes[i + 3]) << 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out += static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    out += static_cast<wchar_t>(u);
  }
  return out;
}

std::string EncodeUtf16Le(std::wstring_view text) {
  std::string out;
  auto put = [&out](char32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>((u >> 8) & 0xFF);
  };
  for (wchar_t c : text) {
    const char32_t cp = static_cast<char32_t>(c);
    // The reverse of the pairing in DecodeUtf16Le: 0x1F600 less 0x10000 is 0xF600, whose upper
    // bits 0x3D give D83D and whose low ten bits 0x200 give DE00. Values beyond 0x10FFFF are no
    // characters and become U+FFFD.
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp > 0xFFFF ? 0xFFFD : cp);
    }
  }
  return out;
}

std::wstring DecodeMultiByte(UINT codePage, std::string_view bytes) {
  // MultiByteToWideChar treats a length of zero as an error, so empty input is answered here.
  // Otherwise the first call measures and the second fills; with the length passed explicitly, no
  // terminating null is counted.
  if (bytes.empty()) return L"";
  const int n = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
  return out;
}

std::string EncodeMultiByte(UINT codePage, std::wstring_view text) {
  if (text.empty()) return "";
  const int n =
      WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Picks the encoding by the byte order mark, strips the mark, then cuts the text at line feeds.
// "a\r\nb" becomes the line "a" ended by "\r\n" and the line "b" with an empty end. Text that ends
// in a line feed gets no extra empty line after it.
IniFile Decode(const std::string& bytes) {
  IniFile file;
  std::wstring text;
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    file.encoding = Encoding::Utf16Le;
    text = DecodeUtf16Le(std::string_view(bytes).substr(2));
  } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    file.encoding = Encoding::Utf8Bom;
    text = DecodeMultiByte(CP_UTF8, std::string_view(bytes).substr(3));
  } else {
    text = DecodeMultiByte(CP_ACP, bytes);
  }
  size_t start = 0;
  while (start < text.size()) {
    const size_t lf = text.find(L'\n', start);
    Line line;
    if (lf == std::wstring::npos) {
      line.text = text.substr(start);
      start = text.size();
    } else {
      // The test against start matters for a line feed at the very front of the text, where lf - 1
      // would wrap around.
      const bool cr = lf > start && text[lf - 1] == L'\r';
      line.text = text.substr(start, lf - start - (cr ? 1 : 0));
      line.eol = cr ? L"\r\n" : L"\n";
      start = lf + 1;
    }
    file.lines.push_back(std::move(line));
  }
  return file;
}

// The reverse of Decode: joins each text with its own line end and puts back the byte order mark
// that Decode removed.
std::string Encode(const IniFile& file) {
  std::wstring text;
  for (const Line& line : file.lines) text += line.text + line.eol;
  switch (file.encoding) {
    case Encoding::Utf16Le:
      return "\xFF\xFE" + EncodeUtf16Le(text);
    case Encoding::Utf8Bom:
      return "\xEF\xBB\xBF" + EncodeMultiByte(CP_UTF8, text);
    case Encoding::Ansi:
      break;
  }
  return EncodeMultiByte(CP_ACP, text);
}

// ---- the file on disk

// nullopt with the Win32 error when the file cannot be read.
std::optional<std::string> ReadAll(const std::string& native, DWORD* error) {
  const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = Win32ErrorFromErrno(errno, native);
    return std::nullopt;
  }
  struct stat st;
  // Opening a folder for reading succeeds on Linux and only the read would fail, so folders are
  // turned away here with an error of their own.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    *error = ERROR_ACCESS_DENIED;
    return std::nullopt;
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = Win32ErrorFromErrno(errno, native);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// A write may take fewer bytes than asked, so it goes on from where the last one stopped. A result
// of zero counts as failure, or the loop might not end.
bool WriteFully(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes beside the file and renames over it; a file reached through a link
// is written where the link points.
bool ReplaceFile(std::string native, const std::string& bytes, DWORD* error) {
  std::error_code ec;
  // rename acts on the link itself and would put a plain file in its place, so the path is
  // switched to the target first.
  if (std::filesystem::is_symlink(native, ec)) {
    const auto target = std::filesystem::weakly_canonical(native, ec);
    if (!ec) native = target.string();
  }
  struct stat old;
  const bool existed = ::stat(native.c_str(), &old) == 0;
  static std::atomic<unsigned> s_counter{0};
  // The temporary file lies in the same folder because rename works within one file system. The
  // process id and the counter keep the names of concurrent writers apart, and O_EXCL refuses a
  // name that is already taken.
  const std::string temp =
      native + "." + std::to_string(getpid()) + "." + std::to_string(s_counter.fetch_add(1)) + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) {
    *error = Win32ErrorFromErrno(errno, native);
    return false;
  }
  bool ok = WriteFully(fd, bytes);
  // Keeps the owner's bits of the old file and drops the rest: 0644 becomes 0600. A new file keeps
  // the mode it was created with.
  if (ok && existed) ok = fchmod(fd, old.st_mode & S_IRWXU) == 0;  // never open to others
  // Saved before close, which may change errno.
  const int savedErrno = errno;
  // close stands first so that the descriptor is released even when writing has failed.
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(temp.c_str(), native.c_str()) == 0) return true;
  *error = Win32ErrorFromErrno(ok ? errno : savedErrno, native);
  ::unlink(temp.c_str());
  return false;
}

// ---- look-ups

// [first, end) lines of the first section of that name, first on its header.
struct Range {
  size_t header = 0, end = 0;
};

// The caller passes the name already trimmed. For the lines "[A]", "x=1", "[B]", looking for "a"
// gives header 0 and end 2. When a name occurs twice, the later section is not looked at.
std::optional<Range> FindSection(const IniFile& file, const std::wstring& name) {
  for (size_t i = 0; i < file.lines.size(); ++i) {
    const Parsed p = ParseLine(file.lines[i].text);
    if (p.kind != Parsed::Section || !SameName(p.name, name)) continue;
    Range r{i, i + 1};
    while (r.end < file.lines.size() && ParseLine(file.lines[r.end].text).kind != Parsed::Section) ++r.end;
    return r;
  }
  return std::nullopt;
}

// Gives an index into file.lines, good only until lines are inserted or erased. Of duplicate keys
// the first one wins.
std::optional<size_t> FindKey(const IniFile& file, const Range& r, const std::wstring& key) {
  for (size_t i = r.header + 1; i < r.end; ++i) {
    const Parsed p = ParseLine(file.lines[i].text);
    if (p.kind == Parsed::Entry && SameName(p.name, key)) return i;
  }
  return std::nullopt;
}

// Names come in file order and duplicates are kept, although FindSection reaches only the first of
// them.
std::vector<std::wstring> SectionNames(const IniFile& file) {
  std::vector<std::wstring> names;
  for (const Line& line : file.lines) {
    Parsed p = ParseLine(line.text);
    if (p.kind == Parsed::Section) names.push_back(std::move(p.name));
  }
  return names;
}

std::vector<std::wstring> KeyNames(const IniFile& file, const std::wstring& section) {
  std::vector<std::wstring> names;
  const auto range = FindSection(file, section);
  if (!range) return names;
  for (size_t i = range->header + 1; i < range->end; ++i) {
    Parsed p = ParseLine(file.lines[i].text);
    if (p.kind == Parsed::Entry) names.push_back(std::move(p.name));
  }
  return names;
}

// ---- copies into the caller's buffer

DWORD CopyValue(const std::wstring& value, LPWSTR out, DWORD size) {
  // Strictly less, to leave room for the null. "hello" with size 6 fits and returns 5; with size 4
  // the buffer gets "hel", the result is 3 and the last error is ERROR_MORE_DATA.
  if (value.size() < size) {
    std::wmemcpy(out, value.data(), value.size());
    out[value.size()] = L'\0';
    return static_cast<DWORD>(value.size());
  }
  std::wmemcpy(out, value.data(), size - 1);
  out[size - 1] = L'\0';
  SetLastError(ERROR_MORE_DATA);
  return size - 1;
}

// Each name ended by a null, the list by a second one. What does not fit is
// cut, the list still ends with two nulls and the result is size - 2.
DWORD CopyList(const std::vector<std::wstring>& names, LPWSTR out, DWORD size) {
  // Two nulls do not fit, so the answer is an empty string.
  if (size < 2) {
    out[0] = L'\0';
    return 0;
  }
  size_t pos = 0;
  for (const std::wstring& name : names) {
    if (pos + name.size() + 2 > size) {
      const size_t room = size - 2 - pos;
      std::wmemcpy(out + pos, name.data(), room);
      pos += room;
      out[pos] = L'\0';
      out[pos + 1] = L'\0';
      SetLastError(ERROR_MORE_DATA);
      return size - 2;
    }
    std::wmemcpy(out + pos, name.data(), name.size());
    pos += name.size();
    out[pos++] = L'\0';
  }
  // The second null is not counted in the result: "ab" and "c" in a buffer of 10 take six
  // characters and return 5.
  out[pos] = L'\0';
  return static_cast<DWORD>(pos);
}

// A null default counts as empty. Trailing spaces are cut, but tabs and leading spaces stay.
std::wstring DefaultText(LPCWSTR defaultValue) {
  std::wstring text = defaultValue ? defaultValue : L"";
  while (!text.empty() && text.back() == L' ') text.pop_back();
  return text;
}

// ---- edits; each returns whether the file changed

void EndLastLine(IniFile& file) {
  // Without a line end here, a line appended next would run on into this one.
  if (!file.lines.empty() && file.lines.back().eol.empty()) file.lines.back().eol = L"\r\n";
}

// Looks names up trimmed. A missing section is appended at the end of the file with its first key;
// an existing key is changed in place; a new key goes into the existing section.
bool SetValue(IniFile& file, const std::wstring& section, const std::wstring& key, const std::wstring& value) {
  const std::wstring line = key + L"=" + value;
  const auto range = FindSection(file, Trim(section));
  if (!range) {
    EndLastLine(file);
    file.lines.push_back({L"[" + section + L"]", L"\r\n"});
    file.lines.push_back({line, L"\r\n"});
    return true;
  }
  if (const auto at = FindKey(file, *range, Trim(key))) {
    Line& existing = file.lines[*at];
    const Parsed p = ParseLine(existing.text);
    // The key keeps its spelling from the file, but blanks around it and the equals sign go:
    // setting "name" to 2 on "Name = 1" gives "Name=2". The line end is untouched.
    const std::wstring updated = p.name + L"=" + value;
    if (existing.text == updated) return false;
    existing.text = updated;
    return true;
  }
  // After the section's last line that is not blank.
  size_t anchor = range->header;
  // Keeps blank lines between the new key and the next header: with "[A]", "x=1", "", "[B]" the
  // anchor is 1 and the key goes in at index 2. Comment lines are not blank, so the key lands
  // after them. An empty section leaves the anchor on its header.
  for (size_t i = range->header + 1; i < range->end; ++i)
    if (!Trim(file.lines[i].text).empty()) anchor = i;
  if (file.lines[anchor].eol.empty()) file.lines[anchor].eol = L"\r\n";
  file.lines.insert(file.lines.begin() + static_cast<std::ptrdiff_t>(anchor + 1), Line{line, L"\r\n"});
  return true;
}

bool DeleteKey(IniFile& file, const std::wstring& section, const std::wstring& key) {
  const auto range = FindSection(file, Trim(section));
  if (!range) return false;
  const auto at = FindKey(file, *range, Trim(key));
  if (!at) return false;
  file.lines.erase(file.lines.begin() + static_cast<std::ptrdiff_t>(*at));
  return true;
}

// Takes the header and all lines up to the next header, blank and comment lines included. A second
// section of the same name stays.
bool DeleteSection(IniFile& file, const std::wstring& section) {
  const auto range = FindSection(file, Trim(section));
  if (!range) return false;
  file.lines.erase(file.lines.begin() + static_cast<std::ptrdiff_t>(range->header),
                   file.lines.begin() + static_cast<std::ptrdiff_t>(range->end));
  return true;
}

}  // namespace

// Reads and decodes the file anew on each call. A null section lists the sections, a null key
// lists the section's keys, and otherwise the value or the default is copied. The result is the
// number of characters copied, without the final null.
DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR returned, DWORD size,
                               LPCWSTR fileName) {
  if (!returned || size == 0) return 0;
  std::string native;
  DWORD error = ERROR_FILE_NOT_FOUND;
  std::optional<std::string> bytes;
  {
    // Held for the reading only; decoding and searching work on this call's own copy.
    std::lock_guard<std::mutex> g(ProfileLock());
    if (fileName && MapPath(fileName, &native, &error)) bytes = ReadAll(native, &error);
  }
  const IniFile file = bytes ? Decode(*bytes) : IniFile{};
  // Set before the copies, so that ERROR_MORE_DATA from a cut result replaces it.
  SetLastError(bytes ? ERROR_SUCCESS : error);

  if (!section) return CopyList(SectionNames(file), returned, size);
  if (!key) {
    const std::vector<std::wstring> keys = KeyNames(file, Trim(section));
    if (!keys.empty()) return CopyList(keys, returned, size);
    return CopyValue(DefaultText(defaultValue), returned, size);
  }
  if (const auto range = FindSection(file, Trim(section))) {
    if (const auto at = FindKey(file, *range, Trim(key))) {
      const Parsed p = ParseLine(file.lines[*at].text);
      // A key without an equals sign has no value and falls through to the default, while "a="
      // returns an empty string.
      if (p.hasValue) return CopyValue(p.value, returned, size);
    }
  }
  if (bytes) SetLastError(ERROR_FILE_NOT_FOUND);
  return CopyValue(DefaultText(defaultValue), returned, size);
}

// Reads, edits and replaces the whole file. A null key deletes the section, even when a value is
// given; a null value deletes the key.
BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR fileName) {
  if (!section || !fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string native;
  DWORD error = ERROR_PATH_NOT_FOUND;
  if (!MapPath(fileName, &native, &error)) {
    SetLastError(error);
    return FALSE;
  }
  // Held from reading to replacing, or two threads could start from the same content and the later
  // one would undo the other's edit.
  std::lock_guard<std::mutex> g(ProfileLock());
  const std::optional<std::string> bytes = ReadAll(native, &error);
  // A file that is not there counts as empty and may be created. Other read errors stop here, so
  // that a file that could not be read is not replaced by one holding just the new entry.
  if (!bytes && error != ERROR_FILE_NOT_FOUND) {
    SetLastError(error);
    return FALSE;
  }
  IniFile file = bytes ? Decode(*bytes) : IniFile{};
  bool changed;
  if (!key)
    changed = DeleteSection(file, section);
  else if (!value)
    changed = DeleteKey(file, section, key);
  else
    changed = SetValue(file, section, key, value);
  // Nothing to change is success: deleting a missing key or setting an equal line neither rewrites
  // the file nor creates one.
  if (!changed) return TRUE;
  if (!ReplaceFile(native, Encode(file), &error)) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}
