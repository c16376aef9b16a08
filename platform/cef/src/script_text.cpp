/*
 * Reads script text as data, without evaluating it, and writes values back as text. One
 * recursive-descent parser moves a single index through the string: ParseCalls repeats Call until
 * the text ends, while JsValue::Parse wants exactly one Value and nothing after it. Arguments can
 * only be literals, so a variable, an operator or a nested call gets the whole text refused. The
 * bridge functions split their text at its first newline into a name and an array of arguments.
 * Json writes a value in a form that the same parser takes in.
 */
#include "script_text.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace cefimpl {
namespace {

// The cast matters: isalpha and isdigit are undefined for negative values, which UTF-8 bytes above
// 0x7F become where char is signed.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || std::isdigit(static_cast<unsigned char>(c)); }

// The code point travels as one wchar_t, so values above 0xFFFF need a wchar_t wider than 16 bits.
std::string Utf8Of(uint32_t codePoint) {
  return CefString(std::wstring(1, static_cast<wchar_t>(codePoint))).ToString();
}

// Deeper arrays and objects are refused, as the client's JSON object refuses
// them: reading (and freeing) a value recurses once per level.
constexpr int kMaxDepth = 1000;

// Holds the text by reference, so the string must outlive the parser. After a false return the
// index stays where reading stopped, with no way back: callers give up the parser then and ask it
// only TooDeep.
class Parser {
 public:
  explicit Parser(const std::string& s) : s_(s) {}

  bool TooDeep() const { return tooDeep_; }

  // Moves the index past spaces and comments, so trailing ones do not count as leftover text.
  bool AtEnd() {
    SkipSpace();
    return i_ >= s_.size();
  }

  // The first character picks the reader, and each nested array or object comes back here for its
  // elements. *out is assigned only on success.
  bool Value(ceftest::JsValue* out) {
    SkipSpace();
    if (i_ >= s_.size()) return false;
    char c = s_[i_];
    if (c == '{') return Object(out);
    if (c == '[') return Array(out);
    if (c == '"' || c == '\'') {
      std::string text;
      if (!String(&text)) return false;
      *out = ceftest::JsValue(std::move(text));
      return true;
    }
    if (c == '-' || c == '.' || std::isdigit(static_cast<unsigned char>(c))) return Number(out);
    // The word is read whole before it is compared, so "trueish" is refused rather than taken as
    // true with a rest. A character that starts no identifier gives an empty word and ends in the
    // final return false.
    std::string word = Identifier();
    if (word == "true" || word == "false") {
      *out = ceftest::JsValue(word == "true");
      return true;
    }
    if (word == "null") {
      *out = ceftest::JsValue::Null();
      return true;
    }
    if (word == "undefined") {
      *out = ceftest::JsValue();
      return true;
    }
    return false;
  }

  // name(args) with optional "window." and a closing ';'.
  bool Call(ScriptCall* out) {
    SkipSpace();
    std::string name = Identifier();
    while (!name.empty() && Take('.')) {
      std::string part = Identifier();
      if (part.empty()) return false;
      name += "." + part;
    }
    // "window.save(1)" yields the name "save"; "a.b(1)" still has a dot after this and is refused.
    if (name.rfind("window.", 0) == 0) name = name.substr(7);
    if (name.empty() || name.find('.') != std::string::npos) return false;
    SkipSpace();
    if (!Take('(')) return false;
    size_t start = i_;
    SkipSpace();
    // An empty list is settled here, because after a comma the loop demands a value: "f()" passes,
    // "f(1,)" does not.
    if (!Take(')')) {
      for (;;) {
        ceftest::JsValue v;
        if (!Value(&v)) return false;
        out->args.push_back(std::move(v));
        SkipSpace();
        if (Take(')')) break;
        if (!Take(',')) return false;
      }
    }
    out->function = name;
    // The index is now just past the ')'. For "f( 1, 2 )" start is 2 and the index 9, so 6
    // characters are cut out and trimmed to "1, 2". This is the source as written, comments
    // between arguments included.
    out->argsText = Trim(s_.substr(start, i_ - 1 - start));
    SkipSpace();
    // The result is ignored, so the semicolon may be missing even between two calls.
    Take(';');
    return true;
  }

 private:
  static std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    size_t e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
  }

  void SkipSpace() {
    while (i_ < s_.size()) {
      if (std::isspace(static_cast<unsigned char>(s_[i_]))) {
        ++i_;
      } else if (s_.compare(i_, 2, "//") == 0) {
        i_ = s_.find('\n', i_);
        if (i_ == std::string::npos) i_ = s_.size();
      } else if (s_.compare(i_, 2, "/*") == 0) {
        size_t end = s_.find("*/", i_ + 2);
        i_ = end == std::string::npos ? s_.size() : end + 2;
      } else {
        return;
      }
    }
  }

  bool Take(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }

  // Returns an empty string and leaves the index alone when no identifier starts here; callers
  // test for that.
  std::string Identifier() {
    size_t start = i_;
    if (i_ < s_.size() && IsIdentStart(s_[i_]))
      while (i_ < s_.size() && IsIdentChar(s_[i_])) ++i_;
    return s_.substr(start, i_ - start);
  }

