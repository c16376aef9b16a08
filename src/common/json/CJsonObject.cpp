/*
 * Parses JSON text into a tree of linked nodes, reads and edits that tree, and prints it back. A
 * CJsonObject either owns a tree through m_root or, when handed out by operator[], refers through
 * m_ref to a node inside another object's tree. Such views are kept in the two caches, so a node's
 * view has to be dropped whenever the node is freed. Copies between objects go through text: the
 * source is printed and the result parsed again. Additions, replacements and array appends share
 * Store, which builds the new value before it touches the list.
 */
#include "common/json/CJsonObject.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace neb {
namespace {

const char kNullData[] = "json data is null!";
const char kNotObject[] = "not a json object! json array?";
const char kNotArray[] = "not a json array! json object?";
const char kParseError[] = "prase json string error at ";
const char kErrorStoreFailed[] = "update error info exception";
const wchar_t kNotMap[] = L"对象不是map,不能执行[]";
const wchar_t kBadIndex[] = L"下标不在有效范围内，或者操作对象不是数组";

// Deeper documents are refused so that parsing (and printing what was
// parsed) cannot run out of stack.
constexpr int kMaxDepth = 1000;

// Frees a node list, its siblings and all their descendants without
// recursion: each child list is spliced in front of the remaining siblings.
void FreeList(JsonNode* node) {
  while (node) {
    if (JsonNode* first = node->child) {
      JsonNode* last = first;
      while (last->next) last = last->next;
      // For a node A with children B and C and a sibling D, the list becomes A, B, C, D before A
      // is deleted. The previous links are left stale, since nothing reads them during the sweep.
      last->next = node->next;
      node->next = first;
      node->child = nullptr;
    }
    JsonNode* next = node->next;
    delete node;
    node = next;
  }
}

// Frees one detached node with its descendants.
void FreeTree(JsonNode* node) {
  if (!node) return;
  // FreeList follows next, so a link left here would free the siblings as well.
  node->next = nullptr;
  FreeList(node);
}

// Lets a half-built tree be released on an early return or an exception.
struct TreeDeleter {
  void operator()(JsonNode* node) const { FreeTree(node); }
};
using NodePtr = std::unique_ptr<JsonNode, TreeDeleter>;

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// Only ASCII letters fold; bytes of UTF-8 sequences must match exactly.
bool EqualsNoCase(const std::string& name, const char* key, size_t keyLen) {
  if (name.size() != keyLen) return false;
  const char* n = name.data();
  for (size_t i = 0; i < keyLen; ++i) {
    if (n[i] != key[i] && AsciiLower(n[i]) != AsciiLower(key[i])) return false;
  }
  return true;
}

// The first match in list order wins, so with both "id" and "ID" present only the earlier one is
// reachable. Placeholders are returned too; readers have to filter them out.
JsonNode* FindMember(const JsonNode* object, const char* key, size_t keyLen) {
  for (JsonNode* m = object->child; m; m = m->next) {
    if (EqualsNoCase(m->name, key, keyLen)) return m;
  }
  return nullptr;
}

// A null key is treated as the empty name.
inline const char* KeyText(const char* key) { return key ? key : ""; }

// Expects a detached item whose next and previous are null. It walks to the end of the list, so
// each call costs time in proportion to the children already there.
void Append(JsonNode* parent, JsonNode* item) {
  JsonNode* last = parent->child;
  if (!last) {
    parent->child = item;
    return;
  }
  while (last->next) last = last->next;
  last->next = item;
  item->previous = last;
}

// A null previous marks the first child, in which case the parent's child pointer has to move on.
// The item leaves with both links null, ready for FreeTree.
void Detach(JsonNode* parent, JsonNode* item) {
  if (item->previous)
    item->previous->next = item->next;
  else
    parent->child = item->next;
  if (item->next) item->next->previous = item->previous;
  item->next = item->previous = nullptr;
}

// The new item takes over the old one's position, so the printed order of members does not change.
// The old node comes out detached and is the caller's to free.
void ReplaceInList(JsonNode* parent, JsonNode* old, JsonNode* item) {
  item->previous = old->previous;
  item->next = old->next;
  if (old->previous)
    old->previous->next = item;
  else
    parent->child = item;
  if (old->next) old->next->previous = item;
  old->next = old->previous = nullptr;
}

// ---------------------------------------------------------------- parsing

// 10 to the power e. The common exponents come from a table filled through
// pow itself, so it only saves time and never changes a result. A local
// static, as objects of other files may parse during their own start-up.
double Pow10(long long e) {
  constexpr int kSpan = 22;
  struct Table {
    double values[2 * kSpan + 1];
    Table() {
      for (int i = -kSpan; i <= kSpan; ++i) values[i + kSpan] = std::pow(10.0, i);
    }
  };
  static const Table table;
  // The table starts at -22, so e = -2 reads slot 20.
  if (e >= -kSpan && e <= kSpan) return table.values[e + kSpan];
  return std::pow(10.0, static_cast<double>(e));
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes one code point as one to four bytes. U+20AC takes the three-byte branch: 0xE0|2, 0x80|2
// and 0x80|0x2C give E2 82 AC.
void AppendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Recursive descent: Value picks the rule by the first byte, and Container calls Value again for
// its elements. p_ only moves forward and end_ bounds the reads. A false from any rule ends the
// whole parse; nothing backtracks.
class Parser {
 public:
  Parser(const char* text, size_t len) : p_(text), end_(text + len) {}

  NodePtr Document() {
    // Only one value is read, and text after it is not looked at. Empty text fails, because Value
    // finds no first byte.
    SkipSpace();
    NodePtr root(new JsonNode);
    if (!Value(root.get())) return nullptr;
    return root;
  }

 private:
  // Bytes 1 to 32 all count as white space, which is wider than the four characters JSON names. A
  // zero byte is not skipped.
  void SkipSpace() {
    while (p_ < end_ && static_cast<unsigned char>(*p_) >= 1 && static_cast<unsigned char>(*p_) <= 32) ++p_;
  }
  // The zero given at the end of the text matches no token, so callers can compare without a
  // bounds check of their own.
  char Peek() const { return p_ < end_ ? *p_ : '\0'; }

  bool Literal(const char* word, size_t len, int kind, JsonNode* item) {
    // The byte after the word is not checked here: in "[nullx]" the word matches and Container
    // then rejects the x.
    if (static_cast<size_t>(end_ - p_) < len || std::memcmp(p_, word, len) != 0) return false;
    p_ += len;
    item->kind = kind;
    return true;
  }

  bool Value(JsonNode* item) {
    switch (Peek()) {
      case 'n':
        return Literal("null", 4, kJsonNull, item);
      case 'f':
        return Literal("false", 5, kJsonFalse, item);
      case 't':
        return Literal("true", 4, kJsonTrue, item);
      case '"':
        item->kind = kJsonString;
        return String(item->stringValue);
      case '[':
        return Container(item, kJsonArray, ']');
      case '{':
        return Container(item, kJsonObject, '}');
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return Number(item);
      default:
        return false;
    }
  }

  // Digits go into a double one by one (n = n * 10 + digit); the result is
  // a double only when there are fraction digits or a non-zero exponent.
  bool Number(JsonNode* item) {
    const char* q = p_;
    int sign = 1;
    if (*q == '-') {
      sign = -1;
      ++q;
    }
    // Whole numbers are exact up to 2^53; beyond that the double rounds, so 9007199254740993 is
    // held as 9007199254740992.
    double n = 0.0;
    if (q < end_ && *q == '0') {
      // After a leading zero no further digit is taken, so "[012]" fails when Container meets the
      // 1.
      ++q;
    } else if (q < end_ && *q >= '1' && *q <= '9') {
      do n = n * 10.0 + (*q++ - '0');
      while (q < end_ && IsDigit(*q));
    } else {
      return false;
    }
    long long scale = 0;
    bool fraction = false;
    // A dot counts only with a digit behind it. In "[1.]" the dot stays unread and Container
    // rejects it.
    if (end_ - q >= 2 && *q == '.' && IsDigit(q[1])) {
      fraction = true;
      ++q;
      do {
        n = n * 10.0 + (*q++ - '0');
        // "12.34" gives n = 1234 and scale = -2, which is multiplied out below as 1234 * 10^-2.
        --scale;
      } while (q < end_ && IsDigit(*q));
    }
    int exponent = 0;
    int exponentSign = 1;
    if (q < end_ && (*q == 'e' || *q == 'E')) {
      // The letter is consumed even when no digits follow; the exponent then stays 0 and "1e"
      // reads as the integer 1.
      ++q;
      if (q < end_ && *q == '+') {
        ++q;
      } else if (q < end_ && *q == '-') {
        exponentSign = -1;
        ++q;
      }
      // Beyond nine digits the result is 0 or infinite anyway; stop growing
      // before the int overflows.
      for (; q < end_ && IsDigit(*q); ++q) {
        if (exponent < 100000000) exponent = exponent * 10 + (*q - '0');
      }
    }
    p_ = q;
    item->sign = sign;
    // "1e2" becomes the double 100, "1.0" is a double as well, and "1e0" stays an integer.
    if (fraction || exponent != 0) {
      item->kind = kJsonDouble;
      item->doubleValue = sign * n * Pow10(scale + static_cast<long long>(exponent) * exponentSign);
      return true;
    }
    item->kind = kJsonInt;
    // Out of 64-bit reach the nearest value the integer can hold is taken.
    // A negative text stops at -2^63: its digits summed in a double may land
    // above 2^63 (-9223372036854775808 itself does) and would wrap positive.
    constexpr double kTwoTo63 = 9223372036854775808.0;
    constexpr double kTwoTo64 = 18446744073709551616.0;
    if (sign < 0) {
      // Negative values are stored as two's complement bits: "-5" becomes 0xFFFFFFFFFFFFFFFB, and
      // sign = -1 tells PrintInteger to read them as signed. 0x8000000000000000 is the pattern of
      // -2^63.
      item->intValue = n >= kTwoTo63 ? 0x8000000000000000ULL : 0ULL - static_cast<unsigned long long>(n);
    } else {
      item->intValue = n >= kTwoTo64 ? ~0ULL : static_cast<unsigned long long>(n);
    }
    return true;
  }

  // Reads four hexadecimal digits at p_; anything else fails the parse.
  bool Hex4(unsigned& value) {
    if (end_ - p_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = HexValue(p_[i]);
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    // p_ moves only once all four digits are known to be good.
    p_ += 4;
    return true;
  }

  // p_ stands after "\u".
  bool Unicode(std::string& out) {
    unsigned cp;
    if (!Hex4(cp)) return false;
    // An escaped zero or a low surrogate without its partner adds nothing to the string, and the
    // parse goes on.
    if (cp == 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return true;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate with no escape behind it is dropped; the text that follows is left for
      // String to read.
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return true;
      p_ += 2;
      unsigned low;
      if (!Hex4(low)) return false;
      // Here both halves are dropped, since the second escape has been consumed already.
      if (low < 0xDC00 || low > 0xDFFF) return true;
      // Each half carries ten bits. For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    AppendUtf8(out, cp);
    return true;
  }

  // An unterminated string runs to the end of the text and is accepted.
  bool String(std::string& out) {
    // Steps over the opening quote unchecked, so callers must have seen it with Peek.
    ++p_;
    for (;;) {
      const char* run = p_;
      while (p_ < end_ && *p_ != '"' && *p_ != '\\') ++p_;
      // Plain stretches are copied in one go; only quotes and backslashes stop the scan. Raw
      // control characters are therefore accepted as they are.
      out.append(run, p_);
      if (p_ >= end_) return true;
      if (*p_++ == '"') return true;
      // A lone backslash at the end of the text is dropped.
      if (p_ >= end_) return true;
      char c = *p_++;
      switch (c) {
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u':
          if (!Unicode(out)) return false;
          break;
        default:
          // Covers the quote, the backslash and the slash. An unknown escape keeps its letter, so
          // \q gives q.
          out += c;
      }
    }
  }

  // Links a fresh node after tail (or as the first child) and returns it.
  static JsonNode* NewChild(JsonNode* parent, JsonNode* tail) {
    // The node is linked before its value is parsed. Should the parse fail halfway, it is already
    // reachable from the root and gets freed with it.
    JsonNode* node = new JsonNode;
    if (tail) {
      tail->next = node;
      node->previous = tail;
    } else {
      parent->child = node;
    }
    return node;
  }

  // Arrays and objects: values (members for objects) separated by ',' up to
  // the closing bracket.
  bool Container(JsonNode* item, int kind, char close) {
    // The count drops again only on success, which is enough because a failure abandons the
    // parser. The 1001st nested container is refused.
    if (++depth_ > kMaxDepth) return false;
    item->kind = kind;
    ++p_;
    SkipSpace();
    if (Peek() != close) {
      for (JsonNode* tail = nullptr;;) {
        tail = NewChild(item, tail);
        SkipSpace();
        if (kind == kJsonObject && !MemberName(tail)) return false;
        // A comma must be followed by another element: in "[1,]" Value meets the bracket and
        // fails.
        if (!Value(tail)) return false;
        SkipSpace();
        char c = Peek();
        if (c == close) break;
        // The end of the text also lands here, so an unclosed container fails, unlike an unclosed
        // string.
        if (c != ',') return false;
        ++p_;
      }
    }
    ++p_;
    --depth_;
    return true;
  }

  // The name, white space, ':' and white space before a member's value.
  bool MemberName(JsonNode* member) {
    if (Peek() != '"' || !String(member->name)) return false;
    SkipSpace();
    if (Peek() != ':') return false;
    ++p_;
    SkipSpace();
    return true;
  }

  const char* p_;
  const char* end_;
  int depth_ = 0;
};

// A tree for the text, or none when it does not parse.
NodePtr ParseTree(const char* text, size_t len) {
  try {
    return Parser(text, len).Document();
  } catch (const std::bad_alloc&) {
    // Running out of memory looks the same to the caller as malformed text.
    return nullptr;
  }
}

// --------------------------------------------------------------- printing

// For each byte: 0 when it prints as itself, else the letter after the
// backslash ('u' for \u00XX).
struct EscapeTable {
  char code[256] = {};
  constexpr EscapeTable() {
    for (int c = 0; c < 0x20; ++c) code[c] = 'u';
    const char pairs[][2] = {{'"', '"'}, {'\\', '\\'}, {'\b', 'b'}, {'\t', 't'}, {'\n', 'n'}, {'\f', 'f'}, {'\r', 'r'}};
    // Must come after the loop above: backspace, tab, newline, form feed and carriage return lie
    // below 0x20 and replace the 'u' set there.
    for (const auto& pair : pairs) code[static_cast<unsigned char>(pair[0])] = pair[1];
  }
};
// Built at compile time, so printing works even during the start-up of other files' objects.
constexpr EscapeTable kEscape;

void PrintString(const std::string& text, std::string& out) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* run = p;
    while (p < end && !kEscape.code[static_cast<unsigned char>(*p)]) ++p;
    out.append(run, p);
    if (p == end) break;
    unsigned char c = static_cast<unsigned char>(*p++);
    char code = kEscape.code[c];
    if (code == 'u') {
      const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(esc, sizeof esc);
    } else {
      const char esc[2] = {'\\', code};
      out.append(esc, sizeof esc);
    }
  }
  out += '"';
}

// The same bits have two readings: all ones prints as -1 when sign is -1 and as
// 18446744073709551615 otherwise. Either extreme takes 20 characters, so the buffer is large
// enough.
void PrintInteger(const JsonNode* node, std::string& out) {
  char buf[24];
  std::to_chars_result r = node->sign == -1
                               ? std::to_chars(buf, buf + sizeof buf, static_cast<long long>(node->intValue))
                               : std::to_chars(buf, buf + sizeof buf, node->intValue);
  out.append(buf, r.ptr);
}

// Fixed point with six decimals, the same text as "%f". The buffer holds the
// largest double in full (309 digits before the point). JSON has no text for
// infinity or NaN, so those print as null rather than as unreadable output.
void PrintDouble(double value, std::string& out) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // A sign, 309 digits, the point and six decimals come to 317 characters, so the conversion
  // cannot run out of room.
  char buf[352];
  std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
  out.append(buf, r.ptr);
}

void PrintNode(const JsonNode* node, std::string& out) {
  switch (node->kind) {
    case kJsonFalse:
      out += "false";
      break;
    case kJsonTrue:
      out += "true";
      break;
    case kJsonNull:
      out += "null";
      break;
    case kJsonInt:
      PrintInteger(node, out);
      break;
    case kJsonDouble:
      PrintDouble(node->doubleValue, out);
      break;
    case kJsonString:
      PrintString(node->stringValue, out);
      break;
    case kJsonArray:
    case kJsonObject: {
      const bool object = node->kind == kJsonObject;
      out += object ? '{' : '[';
      bool first = true;
      for (const JsonNode* c = node->child; c; c = c->next) {
        // Skipped before the comma is written, so a member that was only looked up with operator[]
        // leaves no trace. This is also why a flag tracks the first printed child rather than its
        // position in the list.
        if (c->kind == kJsonPlaceholder) continue;
        if (!first) out += ',';
        first = false;
        if (object) {
          PrintString(c->name, out);
          out += ':';
        }
        PrintNode(c, out);
      }
      out += object ? '}' : ']';
      break;
    }
    default:  // placeholder: nothing
      break;
  }
}

std::string Print(const JsonNode* node) {
  std::string out;
  // No tree, a placeholder and exhausted memory all give the empty string, which no JSON value
  // prints as.
  if (!node || node->kind == kJsonPlaceholder) return out;
  try {
    PrintNode(node, out);
  } catch (const std::bad_alloc&) {
    return std::string();
  }
  return out;
}

// ---------------------------------------------------------- value factories

NodePtr MakeNode(int kind) {
  NodePtr node(new JsonNode);
  node->kind = kind;
  return node;
}

// sign tells how to read the bits, not whether the number is negative: -1 means signed, so a
// positive int added through Add carries -1 too.
NodePtr MakeInteger(unsigned long long bits, int sign) {
  NodePtr node = MakeNode(kJsonInt);
  node->intValue = bits;
  node->sign = sign;
  return node;
}

NodePtr MakeString(const char* text, size_t len) {
  NodePtr node = MakeNode(kJsonString);
  node->stringValue.assign(text, len);
  return node;
}

// Copies by printing and parsing. Placeholders are lost on the way, and doubles keep six decimals:
// 0.1234567 arrives as 0.123457. An empty object prints as no text, so it yields no tree and Store
// reports a parse error.
NodePtr CopyOf(const CJsonObject& value) {
  std::string text = value.ToString();
  return ParseTree(text.c_str(), text.size());
}

// Truncates toward zero, saturating at the type's range; NaN has no value.
template <typename T>
T Truncate(double value, T fallback) {
  // Has to come first: NaN fails both comparisons below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(value)) return fallback;
  // For int this is 2^31. Comparing with the power of two rather than the maximum avoids rounding
  // for 64-bit types, whose maximum has no exact double.
  const double limit = std::ldexp(1.0, std::numeric_limits<T>::digits);
  if (value >= limit) return std::numeric_limits<T>::max();
  // The extra 1.0 lets values that truncate to the minimum through: -2147483648.5 still gives
  // -2147483648 by the cast. For long long the subtraction rounds away, and -2^63 itself returns
  // the same minimum here.
  if (value <= static_cast<double>(std::numeric_limits<T>::min()) - 1.0) return std::numeric_limits<T>::min();
  return static_cast<T>(value);
}

}  // namespace

