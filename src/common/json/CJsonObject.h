// The one JSON value class: parse, print, typed getters with defaults, members
// added, replaced and deleted, arrays appended to.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace neb {

enum JsonKind : int {
  kJsonFalse = 0,
  kJsonTrue = 1,
  kJsonNull = 2,
  kJsonInt = 3,
  kJsonDouble = 4,
  kJsonString = 5,
  kJsonArray = 6,
  kJsonObject = 7,
  // A member made by operator[] for a missing key: never printed, read as
  // missing, until something is added to it.
  kJsonPlaceholder = 8,
};

struct JsonNode {
  JsonNode* next = nullptr;
  JsonNode* previous = nullptr;
  JsonNode* child = nullptr;
  int kind = kJsonNull;
  std::string stringValue;
  unsigned long long intValue = 0;  // two's-complement bit pattern
  double doubleValue = 0.0;
  int sign = 1;  // -1: intValue is signed; 1: unsigned
  std::string name;
};

class CJsonObject {
 public:
  CJsonObject();
  explicit CJsonObject(const char* json);
  CJsonObject(const CJsonObject& other);
  // Works on a node of another object's tree without owning it.
  explicit CJsonObject(JsonNode* node);
  virtual ~CJsonObject();

  // Same as copying: a deep copy through the compact text.
  CJsonObject& operator=(const CJsonObject& other);

  void Clear();
  bool Parse(const char* json);
  bool Parse(const std::string& json);
  std::string ToString() const;
  std::string AsString() const;
  // The printed text with every member of one of these names (letter case
  // ignored, at any depth) printed as an empty string: for log lines.
  std::string ToStringBlanking(const std::vector<std::string>& names) const;
  bool KeyExist(const std::string& key) const;
  bool IsObject() const;
  bool IsArray() const;
  // Elements of an array node; 0 for any other node.
  int GetArraySize() const;
  const std::string& GetErrMsg() const { return m_error; }

  // Throw a const wchar_t* text when misused.
  CJsonObject& operator[](std::string key);
  CJsonObject& operator[](unsigned index);

  bool Get(const char* key, CJsonObject& out) const;
  CJsonObject GetSubObject(const char* key) const;
  CJsonObject GetSubArray(const char* key) const;
  std::string GetString(const char* key) const;
  int GetInt(const char* key, const int& defaultValue) const;
  long long GetInt64(const char* key, const long long& defaultValue) const;
  unsigned long long GetUInt64(const char* key, const unsigned long long& defaultValue) const;
  bool GetBool(const char* key, const bool& defaultValue) const;
  double GetDouble(const char* key, const double& defaultValue) const;

  bool Add(const char* key, const CJsonObject& value);
  bool Add(const char* key, const char* value);
  bool Add(const char* key, const std::string& value);
  bool Add(const char* key, int value);
  bool Add(const char* key, unsigned int value);
  bool Add(const char* key, long long value);
  bool Add(const char* key, unsigned long long value);
  // long is 64 bits here (int64_t, time_t, size_t); keeps such calls unambiguous.
  bool Add(const char* key, long value) { return Add(key, static_cast<long long>(value)); }
  bool Add(const char* key, unsigned long value) { return Add(key, static_cast<unsigned long long>(value)); }
  bool Add(const char* key, bool value);
  bool Add(const char* key, double value);

  bool Replace(const char* key, const CJsonObject& value);
  bool Replace(const char* key, bool value);
  bool Delete(const std::string& key);

  // Array appends.
  bool Add(const CJsonObject& value);
  bool Add(const std::string& value);

 private:
  JsonNode* Node() const { return m_root ? m_root : m_ref; }
  void SetError(const char* text);
  enum class StoreMode { kAdd, kReplace, kAppend };
  template <typename MakeValue>
  bool Store(StoreMode mode, const char* key, MakeValue makeValue);
  void ForgetCached(const JsonNode* member);

  JsonNode* m_root = nullptr;
  JsonNode* m_ref = nullptr;
  std::string m_error;
  std::map<unsigned, std::unique_ptr<CJsonObject>> m_indexCache;
  // Keyed by the member node rather than by the key's spelling: keys that
  // differ only in case reach the same member and must share one child, or a
  // replaced member would leave a child pointing at freed memory.
  std::map<const JsonNode*, std::unique_ptr<CJsonObject>> m_keyCache;
};

// The element at index, or null past the end or for a value that is no array
// (operator[] reports both only by throwing).
CJsonObject* ElementAt(CJsonObject& array, unsigned index);

}  // namespace neb