  // Demands exactly this many digits: "41" with digits 2 gives 4 * 16 + 1 = 65.
  bool Hex(size_t digits, uint32_t* out) {
    if (i_ + digits > s_.size()) return false;
    *out = 0;
    for (size_t k = 0; k < digits; ++k) {
      char c = s_[i_++];
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
      *out = *out * 16 +
             static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    return true;
  }

  // Entered with the index just past the backslash. Characters without a meaning of their own
  // stand for themselves, which is how escaped quotes and backslashes get through.
  bool Escape(std::string* text) {
    if (i_ >= s_.size()) return false;
    char c = s_[i_++];
    switch (c) {
      case 'n':
        *text += '\n';
        return true;
      case 'r':
        *text += '\r';
        return true;
      case 't':
        *text += '\t';
        return true;
      case 'b':
        *text += '\b';
        return true;
      case 'f':
        *text += '\f';
        return true;
      case 'v':
        *text += '\v';
        return true;
      case '0':
        *text += '\0';
        return true;
      case '\n':
        return true;  // line continuation
      case 'x': {
        uint32_t cp;
        if (!Hex(2, &cp)) return false;
        *text += Utf8Of(cp);
        return true;
      }
      case 'u': {
        uint32_t cp;
        if (Take('{')) {
          size_t end = s_.find('}', i_);
          if (end == std::string::npos || end == i_ || !Hex(end - i_, &cp)) return false;
          ++i_;
        } else if (!Hex(4, &cp)) {
          return false;
        }
        uint32_t low;
        // Two escapes that form a surrogate pair become one code point: D83D and DE00 give 0x10000
        // + 0xF400 + 0x200 = 0x1F600. A second escape that is no low surrogate refuses the string.
        if (cp >= 0xD800 && cp <= 0xDBFF && s_.compare(i_, 2, "\\u") == 0) {
          i_ += 2;
          if (!Hex(4, &low) || low < 0xDC00 || low > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        *text += Utf8Of(cp);
        return true;
      }
      default:
        *text += c;
        return true;
    }
  }

  // The caller has seen the opening quote at the index. Only the same quote closes the string, so
  // "it's" needs no escape; a bare newline or the end of the text refuses it.
  bool String(std::string* text) {
    char quote = s_[i_++];
    while (i_ < s_.size()) {
      char c = s_[i_++];
      if (c == quote) return true;
      if (c == '\n') return false;
      if (c != '\\') {
        *text += c;
      } else if (!Escape(text)) {
        return false;
      }
    }
    return false;
  }

  bool Number(ceftest::JsValue* out) {
    const char* start = s_.c_str() + i_;
    char* end = nullptr;
    double d = std::strtod(start, &end);
    if (end == start) return false;
    i_ += static_cast<size_t>(end - start);
    // strtod stops at the first character it can't use; without this check "12px" would pass as 12
    // with "px" left over.
    if (i_ < s_.size() && IsIdentChar(s_[i_])) return false;
    *out = ceftest::JsValue(d);
    return true;
  }

  // Counts a level in for the length of an array or object.
  class Level {
   public:
    explicit Level(Parser& p) : p_(p) {
      // The 1000th level still passes and the 1001st sets the flag. It is never cleared, so it
      // survives the unwinding and tells the caller why the text was refused.
      if (++p_.depth_ > kMaxDepth) p_.tooDeep_ = true;
    }
    // Runs on every way out of the reader, so siblings do not add up: "[[],[]]" reaches depth 2,
    // not 3.
    ~Level() { --p_.depth_; }
    bool TooDeep() const { return p_.tooDeep_; }

   private:
    Parser& p_;
  };

  bool Array(ceftest::JsValue* out) {
    Level level(*this);
    if (level.TooDeep()) return false;
    ++i_;
    std::vector<ceftest::JsValue> items;
    for (;;) {
      SkipSpace();
      // Tested before each value as well as after it, which admits "[]" and a trailing comma as in
      // "[1,]"; "[,]" fails in Value. Object does the same.
      if (Take(']')) break;
      ceftest::JsValue v;
      if (!Value(&v)) return false;
      items.push_back(std::move(v));
      SkipSpace();
      if (Take(']')) break;
      if (!Take(',')) return false;
    }
    *out = ceftest::JsValue::Array(std::move(items));
    return true;
  }

  bool Object(ceftest::JsValue* out) {
    Level level(*this);
    if (level.TooDeep()) return false;
    ++i_;
    ceftest::JsValue::Members members;
    for (;;) {
      SkipSpace();
      if (Take('}')) break;
      std::string key;
      if (i_ < s_.size() && (s_[i_] == '"' || s_[i_] == '\'')) {
        if (!String(&key)) return false;
      } else {
        key = Identifier();
        if (key.empty()) return false;
      }
      SkipSpace();
      if (!Take(':')) return false;
      ceftest::JsValue v;
      if (!Value(&v)) return false;
      // Appended without looking for an equal key: duplicates all stay, in the order of the text.
      members.emplace_back(std::move(key), std::move(v));
      SkipSpace();
      if (Take('}')) break;
      if (!Take(',')) return false;
    }
    *out = ceftest::JsValue::Object(std::move(members));
    return true;
  }

  const std::string& s_;
  size_t i_ = 0;
  int depth_ = 0;
  bool tooDeep_ = false;
};

void LogTooDeep(const std::string& text) {
  fprintf(stderr, "browser framework: script text nested deeper than %d levels refused (%zu bytes)\n", kMaxDepth,
          text.size());
}

void AppendJsonString(const std::string& s, std::string* out) {
  *out += '"';
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      *out += '\\';
      *out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      snprintf(buf, sizeof(buf), "\\u%04x", c);
      *out += buf;
    } else {
      *out += static_cast<char>(c);
    }
  }
  *out += '"';
}

}  // namespace