// ------------------------------------------------------------ CJsonObject

CJsonObject::CJsonObject() = default;

// Text that does not parse leaves the object empty with the error set.
CJsonObject::CJsonObject(const char* json) { Parse(json); }

// The copy owns its own tree, even when the source is a view into another one.
CJsonObject::CJsonObject(const CJsonObject& other) { Parse(other.ToString()); }

// Makes a view: the node belongs to another object's tree, so it goes into m_ref and is not freed
// by the destructor.
CJsonObject::CJsonObject(JsonNode* node) : m_ref(node) {}

CJsonObject::~CJsonObject() { Clear(); }

CJsonObject& CJsonObject::operator=(const CJsonObject& other) {
  if (this != &other) {
    // The text is taken before Clear because other may be a view into this very tree, as in a =
    // a["b"], and would be gone afterwards. Clear also drops m_ref, so a view that is assigned to
    // ends up owning a separate tree, whereas Parse edits the referred node in place.
    std::string text = other.ToString();
    Clear();
    Parse(text);
  }
  return *this;
}

// A view has no m_root, so only its link is dropped. The cached views still hold pointers to freed
// nodes when they are destroyed, but their destructors do not follow m_ref. m_error is kept.
void CJsonObject::Clear() {
  FreeTree(m_root);
  m_root = nullptr;
  m_ref = nullptr;
  m_indexCache.clear();
  m_keyCache.clear();
}

