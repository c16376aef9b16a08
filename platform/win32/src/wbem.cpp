// WMI over the machine's /proc and /sys (below the facts root): each class
// is read afresh when a query runs, then filtered by the query's WHERE part.
#include <wbemidl.h>
#include <win32/comserver.h>
#include <win32/test/sysinfo.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "drmcards.h"
#include "machinefacts.h"
#include "sysfs.h"
#include "wbem_internal.h"

const CLSID CLSID_WbemLocator = {0x4590f811, 0x1d3a, 0x11d0, {0x89, 0x1f, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};
const IID IID_IWbemLocator = {0xdc12a687, 0x737f, 0x11cf, {0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};
const IID IID_IWbemServices = {0x9556dc99, 0x828c, 0x11cf, {0xa3, 0x7e, 0x00, 0xaa, 0x00, 0x32, 0x40, 0xc7}};
const IID IID_IEnumWbemClassObject = {0x027947e1, 0xd731, 0x11ce, {0xa3, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
const IID IID_IWbemClassObject = {0xdc12a681, 0x737f, 0x11cf, {0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};

using win32::detail::FactsPath;
using win32::detail::ReadFirstLine;

namespace {

std::atomic<bool> g_failConnect{false};
std::atomic<bool> g_failQuery{false};
// Records that CoInitializeSecurity has already succeeded once in this process.
std::atomic<bool> g_securitySet{false};

std::wstring LowerCase(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A property value: none, text or a number.
struct Prop {
  // Tells which of the two value fields counts; a kNull property exists in its class but has no
  // value, and Get returns it as VT_NULL.
  enum Kind { kNull, kText, kNumber } kind = kNull;
  std::wstring text;
  LONG number = 0;
};
// Empty text becomes a null property, so a fact that reads as empty matches IS NULL in a query.
// WText below differs: it keeps even an empty string as text.
Prop Text(const std::string& text) {
  Prop p;
  if (text.empty()) return p;
  p.kind = Prop::kText;
  p.text = Widen(text);
  return p;
}
Prop WText(const std::wstring& text) {
  Prop p;
  p.kind = Prop::kText;
  p.text = text;
  return p;
}
Prop Number(LONG n) {
  Prop p;
  p.kind = Prop::kNumber;
  p.number = n;
  return p;
}

// Properties in the class's order, names as WMI spells them.
using Object = std::vector<std::pair<std::wstring, Prop>>;

std::string Dmi(const char* name) { return ReadFirstLine(FactsPath(std::string("sys/class/dmi/id/") + name)); }

// Gives one object whatever could be read; unreadable facts show up as null properties, not as a
// missing row. The BIOS, computer system and processor readers work the same way.
std::vector<Object> BaseBoards() {
  return {{{L"Manufacturer", Text(Dmi("board_vendor"))},
           {L"Product", Text(Dmi("board_name"))},
           {L"SerialNumber", Text(Dmi("board_serial"))},
           {L"Version", Text(Dmi("board_version"))}}};
}

std::vector<Object> Bioses() {
  return {{{L"Manufacturer", Text(Dmi("bios_vendor"))}, {L"SMBIOSBIOSVersion", Text(Dmi("bios_version"))}}};
}

std::vector<Object> ComputerSystems() {
  return {{{L"Manufacturer", Text(Dmi("sys_vendor"))}, {L"Model", Text(Dmi("product_name"))}}};
}

// CPUID leaf 1 as Windows prints it: EDX (feature bits) then EAX (signature).
Prop ProcessorId() {
  using win32::detail::CpuinfoValue;
  const std::string family = CpuinfoValue("cpu family");
  if (family.empty()) return {};
  const unsigned f = std::strtoul(family.c_str(), nullptr, 10);
  const unsigned model = std::strtoul(CpuinfoValue("model").c_str(), nullptr, 10);
  const unsigned stepping = std::strtoul(CpuinfoValue("stepping").c_str(), nullptr, 10);
  // Packs the signature: stepping in bits 0-3, low model nibble in 4-7, family in 8-11, high model
  // bits from 16, and the family's excess over 15 from 20. Family 6, model 158, stepping 10 gives
  // 000906EA; family 25, model 33, stepping 0 gives 00A20F10.
  const unsigned eax = (stepping & 0xF) | ((model & 0xF) << 4) | ((f < 15 ? f : 15) << 8) | ((model >> 4) << 16) |
                       ((f > 15 ? f - 15 : 0) << 20);
  // The index is the EDX bit number, so the order must not change. Empty strings hold the place of
  // bits without a flag name and are skipped below.
  static const char* const kEdxBits[32] = {"fpu",  "vme",   "de",   "pse",     "tsc",  "msr", "pae",  "mce",
                                           "cx8",  "apic",  "",     "sep",     "mtrr", "pge", "mca",  "cmov",
                                           "pat",  "pse36", "pn",   "clflush", "",     "dts", "acpi", "mmx",
                                           "fxsr", "sse",   "sse2", "ss",      "ht",   "tm",  "ia64", "pbe"};
  std::istringstream flags(CpuinfoValue("flags"));
  std::vector<std::string> have;
  // Splitting into whole words keeps "sse" from being found inside "sse2".
  for (std::string flag; flags >> flag;) have.push_back(flag);
  unsigned edx = 0;
  for (unsigned bit = 0; bit < 32; ++bit) {
    if (*kEdxBits[bit] && std::find(have.begin(), have.end(), kEdxBits[bit]) != have.end()) edx |= 1u << bit;
  }
  // Sixteen hexadecimal digits and the terminator.
  char id[17];
  std::snprintf(id, sizeof id, "%08X%08X", edx, eax);
  return Text(id);
}

std::vector<Object> Processors() {
  using win32::detail::CpuinfoValue;
  return {{{L"Manufacturer", Text(CpuinfoValue("vendor_id"))},
           {L"Name", Text(CpuinfoValue("model name"))},
           {L"ProcessorId", ProcessorId()}}};
}

// Drivers built into the kernel carry its build date: "(2024-09-30)" at the
// end of proc/sys/kernel/version gives "20240930000000.000000-000".
Prop KernelDriverDate() {
  const std::string version = ReadFirstLine(FactsPath("proc/sys/kernel/version"));
  // Goes back from the last "(" to earlier ones until one opens a date. The test for open > 0
  // matters: at 0, open - 1 would wrap to npos and the search would start over from the end
  // without stopping.
  for (size_t open = version.rfind('('); open != std::string::npos && open > 0; open = version.rfind('(', open - 1)) {
    const std::string date = version.substr(open + 1, 11);
    // The size is tested first because the fixed indexes that follow rely on it; 11 is a
    // ten-character date plus the closing parenthesis.
    const bool shaped = date.size() == 11 && date[4] == '-' && date[7] == '-' && date[10] == ')' &&
                        std::all_of(date.begin(), date.end(), [](char c) {
                          return std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == ')';
                        });
    if (shaped) return Text(date.substr(0, 4) + date.substr(5, 2) + date.substr(8, 2) + "000000.000000-000");
  }
  return {};
}

std::vector<Object> VideoControllers() {
  std::vector<Object> out;
  const Prop date = KernelDriverDate();
  for (const auto& card : win32::detail::DrmCards()) {
    std::error_code ec;
    // With the error code, a check that fails does not throw and counts as no driver.
    const bool bound = std::filesystem::exists(card / "device" / "driver", ec);
    const std::wstring desc = win32::detail::DrmCardDescription(card);
    // 3: running at full power; 8: off line (no driver).
    out.push_back({{L"Availability", Number(bound ? 3 : 8)},
                   {L"Description", WText(desc)},
                   {L"DriverDate", date},
                   {L"Name", WText(desc)}});
  }
  return out;
}

// Directory order is unspecified; sorting keeps rows, and the numbers given to virtual adapters,
// stable from query to query. A folder that cannot be opened yields an empty list, because the
// error code replaces the exception.
std::vector<std::filesystem::path> SortedEntries(const std::string& folder) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(FactsPath(folder), ec)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

std::string Upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::vector<Object> NetworkAdapters() {
  std::vector<Object> out;
  // Counts only adapters without a PCI vendor file, so in name order they become ROOT\NET\0000,
  // ROOT\NET\0001 and so on.
  int virtualIndex = 0;
  for (const auto& net : SortedEntries("sys/class/net")) {
    std::string mac = Upper(ReadFirstLine(net / "address"));
    // An address made of zeros and colons alone is cleared, which Text then turns into a null
    // MACAddress.
    if (mac.find_first_not_of("0:") == std::string::npos) mac.clear();  // loopback and the like
    const auto dev = net / "device";
    std::error_code ec;
    Prop pnp, maker;
    if (std::filesystem::exists(dev / "vendor", ec)) {
      using win32::detail::HexFile;
      char id[96];
      // SUBSYS holds the subsystem device first and its vendor second: device a01f of vendor 8086
      // gives SUBSYS_A01F8086.
      std::snprintf(id, sizeof id, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X\\", HexFile(dev / "vendor"),
                    HexFile(dev / "device"), HexFile(dev / "subsystem_device"), HexFile(dev / "subsystem_vendor"),
                    HexFile(dev / "revision"));
      // "device" is a symbolic link; resolving it gives the slot directory, such as 0000:03:00.0,
      // which keeps two identical cards apart.
      const std::string slot = Upper(std::filesystem::canonical(dev, ec).filename().string());
      pnp = Text(id + slot);
      maker = WText(win32::detail::PciVendorName(HexFile(dev / "vendor")));
    } else {
      char id[32];
      std::snprintf(id, sizeof id, "ROOT\\NET\\%04d", virtualIndex++);
      pnp = Text(id);
    }
    out.push_back({{L"MACAddress", Text(mac)},
                   {L"Manufacturer", maker},
                   {L"Name", Text(net.filename().string())},
                   {L"PNPDeviceID", pnp}});
  }
  return out;
}

std::string Trimmed(std::string text) {
  // All-blank text returns early, since the length below needs a first and a last character. "  ab
  // " has them at 2 and 3, so two characters are kept.
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::vector<Object> DiskDrives() {
  std::vector<Object> out;
  for (const auto& block : SortedEntries("sys/block")) {
    std::error_code ec;
    if (!std::filesystem::exists(block / "device", ec)) continue;  // loop and ram devices
    const bool removable = ReadFirstLine(block / "removable") == "1";
    out.push_back({{L"MediaType", Text(removable ? "Removable Media" : "Fixed hard disk media")},
                   {L"Model", Text(Trimmed(ReadFirstLine(block / "device" / "model")))},
                   {L"SerialNumber", Text(Trimmed(ReadFirstLine(block / "device" / "serial")))}});
  }
  return out;
}

// Maps a class name to its reader. Keys must be lower case because ExecQuery folds the name before
// the lookup. The quick-fix class is listed with no rows, so a query for it succeeds with an empty
// result instead of failing with WBEM_E_INVALID_CLASS.
const std::map<std::wstring, std::function<std::vector<Object>()>>& Classes() {
  static const auto* classes = new std::map<std::wstring, std::function<std::vector<Object>()>>{
      {L"win32_baseboard", BaseBoards},
      {L"win32_bios", Bioses},
      {L"win32_computersystem", ComputerSystems},
      {L"win32_processor", Processors},
      {L"win32_videocontroller", VideoControllers},
      {L"win32_networkadapter", NetworkAdapters},
      {L"win32_diskdrive", DiskDrives},
      {L"win32_quickfixengineering", [] { return std::vector<Object>(); }},
  };
  return *classes;
}

// The result points into the object and lives no longer than it. Null means the class has no such
// property, which is different from a property of kind kNull.
const Prop* Find(const Object& object, const std::wstring& name) {
  const std::wstring folded = LowerCase(name);
  for (const auto& [n, p] : object)
    if (LowerCase(n) == folded) return &p;
  return nullptr;
}

// ---- WQL

struct Token {
  enum Kind { kWord, kText, kSymbol, kEnd } kind = kEnd;
  std::wstring text;
};

// Cuts a query into words, quoted texts and the symbols ( ) * and comma. Any other character
// outside quotes, or a quote left open, makes the whole query fail.
bool Tokenize(const std::wstring& query, std::vector<Token>& out) {
  size_t i = 0;
  while (i < query.size()) {
    const wchar_t c = query[i];
    if (std::iswspace(c)) {
      ++i;
    } else if (c == L'\'' || c == L'"') {
      // A text runs to the next quote of the kind that opened it, so the other kind may stand
      // inside: "it's" is one token.
      const size_t end = query.find(c, i + 1);
      if (end == std::wstring::npos) return false;
      out.push_back({Token::kText, query.substr(i + 1, end - i - 1)});
      i = end + 1;
    } else if (std::wcschr(L"()*,", c)) {
      out.push_back({Token::kSymbol, std::wstring(1, c)});
      ++i;
    } else if (std::iswalnum(c) || c == L'_') {
      size_t end = i;
      while (end < query.size() && (std::iswalnum(query[end]) || query[end] == L'_')) ++end;
      out.push_back({Token::kWord, query.substr(i, end - i)});
      i = end;
    } else {
      return false;
    }
  }
  // The closing kEnd token is what lets the parser look at the current token without a bounds
  // check.
  out.push_back({});
  return true;
}

// LIKE: % any run, _ one character, without regard to case.
bool Like(const std::wstring& text, size_t t, const std::wstring& pattern, size_t p) {
  for (; p < pattern.size(); ++p, ++t) {
    if (pattern[p] == L'%') {
      // Tries each place the rest of the pattern could start, the end of the text included, so %
      // also matches nothing. For "abc" against "a%c", the rest "c" fails at b and matches at c.
      for (size_t from = t; from <= text.size(); ++from)
        if (Like(text, from, pattern, p + 1)) return true;
      return false;
    }
    if (t >= text.size()) return false;
    if (pattern[p] != L'_' && std::towlower(pattern[p]) != std::towlower(text[t])) return false;
  }
  // The pattern has to cover the whole text: "ab" does not match "abc".
  return t == text.size();
}

using Condition = std::function<bool(const Object&)>;

// Recursive descent over the tokens: Query calls And, which calls Not, which calls Compare or, for
// a parenthesis, And again. Each level hands back a Condition built from the ones below. When a
// step returns false, its output parameters may be half filled and must not be used.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : m_tokens(std::move(tokens)) {}

  bool Query(std::vector<std::wstring>& selected, std::wstring& className, Condition& where) {
    if (!Keyword(L"select")) return false;
    if (Symbol(L"*")) {
      // An empty selection stands for all properties; ClassObject reads it that way.
      selected.clear();
    } else {
      do {
        if (Peek().kind != Token::kWord) return false;
        selected.push_back(Next().text);
      } while (Symbol(L","));
    }
    if (!Keyword(L"from") || Peek().kind != Token::kWord) return false;
    className = Next().text;
    where = [](const Object&) { return true; };
    if (Keyword(L"where") && !And(where)) return false;
    // Anything left over after the last condition makes the query invalid.
    return Peek().kind == Token::kEnd;
  }

 private:
  // The index stays in range because Keyword and Symbol step past matched tokens only, and Next
  // does not go beyond the closing kEnd.
  const Token& Peek() const { return m_tokens[m_at]; }
  const Token& Next() { return m_tokens[m_at < m_tokens.size() - 1 ? m_at++ : m_at]; }
  // The argument must be lower case, as just the token is folded. A quoted text never counts as a
  // keyword.
  bool Keyword(const wchar_t* word) {
    if (Peek().kind != Token::kWord || LowerCase(Peek().text) != word) return false;
    ++m_at;
    return true;
  }
  bool Symbol(const wchar_t* symbol) {
    if (Peek().kind != Token::kSymbol || Peek().text != symbol) return false;
    ++m_at;
    return true;
  }

  bool And(Condition& out) {
    if (!Not(out)) return false;
    while (Keyword(L"and")) {
      Condition right;
      if (!Not(right)) return false;
      // The left side is captured by copy because out itself is being replaced; a reference would
      // make the condition call itself. "a AND b AND c" nests as (a AND b) AND c.
      out = [l = out, right](const Object& o) { return l(o) && right(o); };
    }
    return true;
  }
  bool Not(Condition& out) {
    // NOT binds tighter than AND, so "NOT a AND b" means (NOT a) AND b. Calling itself allows a
    // repeated NOT.
    if (Keyword(L"not")) {
      Condition inner;
      if (!Not(inner)) return false;
      out = [inner](const Object& o) { return !inner(o); };
      return true;
    }
    if (Symbol(L"(")) return And(out) && Symbol(L")");
    return Compare(out);
  }
  bool Compare(Condition& out) {
    if (Peek().kind != Token::kWord) return false;
    // Copied, and later captured by value, because the condition runs in ExecQuery after the
    // parser and its tokens are gone.
    const std::wstring name = Next().text;
    if (Keyword(L"is")) {
      const bool negated = Keyword(L"not");
      if (!Keyword(L"null")) return false;
      out = [name, negated](const Object& o) {
        const Prop* p = Find(o, name);
        // A property the class does not have counts as null. For IS NOT NULL the comparison then
        // reads true != true, which is false.
        return (!p || p->kind == Prop::kNull) != negated;
      };
      return true;
    }
    if (Keyword(L"like")) {
      if (Peek().kind != Token::kText) return false;
      const std::wstring pattern = Next().text;
      out = [name, pattern](const Object& o) {
        const Prop* p = Find(o, name);
        // Missing, null and numeric properties do not match any pattern, so a NOT around the LIKE
        // lets them through.
        return p && p->kind == Prop::kText && Like(p->text, 0, pattern, 0);
      };
      return true;
    }
    return false;
  }

  std::vector<Token> m_tokens;
  size_t m_at = 0;
};

// ---- COM objects

// One interface and IUnknown.
template <class Self>
class Counted : public win32::ComObject<Self> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return this->Answer(riid, object, {&IID_IUnknown, &win32::IidOf<Self>()});
  }
};

class ClassObject final : public Counted<IWbemClassObject> {
 public:
  ClassObject(Object object, std::vector<std::wstring> selected)
      : m_object(std::move(object)), m_selected(std::move(selected)) {}
  HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, LONG, VARIANT* value, CIMTYPE* type, LONG* flavor) override {
    if (!name) return WBEM_E_INVALID_PARAMETER;
    // A property outside the SELECT list is reported as not found even though the object holds it.
    if (!m_selected.empty() && std::none_of(m_selected.begin(), m_selected.end(),
                                            [&](const std::wstring& s) { return LowerCase(s) == LowerCase(name); }))
      return WBEM_E_NOT_FOUND;
    const Prop* p = Find(m_object, name);
    if (!p) return WBEM_E_NOT_FOUND;
    if (type) *type = 0;
    if (flavor) *flavor = 0;
    // A null value pointer lets the caller ask merely whether the property exists.
    if (!value) return S_OK;
    // The caller's variant is overwritten, not released, so it must hold nothing that needs
    // freeing. A text result is newly allocated, and VariantClear frees it.
    VariantInit(value);
    if (p->kind == Prop::kText) {
      value->vt = VT_BSTR;
      value->bstrVal = SysAllocString(p->text.c_str());
    } else if (p->kind == Prop::kNumber) {
      value->vt = VT_I4;
      value->lVal = p->number;
    } else {
      value->vt = VT_NULL;
    }
    return S_OK;
  }

 private:
  Object m_object;
  std::vector<std::wstring> m_selected;
};

class Enumerator final : public Counted<IEnumWbemClassObject> {
 public:
  Enumerator(std::vector<Object> objects, std::vector<std::wstring> selected)
      : m_objects(std::move(objects)), m_selected(std::move(selected)) {}
  HRESULT STDMETHODCALLTYPE Next(LONG, ULONG count, IWbemClassObject** objects, ULONG* returned) override {
    if (!objects || !returned) return WBEM_E_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(m_lock);
    ULONG n = 0;
    for (; n < count && m_next < m_objects.size(); ++n) objects[n] = new ClassObject(m_objects[m_next++], m_selected);
    *returned = n;
    // Fewer objects than asked for means the end: with 3 rows and a count of 2, the first call
    // returns 2 with WBEM_S_NO_ERROR and the second returns 1 with WBEM_S_FALSE. The timeout is
    // ignored, as the rows are already there.
    return n == count ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
  }

 private:
  std::mutex m_lock;
  std::vector<Object> m_objects;
  std::vector<std::wstring> m_selected;
  size_t m_next = 0;
};

class Services final : public Counted<IWbemServices> {
 public:
  HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR language, const BSTR query, LONG, IWbemContext*,
                                      IEnumWbemClassObject** result) override {
    if (!result) return WBEM_E_INVALID_PARAMETER;
    *result = nullptr;
    if (!language || !query || LowerCase(language) != L"wql") return WBEM_E_INVALID_PARAMETER;
    if (g_failQuery) return WBEM_E_INVALID_QUERY;
    std::vector<Token> tokens;
    if (!Tokenize(query, tokens)) return WBEM_E_INVALID_QUERY;
    std::vector<std::wstring> selected;
    std::wstring className;
    Condition where;
    if (!Parser(std::move(tokens)).Query(selected, className, where)) return WBEM_E_INVALID_QUERY;
    // The class is looked up after parsing, so a malformed query reports WBEM_E_INVALID_QUERY
    // whatever class it names.
    auto it = Classes().find(LowerCase(className));
    if (it == Classes().end()) return WBEM_E_INVALID_CLASS;
    std::vector<Object> matching;
    // The reader returns a fresh list for this query, so matching rows can be moved out of it.
    for (Object& o : it->second())
      if (where(o)) matching.push_back(std::move(o));
    *result = new Enumerator(std::move(matching), std::move(selected));
    return S_OK;
  }
};

class Locator final : public Counted<IWbemLocator> {
 public:
  HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR nameSpace, const BSTR, const BSTR, const BSTR, LONG, const BSTR,
                                          IWbemContext*, IWbemServices** services) override {
    if (!services) return WBEM_E_INVALID_PARAMETER;
    *services = nullptr;
    // The test switch is checked before the namespace, so a forced failure wins over a wrong name.
    if (g_failConnect) return WBEM_E_ACCESS_DENIED;
    if (!nameSpace || LowerCase(nameSpace) != L"root\\cimv2") return WBEM_E_INVALID_NAMESPACE;
    *services = new Services;
    return S_OK;
  }
};

}  // namespace

namespace win32::detail {
IUnknown* NewWbemLocator() { return new Locator; }
}  // namespace win32::detail

// The text is a plain malloc block without a length prefix. It must be released with
// SysFreeString, and SysStringLen counts up to the first null.
BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  const size_t length = std::wcslen(text);
  auto* out = static_cast<OLECHAR*>(std::malloc((length + 1) * sizeof(OLECHAR)));
  if (out) std::wmemcpy(out, text, length + 1);
  return out;
}
void SysFreeString(BSTR text) { std::free(text); }
UINT SysStringLen(BSTR text) { return text ? static_cast<UINT>(std::wcslen(text)) : 0; }

void VariantInit(VARIANT* value) {
  if (value) std::memset(value, 0, sizeof *value);
}
HRESULT VariantClear(VARIANT* value) {
  if (!value) return E_INVALIDARG;
  if (value->vt == VT_BSTR) SysFreeString(value->bstrVal);
  // Zeroing the variant after the release makes a second VariantClear harmless, since the type is
  // VT_EMPTY by then.
  VariantInit(value);
  return S_OK;
}

HRESULT CoInitializeSecurity(void*, LONG, void*, void*, DWORD, DWORD, void*, DWORD, void*) {
  // The exchange tests and sets in one step, so when threads race exactly one gets S_OK.
  return g_securitySet.exchange(true) ? RPC_E_TOO_LATE : S_OK;
}
HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD, DWORD, OLECHAR*, DWORD, DWORD, void*, DWORD) {
  return proxy ? S_OK : E_INVALIDARG;
}

namespace win32test {
void FailWmiConnect(bool fail) { g_failConnect = fail; }
void FailWmiQuery(bool fail) { g_failQuery = fail; }
}  // namespace win32test