// All or nothing: one call that can't be read discards those before it. Text with only spaces or
// comments gives nullopt too, so a returned list is never empty.
std::optional<std::vector<ScriptCall>> ParseCalls(const std::string& code) {
  Parser p(code);
  std::vector<ScriptCall> calls;
  while (!p.AtEnd()) {
    ScriptCall c;
    if (!p.Call(&c)) {
      if (p.TooDeep()) LogTooDeep(code);
      return std::nullopt;
    }
    calls.push_back(std::move(c));
  }
  if (calls.empty()) return std::nullopt;
  return calls;
}

// For "save\n[1,2]" the name is "save" and BridgeCallArguments gives 1 and 2. Without a newline
// the name is empty.
std::string BridgeCallName(const std::string& text) {
  const size_t cut = text.find('\n');
  return cut == std::string::npos ? std::string() : text.substr(0, cut);
}

std::optional<std::vector<ceftest::JsValue>> BridgeCallArguments(const std::string& text) {
  const size_t cut = text.find('\n');
  if (cut == std::string::npos) return std::nullopt;
  auto args = ceftest::JsValue::Parse(text.substr(cut + 1));
  // Only an array counts as arguments; "[]" gives an empty list, which callers can tell from
  // nullopt.
  if (!args || args->type() != ceftest::JsValue::Type::Array) return std::nullopt;
  return args->Items();
}

}  // namespace cefimpl

namespace ceftest {

JsValue JsValue::Null() {
  JsValue v;
  v.type_ = Type::Null;
  return v;
}

JsValue JsValue::Array(std::vector<JsValue> items) {
  JsValue v;
  v.type_ = Type::Array;
  v.items_ = std::move(items);
  return v;
}

JsValue JsValue::Object(Members members) {
  JsValue v;
  v.type_ = Type::Object;
  v.members_ = std::move(members);
  return v;
}

std::optional<JsValue> JsValue::Parse(const std::string& text) {
  cefimpl::Parser p(text);
  JsValue v;
  // The AtEnd test refuses a second value, as in "1 2".
  if (!p.Value(&v) || !p.AtEnd()) {
    if (p.TooDeep()) cefimpl::LogTooDeep(text);
    return std::nullopt;
  }
  return v;
}

// Gives the first of several equal keys. The pointer leads into this value and must not be used
// once it is changed or destroyed.
const JsValue* JsValue::Find(const std::string& key) const {
  for (auto& [k, v] : members_)
    if (k == key) return &v;
  return nullptr;
}

std::string JsValue::Json() const {
  std::string out;
  switch (type_) {
    case Type::Undefined:
      return "undefined";
    case Type::Null:
      return "null";
    case Type::Bool:
      return bool_ ? "true" : "false";
    case Type::Number: {
      char buf[32];
      // Whole numbers below 2^53 print without fraction or exponent, so 3.0 gives "3". Others get
      // 17 significant digits, enough to read the same double back.
      if (std::trunc(number_) == number_ && std::fabs(number_) < 9007199254740992.0)
        snprintf(buf, sizeof(buf), "%.0f", number_);
      else
        snprintf(buf, sizeof(buf), "%.17g", number_);
      return buf;
    }
    case Type::String:
      cefimpl::AppendJsonString(string_, &out);
      return out;
    case Type::Array:
      out = "[";
      for (size_t i = 0; i < items_.size(); ++i) out += (i ? "," : "") + items_[i].Json();
      return out + "]";
    case Type::Object:
      out = "{";
      for (size_t i = 0; i < members_.size(); ++i) {
        if (i) out += ",";
        cefimpl::AppendJsonString(members_[i].first, &out);
        out += ":" + members_[i].second.Json();
      }
      return out + "}";
  }
  return out;
}

// The type is compared first, so the number 1 differs from the string "1". Arrays and objects
// recurse, and members must also come in the same order.
bool JsValue::operator==(const JsValue& o) const {
  if (type_ != o.type_) return false;
  switch (type_) {
    case Type::Undefined:
    case Type::Null:
      return true;
    case Type::Bool:
      return bool_ == o.bool_;
    case Type::Number:
      return number_ == o.number_;
    case Type::String:
      return string_ == o.string_;
    case Type::Array:
      return items_ == o.items_;
    case Type::Object:
      return members_ == o.members_;
  }
  return false;
}

}  // namespace ceftest