// Assigning the message may itself throw. That is swallowed, so reporting an error cannot turn a
// false return into an exception.
void CJsonObject::SetError(const char* text) {
  try {
    m_error = text;
  } catch (...) {
    try {
      m_error = kErrorStoreFailed;
    } catch (...) {
    }
  }
}

bool CJsonObject::Parse(const char* json) {
  if (!json) {
    SetError(kParseError);
    return false;
  }
  // The new tree is complete before anything old is touched, so a failed parse leaves the present
  // content in place.
  NodePtr tree = ParseTree(json, std::strlen(json));
  if (!tree) {
    SetError(kParseError);
    return false;
  }
  if (m_ref) {
    // Change the member in place inside the other object's tree; its name
    // and siblings stay.
    FreeList(m_ref->child);
    m_ref->child = tree->child;
    // The children now hang under m_ref; without this the tree's deleter would free them on
    // return.
    tree->child = nullptr;
    m_ref->kind = tree->kind;
    m_ref->intValue = tree->intValue;
    m_ref->doubleValue = tree->doubleValue;
    m_ref->stringValue = std::move(tree->stringValue);
    m_ref->sign = tree->sign;
    // The cached views point at the child nodes that were just freed.
    m_indexCache.clear();
    m_keyCache.clear();
  } else {
    Clear();
    m_root = tree.release();
  }
  return true;
}

