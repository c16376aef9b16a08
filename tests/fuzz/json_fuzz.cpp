// libFuzzer target for the JSON object: parse, print, parse the print again,
// then poke the getters, copies and the index operators.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/json/CJsonObject.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// True when the compact text has a number outside strings: numbers may
// drift when read back (digits are summed in a double), the rest must not.
bool HasNumber(const std::string& text) {
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      return true;
    }
  }
  return false;
}

void ReadEverything(neb::CJsonObject& json, const char* key) {
  json.KeyExist(key);
  json.GetString(key);
  json.GetInt(key, 0);
  json.GetInt64(key, 0);
  json.GetUInt64(key, 0);
  json.GetBool(key, false);
  json.GetDouble(key, 0.0);
  json.GetSubObject(key).ToString();
  json.GetSubArray(key).ToString();
  json.AsString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  neb::CJsonObject json;
  if (!json.Parse(input)) {
    Check(json.ToString().empty());
    return 0;
  }
  const std::string printed = json.ToString();
  neb::CJsonObject again;
  Check(again.Parse(printed));
  if (!HasNumber(printed)) Check(again.ToString() == printed);

  neb::CJsonObject copy(json);
  Check(copy.ToString() == again.ToString());

  // The print for log lines is JSON too, and blanks what it names.
  neb::CJsonObject blanked;
  Check(blanked.Parse(json.ToStringBlanking({"token", "data"})));
  if (json.IsObject() && json.KeyExist("data")) {
    neb::CJsonObject data = blanked.GetSubObject("data");
    Check(blanked.KeyExist("data") && blanked.GetString("data").empty() && !data.IsObject() && !data.IsArray());
  }

  const char* keys[] = {"a", "A", "type", "data", ""};
  for (const char* key : keys) ReadEverything(json, key);

  // Index operators never change what prints unless something is added.
  try {
    neb::CJsonObject& child = json["a"];
    ReadEverything(child, "b");
    child[0u].ToString();
  } catch (const wchar_t*) {
  }
  try {
    json[0u]["x"].ToString();
  } catch (const wchar_t*) {
  }
  try {
    json[1u].GetInt("x", 0);
  } catch (const wchar_t*) {
  }
  Check(json.ToString() == printed);

  // Changes through children land in the parent's tree and still print as
  // readable text.
  try {
    json["zz"].Add("k", 1);
    json["a"].Parse("[1,{\"x\":\"y\"}]");
    json["a"][1u].Add("x", std::string("z"));
    json.Replace("A", true);
    json.Delete("type");
  } catch (const wchar_t*) {
  }
  json.Add(again);
  Check(neb::CJsonObject().Parse(json.ToString()) || json.ToString().empty());
  return 0;
}