// Passes a C string, so the text ends at the first zero byte.
bool CJsonObject::Parse(const std::string& json) { return Parse(json.c_str()); }

std::string CJsonObject::ToString() const { return Print(Node()); }

std::string CJsonObject::ToStringBlanking(const std::vector<std::string>& names) const {
  // The blanking is done on a copy; this object stays as it is.
  CJsonObject copy(*this);
  // Walked with a stack of its own: a deep document must not run out of stack.
  std::vector<JsonNode*> pending;
  if (JsonNode* root = copy.Node()) pending.push_back(root);
  while (!pending.empty()) {
    JsonNode* node = pending.back();
    pending.pop_back();
    for (JsonNode* m = node->child; m; m = m->next) {
      bool blank = false;
      if (node->kind == kJsonObject)
        for (const std::string& name : names) blank = blank || EqualsNoCase(m->name, name.data(), name.size());
      if (!blank) {
        pending.push_back(m);
        continue;
      }
      // Whatever the member held becomes an empty string: with the name "token",
      // {"Token":{"a":1},"b":2} prints as {"Token":"","b":2}. A blanked member is not pushed, as
      // nothing is left below it.
      FreeList(m->child);
      m->child = nullptr;
      m->kind = kJsonString;
      m->stringValue.clear();
    }
  }
  return copy.ToString();
}

// A string comes back bare, without quotes or escapes; other kinds come back as JSON text.
std::string CJsonObject::AsString() const {
  const JsonNode* node = Node();
  if (node && node->kind == kJsonString) return node->stringValue;
  return ToString();
}

bool CJsonObject::KeyExist(const std::string& key) const {
  const JsonNode* node = Node();
  if (!node || node->kind != kJsonObject) return false;
  for (const JsonNode* m = node->child; m; m = m->next) {
    // Compares the exact case, unlike FindMember: for {"Code":0}, KeyExist("code") is false
    // although GetInt("code") finds the member. Placeholders do not count as existing.
    if (m->kind != kJsonPlaceholder && m->name == key) return true;
  }
  return false;
}

bool CJsonObject::IsObject() const {
  const JsonNode* node = Node();
  return node && node->kind == kJsonObject;
}

bool CJsonObject::IsArray() const {
  const JsonNode* node = Node();
  return node && node->kind == kJsonArray;
}

int CJsonObject::GetArraySize() const {
  const JsonNode* node = Node();
  if (!node || node->kind != kJsonArray) return 0;
  int count = 0;
  for (const JsonNode* e = node->child; e; e = e->next) ++count;
  return count;
}

CJsonObject& CJsonObject::operator[](std::string key) {
  JsonNode* node = Node();
  // An empty object throws here too, and so does a placeholder: obj["a"]["b"] throws while "a" is
  // missing.
  if (!node || node->kind != kJsonObject) throw kNotMap;
  JsonNode* member = FindMember(node, key.data(), key.size());
  if (!member) {
    // A missing key gets a nameable but unprinted node, so the returned view has something to
    // fill. Parse or Add on the view then turns it into a real member.
    NodePtr placeholder = MakeNode(kJsonPlaceholder);
    placeholder->name = std::move(key);
    member = placeholder.release();
    Append(node, member);
  }
  // Keyed by the node's address rather than the name, so "a" and "A" share one view. An entry must
  // go when its node is freed, since a later node could get the same address.
  std::unique_ptr<CJsonObject>& child = m_keyCache[member];
  if (!child) child.reset(new CJsonObject(member));
  return *child;
}

CJsonObject& CJsonObject::operator[](unsigned index) {
  auto cached = m_indexCache.find(index);
  if (cached != m_indexCache.end()) return *cached->second;
  JsonNode* node = Node();
  if (!node || node->kind != kJsonArray) throw kBadIndex;
  // Walk on from the nearest cached element before the index, so visiting
  // an array in order stays linear.
  JsonNode* element = node->child;
  unsigned at = 0;
  // The index itself is not cached, or it would have returned above, so the entry before this one
  // is the nearest lower index. With 0 to 2 cached, index 5 starts at element 2 and takes three
  // steps.
  auto after = m_indexCache.lower_bound(index);
  if (after != m_indexCache.begin()) {
    auto before = std::prev(after);
    // An element view that was assigned to has lost its m_ref and cannot serve as a start; the
    // walk then begins at the first element.
    if (before->second->m_ref) {
      element = before->second->m_ref;
      at = before->first;
    }
  }
  for (; element && at < index; ++at) element = element->next;
  if (!element) throw kBadIndex;
  // Reached only for an element that exists, so a bad index leaves no empty entry in the cache.
  std::unique_ptr<CJsonObject>& child = m_indexCache[index];
  child.reset(new CJsonObject(element));
  return *child;
}

// Same lookup as operator[], with null in place of the exception for a bad index or a value that
// is not an array.
CJsonObject* ElementAt(CJsonObject& array, unsigned index) {
  try {
    return &array[index];
  } catch (const wchar_t*) {
    return nullptr;
  }
}

namespace {
// The member a getter reads: none for a node that is not an object, a
// missing member or a placeholder.
const JsonNode* ReadableMember(const JsonNode* node, const char* key) {
  if (!node || node->kind != kJsonObject) return nullptr;
  key = KeyText(key);
  const JsonNode* member = FindMember(node, key, std::strlen(key));
  return (member && member->kind != kJsonPlaceholder) ? member : nullptr;
}
}  // namespace

bool CJsonObject::Get(const char* key, CJsonObject& out) const {
  const JsonNode* member = ReadableMember(Node(), key);
  if (!member) return false;
  // out receives a copy made through text, not a view. When the member is missing it is left
  // unchanged.
  return out.Parse(Print(member));
}

// A missing member gives an empty object, which prints as no text.
CJsonObject CJsonObject::GetSubObject(const char* key) const {
  CJsonObject result;
  Get(key, result);
  return result;
}

CJsonObject CJsonObject::GetSubArray(const char* key) const {
  CJsonObject result;
  Get(key, result);
  const JsonNode* node = result.Node();
  // Anything but an array, a missing member included, becomes an empty array, so callers can loop
  // without checking.
  if (!node || node->kind != kJsonArray) result.Parse("[]");
  return result;
}

std::string CJsonObject::GetString(const char* key) const {
  const JsonNode* member = ReadableMember(Node(), key);
  // Other kinds are not converted: the number 5 gives an empty string, not "5".
  if (member && member->kind == kJsonString) return member->stringValue;
  return std::string();
}

int CJsonObject::GetInt(const char* key, const int& defaultValue) const {
  const JsonNode* member = ReadableMember(Node(), key);
  if (!member) return defaultValue;
  // Integers keep their low 32 bits, so 4294967297 gives 1, whereas doubles saturate at the range
  // of int.
  if (member->kind == kJsonInt) return static_cast<int>(static_cast<unsigned>(member->intValue));
  if (member->kind == kJsonDouble) return Truncate<int>(member->doubleValue, defaultValue);
  return defaultValue;
}

long long CJsonObject::GetInt64(const char* key, const long long& defaultValue) const {
  const JsonNode* member = ReadableMember(Node(), key);
  if (!member) return defaultValue;
  // The bits are reread as signed: 18446744073709551615 gives -1.
  if (member->kind == kJsonInt) return static_cast<long long>(member->intValue);
  if (member->kind == kJsonDouble) return Truncate<long long>(member->doubleValue, defaultValue);
  return defaultValue;
}

unsigned long long CJsonObject::GetUInt64(const char* key, const unsigned long long& defaultValue) const {
  const JsonNode* member = ReadableMember(Node(), key);
  if (!member) return defaultValue;
  if (member->kind == kJsonInt) return member->intValue;
  if (member->kind == kJsonDouble) return Truncate<unsigned long long>(member->doubleValue, defaultValue);
  return defaultValue;
}

bool CJsonObject::GetBool(const char* key, const bool& defaultValue) const {
  const JsonNode* member = ReadableMember(Node(), key);
  if (!member) return defaultValue;
  switch (member->kind) {
    case kJsonFalse:
      return false;
    case kJsonTrue:
      return true;
    // Any non-zero integer is true. Doubles and strings, "true" included, give the default.
    case kJsonInt:
      return member->intValue != 0;
    default:
      return defaultValue;
  }
}

double CJsonObject::GetDouble(const char* key, const double& defaultValue) const {
  const JsonNode* member = ReadableMember(Node(), key);
  if (!member) return defaultValue;
  if (member->kind == kJsonDouble) return member->doubleValue;
  if (member->kind == kJsonInt) {
    // The sign field picks the reading, as in PrintInteger; without it -1 would come out as about
    // 1.8e19.
    return member->sign == -1 ? static_cast<double>(static_cast<long long>(member->intValue))
                              : static_cast<double>(member->intValue);
  }
  return defaultValue;
}

// Must run before the node is freed. It destroys the view, so references obtained earlier from
// operator[] for this member end here.
void CJsonObject::ForgetCached(const JsonNode* member) { m_keyCache.erase(member); }

// The common path of Add, Replace and the array appends: check the node,
// make the value, then set, replace or append it.
template <typename MakeValue>
bool CJsonObject::Store(StoreMode mode, const char* key, MakeValue makeValue) {
  try {
    JsonNode* node = Node();
    if (!node && mode != StoreMode::kReplace) {
      // The first addition decides what an empty object becomes: an array for an append, an object
      // for a keyed Add. Replace does not create anything.
      node = m_root = new (std::nothrow) JsonNode;
      if (m_root) m_root->kind = mode == StoreMode::kAppend ? kJsonArray : kJsonObject;
    }
    if (!node) {
      SetError(kNullData);
      return false;
    }
    if (mode == StoreMode::kAppend) {
      if (node->kind != kJsonArray) {
        SetError(kNotArray);
        return false;
      }
    } else if (mode == StoreMode::kAdd && node->kind == kJsonPlaceholder) {
      // Fills in a member that operator[] reserved: obj["a"].Add("b", 1) on an empty {} gives
      // {"a":{"b":1}}.
      node->kind = kJsonObject;
    } else if (node->kind != kJsonObject) {
      SetError(kNotObject);
      return false;
    }
    // Built before the list changes, so a failure here leaves the members alone. It also lets
    // value be a view of the member about to be replaced, as it is copied before the old node is
    // freed.
    NodePtr item = makeValue();
    if (!item) {
      SetError(kParseError);
      return false;
    }
    if (mode == StoreMode::kAppend) {
      // Existing elements keep their positions, so m_indexCache stays valid.
      Append(node, item.release());
      return true;
    }
    item->name = KeyText(key);
    // Add on an existing key replaces it, ignoring case: Add("ID", 2) on {"id":1} gives {"ID":2},
    // in the same place.
    JsonNode* old = FindMember(node, item->name.data(), item->name.size());
    if (!old) {
      // Replacing a missing key returns false without setting an error.
      if (mode == StoreMode::kReplace) return false;
      Append(node, item.release());
      return true;
    }
    ReplaceInList(node, old, item.release());
    // Unlink, drop the view, then free: each step still needs the old pointer.
    ForgetCached(old);
    FreeTree(old);
    return true;
  } catch (const std::bad_alloc&) {
    SetError(kNullData);
    return false;
  }
}

bool CJsonObject::Add(const char* key, const CJsonObject& value) {
  return Store(StoreMode::kAdd, key, [&] { return CopyOf(value); });
}

bool CJsonObject::Add(const char* key, const char* value) {
  // A null value is stored as an empty string.
  value = KeyText(value);
  return Store(StoreMode::kAdd, key, [&] { return MakeString(value, std::strlen(value)); });
}

// Goes through the C string overload, so a value ends at its first zero byte.
bool CJsonObject::Add(const char* key, const std::string& value) { return Add(key, value.c_str()); }

bool CJsonObject::Add(const char* key, int value) {
  // Widening through long long keeps the sign: -3 becomes 0xFFFFFFFFFFFFFFFD, read back as signed
  // because of the -1.
  return Store(StoreMode::kAdd, key,
               [&] { return MakeInteger(static_cast<unsigned long long>(static_cast<long long>(value)), -1); });
}

bool CJsonObject::Add(const char* key, unsigned int value) {
  // Sign 1 marks the bits as unsigned, so large values do not print as negative.
  return Store(StoreMode::kAdd, key, [&] { return MakeInteger(value, 1); });
}

bool CJsonObject::Add(const char* key, long long value) {
  return Store(StoreMode::kAdd, key, [&] { return MakeInteger(static_cast<unsigned long long>(value), -1); });
}

bool CJsonObject::Add(const char* key, unsigned long long value) {
  return Store(StoreMode::kAdd, key, [&] { return MakeInteger(value, 1); });
}

bool CJsonObject::Add(const char* key, bool value) {
  return Store(StoreMode::kAdd, key, [&] { return MakeNode(value ? kJsonTrue : kJsonFalse); });
}

bool CJsonObject::Add(const char* key, double value) {
  return Store(StoreMode::kAdd, key, [&] {
    NodePtr node = MakeNode(kJsonDouble);
    // Infinity and NaN are stored as given and turn into null only when printed.
    node->doubleValue = value;
    node->sign = -1;
    return node;
  });
}

bool CJsonObject::Replace(const char* key, const CJsonObject& value) {
  return Store(StoreMode::kReplace, key, [&] { return CopyOf(value); });
}

bool CJsonObject::Replace(const char* key, bool value) {
  return Store(StoreMode::kReplace, key, [&] { return MakeNode(value ? kJsonTrue : kJsonFalse); });
}

bool CJsonObject::Delete(const std::string& key) {
  JsonNode* node = Node();
  if (!node) {
    SetError(kNullData);
    return false;
  }
  if (node->kind != kJsonObject) {
    SetError(kNotObject);
    return false;
  }
  // A key that is not there still counts as success. Of several members matching without regard to
  // case, only the first is removed.
  if (JsonNode* member = FindMember(node, key.data(), key.size())) {
    Detach(node, member);
    ForgetCached(member);
    FreeTree(member);
  }
  return true;
}

bool CJsonObject::Add(const CJsonObject& value) {
  // The null key is not read: an append returns before Store sets a name.
  return Store(StoreMode::kAppend, nullptr, [&] { return CopyOf(value); });
}

bool CJsonObject::Add(const std::string& value) {
  return Store(StoreMode::kAppend, nullptr, [&] { return MakeString(value.c_str(), std::strlen(value.c_str())); });
}

}  // namespace neb
