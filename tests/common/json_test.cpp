/*
 * Holds CJsonObject to its visible behaviour: which text it accepts, how it prints and converts
 * values, how lookups and edits act on the tree, and how failures are reported. The helpers turn a
 * result into something comparable: Printed gives the compact text after a parse, Thrown the wide
 * text of an exception, PrintfF the platform's own fixed notation. The tests build their own
 * objects and share just these helpers and the constant texts, so they do not depend on the order
 * they run in. Edits made through a child reference are mostly checked by printing the root
 * afterwards.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/json/CJsonObject.h"

using neb::CJsonObject;

namespace {

// Compared for equality with GetErrMsg(), so the spelling here must match the reported text letter
// for letter.
const char kParseError[] = "prase json string error at ";
const char kNullData[] = "json data is null!";
const char kNotObject[] = "not a json object! json array?";
const char kNotArray[] = "not a json array! json object?";
const std::wstring kNotMap = L"对象不是map,不能执行[]";
const std::wstring kBadIndex = L"下标不在有效范围内，或者操作对象不是数组";

// Uses a fresh object per call, so nothing from an earlier text can leak into the result. A failed
// parse is recorded without stopping the test, and the caller's comparison still runs on whatever
// ToString() gives.
std::string Printed(const std::string& text) {
  CJsonObject json;
  EXPECT_TRUE(json.Parse(text)) << text;
  return json.ToString();
}

// Runs f and returns the wide text it throws (empty when it does not throw).
std::wstring Thrown(const std::function<void()>& f) {
  // Only a thrown const wchar_t* is turned into a result. An exception of another type passes
  // through and makes googletest fail the test.
  try {
    f();
  } catch (const wchar_t* text) {
    return text;
  }
  return std::wstring();
}

// Reference for "%f" output. The longest value used here is -DBL_MAX: a sign, 309 digits, the
// point and six decimals make 317 characters, so 512 is enough and nothing is cut off.
std::string PrintfF(double value) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%f", value);
  return buf;
}

}  // namespace

TEST(Json, ParsesAndPrintsCompact) {
  struct Case {
    std::string in, out;
  };
  // A fraction or an exponent other than zero makes a number print with six decimals: 1e3 gives
  // 1000.000000, while 5e0 stays 5. Text after the first complete value is ignored, which is why
  // 00 gives 0 and 1. gives 1 here, although the same texts are refused inside an array.
  const std::vector<Case> cases = {
      // numbers
      {"-5", "-5"},
      {"0.1", "0.100000"},
      {"1e3", "1000.000000"},
      {"5e0", "5"},
      {"1.0", "1.000000"},
      {"15e-1", "1.500000"},
      {"-1.5E+2", "-150.000000"},
      {"1e-7", "0.000000"},
      {"-0", "0"},
      {"00", "0"},
      {"1.", "1"},
      {"4294967295", "4294967295"},
      {"4294967296", "4294967296"},
      {"-2147483649", "-2147483649"},
      // -2^63 itself sums to just above 2^63 in a double; it must not wrap
      {"-9223372036854775808", "-9223372036854775808"},
      {"-10000000000000000000", "-9223372036854775808"},
      {"9007199254740993", "9007199254740992"},  // digits are summed in a double
      // out of 64-bit reach: the nearest value the integer can hold
      {"18446744073709551615", "18446744073709551615"},
      {"1844674407370955161500", "18446744073709551615"},
      {"-18446744073709551616", "-9223372036854775808"},
      // infinite results have no JSON text
      {"1e400", "null"},
      {"-1e99999999999999", "null"},
      {"1e-400", "0.000000"},
      // literals, white space, trailing text
      {"\x01\x20\t\ntrue", "true"},
      {"nullx", "null"},
      {"false", "false"},
      {"{\"a\":1} and more", "{\"a\":1}"},
      {"[ 1 , [ ] ,{ } , \"x\" ]", "[1,[],{},\"x\"]"},
      {"{ \"a\" : [ ] , \"b\" : { \"c\" : null } }", "{\"a\":[],\"b\":{\"c\":null}}"},
      {"{\"a\":1,\"a\":2}", "{\"a\":1,\"a\":2}"},
      // strings
      {"\"a\\/b\"", "\"a/b\""},
      {"\"\\t\\u0001\\u001f\x7f\"", "\"\\t\\u0001\\u001f\x7f\""},
      {"\"\\b\\f\\n\\r\\\"\\\\\"", "\"\\b\\f\\n\\r\\\"\\\\\""},
      {"\"\\q\\'\"", "\"q'\""},
      {"\"\\u00e9\\u4E2D\"", "\"\xC3\xA9\xE4\xB8\xAD\""},
      {"\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\""},
      {"\"\\ud840\\udc00\"", "\"\xF0\xA0\x80\x80\""},
      {"\"\\u0000x\"", "\"x\""},
      {"\"\\udc00x\"", "\"x\""},         // lone low surrogate
      {"\"\\ud83dx\"", "\"x\""},         // high surrogate without a second escape
      {"\"\\ud83d\\u0041x\"", "\"x\""},  // second escape not a low surrogate
      {"\"\xE4\xB8\xAD\xFF\"", "\"\xE4\xB8\xAD\xFF\""},
      {"\"unterminated", "\"unterminated\""},
      {"\"ends in \\", "\"ends in \""},
      {"{\"na\\\"me\":\"\"}", "{\"na\\\"me\":\"\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(Printed(c.in), c.out) << c.in;
}

// A failed Parse must return false, set the message and leave the earlier content as it was.
TEST(Json, RefusesBadTextAndKeepsOldContent) {
  // Several of these pass at the top level but not in brackets: after nullx the rest is ignored,
  // whereas [nullx] needs a comma or a closing bracket right after null. Likewise an unterminated
  // string is accepted alone, but an array or object that ends early is not.
  const std::vector<std::string> bad = {
      "",          " \t",
      "[00]",      "[1,]",
      "[1 2]",     "[1.]",
      "[nullx]",   "[",
      "{",         "{\"a\" 1}",
      "{a:1}",     "{\"a\":1,}",
      "{\"a\":",   "-",
      "-x",        "+1",
      ".5",        "nul",
      "tru",       "\"\\uZZZZ\"",
      "\"\\u12\"", "\"\\ud83d\\u12\"",
      "[\"a\"",
  };
  for (const std::string& text : bad) {
    // A new object for each text, so that a message left by one failure cannot satisfy the check
    // for the next.
    CJsonObject json("{\"keep\":1}");
    EXPECT_FALSE(json.Parse(text)) << text;
    EXPECT_EQ(json.GetErrMsg(), kParseError) << text;
    EXPECT_EQ(json.ToString(), "{\"keep\":1}") << text;
  }
  // A constructor has no result to return, so a failed parse shows up as an empty text together
  // with the message.
  CJsonObject fromText("[1,");
  EXPECT_EQ(fromText.ToString(), "");
  EXPECT_EQ(fromText.GetErrMsg(), kParseError);
  EXPECT_FALSE(fromText.Parse(static_cast<const char*>(nullptr)));
}

TEST(Json, ParseStopsAtNulInStdString) {
  CJsonObject json;
  // The explicit length keeps the NUL and what follows in the string: 3 + 1 + 7 = 11 characters.
  // Parsing ends at the NUL, so the tail counts for nothing.
  EXPECT_TRUE(json.Parse(std::string("[1]\0garbage", 11)));
  EXPECT_EQ(json.ToString(), "[1]");
  // What is left before the NUL is "[1", an array without its end.
  EXPECT_FALSE(json.Parse(std::string("[1\0]", 4)));
}

TEST(Json, NestingIsBoundedSoDeepTextCannotExhaustTheStack) {
  auto nested = [](int depth, char open, char close, const std::string& inner) {
    return std::string(depth, open) + inner + std::string(depth, close);
  };
  // 1000 levels is the deepest nesting accepted. The calls below go one level further, first with
  // arrays and then with objects, so both kinds must count towards the limit.
  std::string arrays = nested(1000, '[', ']', "");
  EXPECT_EQ(Printed(arrays), arrays);
  CJsonObject json;
  EXPECT_FALSE(json.Parse(nested(1001, '[', ']', "")));
  std::string objects;
  for (int i = 0; i < 1001; ++i) objects += "{\"a\":";
  objects += "1" + std::string(1001, '}');
  EXPECT_FALSE(json.Parse(objects));
  // The brackets are never closed, so this text is bad in either case. The point is that the limit
  // has to stop the descent on the way down, before 200000 levels are entered.
  EXPECT_FALSE(json.Parse(std::string(200000, '[')));
}

TEST(Json, LookupIgnoresCaseExceptKeyExist) {
  CJsonObject json("{\"a\":1,\"A\":2}");
  // Both spellings match both members when case is ignored, and the first one in the object wins,
  // so the second member's 2 is not reachable through GetInt.
  EXPECT_EQ(json.GetInt("a", 0), 1);
  EXPECT_EQ(json.GetInt("A", 0), 1);
  EXPECT_TRUE(json.KeyExist("A"));
  EXPECT_TRUE(json.KeyExist("a"));
  EXPECT_EQ(json.ToString(), "{\"a\":1,\"A\":2}");

  CJsonObject named("{\"name\":\"y\",\"other\":1}");
  // KeyExist compares exactly, so it can say no to a key that the getters still find. It cannot be
  // used to predict whether Add will replace a member.
  EXPECT_FALSE(named.KeyExist("Name"));
  EXPECT_EQ(named.GetString("NAME"), "y");
  // Add on a key that matches apart from case replaces that member: the new spelling is taken over
  // and the position before "other" stays.
  EXPECT_TRUE(named.Add("Name", "x"));
  EXPECT_EQ(named.ToString(), "{\"Name\":\"x\",\"other\":1}");
  EXPECT_TRUE(named.Delete("OTHER"));
  EXPECT_EQ(named.ToString(), "{\"Name\":\"x\"}");
  // Only ASCII letters fold.
  CJsonObject wide("{\"\xC3\xA9\":1}");
  EXPECT_EQ(wide.GetInt("\xC3\x89", 0), 0);
}

TEST(Json, AddedValuesPrintByKindAndSign) {
  // Wrapping the call in a function lets each row pass an argument of its own type, and so choose
  // its own overload of Add.
  struct Case {
    std::function<bool(CJsonObject&)> add;
    std::string out;
  };
  // Sign has to be kept apart from the bits: 1ULL << 63 and LLONG_MIN share one 64-bit pattern but
  // print as 9223372036854775808 and -9223372036854775808. An added -0.0 is a double and keeps its
  // sign, unlike the parsed text -0, which prints as 0. A std::string is cut at its first NUL.
  const std::vector<Case> cases = {
      {[](CJsonObject& j) { return j.Add("v", -1); }, "-1"},
      {[](CJsonObject& j) { return j.Add("v", INT_MIN); }, "-2147483648"},
      {[](CJsonObject& j) { return j.Add("v", 4294967295u); }, "4294967295"},
      {[](CJsonObject& j) { return j.Add("v", 1ULL << 63); }, "9223372036854775808"},
      {[](CJsonObject& j) { return j.Add("v", ~0ULL); }, "18446744073709551615"},
      {[](CJsonObject& j) { return j.Add("v", -(1LL << 40)); }, "-1099511627776"},
      {[](CJsonObject& j) { return j.Add("v", LLONG_MIN); }, "-9223372036854775808"},
      {[](CJsonObject& j) { return j.Add("v", int64_t{-3}); }, "-3"},
      {[](CJsonObject& j) { return j.Add("v", size_t{7}); }, "7"},
      {[](CJsonObject& j) { return j.Add("v", true); }, "true"},
      {[](CJsonObject& j) { return j.Add("v", false); }, "false"},
      {[](CJsonObject& j) { return j.Add("v", 0.5); }, "0.500000"},
      {[](CJsonObject& j) { return j.Add("v", 1e-7); }, "0.000000"},
      {[](CJsonObject& j) { return j.Add("v", -0.0); }, "-0.000000"},
      {[](CJsonObject& j) { return j.Add("v", 1e56); }, PrintfF(1e56)},
      {[](CJsonObject& j) { return j.Add("v", -DBL_MAX); }, PrintfF(-DBL_MAX)},
      {[](CJsonObject& j) { return j.Add("v", INFINITY); }, "null"},
      {[](CJsonObject& j) { return j.Add("v", NAN); }, "null"},
      {[](CJsonObject& j) { return j.Add("v", "te\"xt"); }, "\"te\\\"xt\""},
      {[](CJsonObject& j) { return j.Add("v", std::string("ab\0cd", 5)); }, "\"ab\""},
      {[](CJsonObject& j) { return j.Add("v", CJsonObject("[1,{\"b\":0.25}]")); }, "[1,{\"b\":0.250000}]"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    CJsonObject json;
    EXPECT_TRUE(cases[i].add(json)) << i;
    EXPECT_EQ(json.ToString(), "{\"v\":" + cases[i].out + "}") << i;
  }
}

TEST(Json, DoublesPrintExactlyAsPrintfFixed) {
  // Chosen for rounding and range: 0.0078125 is exactly 2^-7 and lies halfway between 0.007812 and
  // 0.007813, 4.9e-324 is the smallest positive double, and DBL_MAX needs 309 digits before the
  // point.
  const double values[] = {0.0078125, 2.5,       0.1,  1.0 / 3, -2.0 / 3, 123456.0000005, 1e9,   1e9 + 0.5, 4.9e-324,
                           1.5e-6,    0.0000005, 1e22, 1e23,    1e300,    DBL_MAX,        -1e-7, 2e10 / 3};
  for (double v : values) {
    CJsonObject json;
    json.Add("d", v);
    EXPECT_EQ(json.ToString(), "{\"d\":" + PrintfF(v) + "}") << v;
  }
}

TEST(Json, GettersReadTheirKindAndOtherwiseGiveTheDefault) {
  // The last member is a 1 with 400 zeros before the point and 400 after it, far more digits than
  // a double's range covers. Unlike "huge", which is clamped, it must make GetInt return the
  // default.
  const std::string text =
      "{\"i\":-5,\"big\":4294967301,\"u\":18446744073709551615,\"d\":3.9,\"nd\":-3.9,\"huge\":1e30,"
      "\"nhuge\":-1e30,\"t\":true,\"f\":false,\"z\":0,\"s\":\"text\",\"n\":null,\"o\":{},\"nan\":1" +
      std::string(400, '0') + "." + std::string(400, '0') + "}";
  CJsonObject json(text.c_str());
  // Without this check the "nan" row below would also pass if the member were missing, since both
  // cases give 42.
  ASSERT_TRUE(json.KeyExist("nan"));
  struct IntCase {
    const char* key;
    int expect;
  };
  // Integers keep their low 32 bits: 4294967301 is 2^32 + 5 and gives 5. Doubles drop the fraction
  // towards zero, so -3.9 gives -3, and beyond the int range they stop at INT_MAX or INT_MIN.
  // Booleans, strings, null and objects are not converted and yield the default.
  for (const IntCase& c : std::vector<IntCase>{{"i", -5},
                                               {"big", 5},
                                               {"d", 3},
                                               {"nd", -3},
                                               {"huge", INT_MAX},
                                               {"nhuge", INT_MIN},
                                               {"nan", 42},
                                               {"t", 42},
                                               {"s", 42},
                                               {"n", 42},
                                               {"o", 42},
                                               {"missing", 42},
                                               {"I", -5}}) {
    EXPECT_EQ(json.GetInt(c.key, 42), c.expect) << c.key;
  }
  EXPECT_EQ(json.GetInt64("big", 0), 4294967301LL);
  // Integers are reinterpreted rather than clamped when the sign does not fit: 2^64 - 1 reads as
  // -1 here, and -5 reads as 2^64 - 5 through GetUInt64 below.
  EXPECT_EQ(json.GetInt64("u", 0), -1);
  EXPECT_EQ(json.GetInt64("huge", 0), LLONG_MAX);
  EXPECT_EQ(json.GetInt64("nhuge", 0), LLONG_MIN);
  EXPECT_EQ(json.GetInt64("nd", 0), -3);
  EXPECT_EQ(json.GetUInt64("i", 0), 18446744073709551611ULL);
  EXPECT_EQ(json.GetUInt64("u", 0), ~0ULL);
  // A negative double is clamped to 0. The default of 9 shows that this is a conversion and not a
  // fallback.
  EXPECT_EQ(json.GetUInt64("nd", 9), 0u);
  EXPECT_EQ(json.GetUInt64("huge", 0), ~0ULL);
  EXPECT_EQ(json.GetUInt64("s", 9), 9u);
  EXPECT_EQ(json.GetDouble("i", 0), -5.0);
  EXPECT_EQ(json.GetDouble("u", 0), 18446744073709551615.0);
  EXPECT_DOUBLE_EQ(json.GetDouble("d", 0), 3.9);
  EXPECT_EQ(json.GetDouble("t", 1.5), 1.5);
  // In these four calls the default is the opposite of the expected answer, so falling back to it
  // would be noticed. An integer counts as true unless it is zero.
  EXPECT_TRUE(json.GetBool("t", false));
  EXPECT_FALSE(json.GetBool("f", true));
  EXPECT_TRUE(json.GetBool("i", false));
  EXPECT_FALSE(json.GetBool("z", true));
  EXPECT_TRUE(json.GetBool("d", true));
  EXPECT_FALSE(json.GetBool("s", false));
  EXPECT_EQ(json.GetString("s"), "text");
  EXPECT_EQ(json.GetString("S"), "text");
  EXPECT_EQ(json.GetString("i"), "");
  EXPECT_EQ(json.GetString("missing"), "");

  // A key lookup on an array does not search its elements, so the "i" inside the first one stays
  // unseen.
  CJsonObject array("[{\"i\":1}]");
  EXPECT_EQ(array.GetInt("i", 7), 7);
  EXPECT_EQ(array.GetString("i"), "");
  EXPECT_FALSE(array.KeyExist("i"));
  CJsonObject empty;
  EXPECT_EQ(empty.GetInt("i", 7), 7);
  EXPECT_EQ(empty.ToString(), "");
}

TEST(Json, MissingKeyThroughIndexOperatorLeavesAnInvisiblePlaceholder) {
  CJsonObject json("{\"a\":1}");
  // Asking for an absent key does not throw. The reference belongs to json's tree, but printing,
  // the getters, KeyExist and Get must all go on as if the member were absent until something is
  // added to it.
  CJsonObject& missing = json["missing"];
  EXPECT_EQ(json.ToString(), "{\"a\":1}");
  EXPECT_EQ(json.GetInt("missing", 7), 7);
  EXPECT_FALSE(json.KeyExist("missing"));
  CJsonObject out;
  EXPECT_FALSE(json.Get("missing", out));
  EXPECT_EQ(missing.ToString(), "");
  EXPECT_EQ(Thrown([&] { missing["x"]; }), kNotMap);
  EXPECT_FALSE(missing.Add(CJsonObject("1")));
  EXPECT_EQ(missing.GetErrMsg(), kNotArray);
  EXPECT_FALSE(missing.Delete("x"));
  EXPECT_EQ(missing.GetErrMsg(), kNotObject);

  // Same member, whatever the spelling, and it stays a placeholder.
  EXPECT_EQ(&json["MISSING"], &missing);
  EXPECT_EQ(json.ToString(), "{\"a\":1}");

  // The first keyed Add turns the placeholder into an object, and from then on the parent prints
  // it and KeyExist finds it.
  EXPECT_TRUE(missing.Add("b", true));
  EXPECT_EQ(json.ToString(), "{\"a\":1,\"missing\":{\"b\":true}}");
  EXPECT_TRUE(json.KeyExist("missing"));
  EXPECT_TRUE(json["missing"].GetBool("b", false));
}

TEST(Json, IndexOperatorThrowsOnMisuse) {
  CJsonObject empty;
  CJsonObject array("[]");
  CJsonObject one("[5]");
  CJsonObject object("{\"a\":[1]}");
  EXPECT_EQ(Thrown([&] { empty["a"]; }), kNotMap);
  EXPECT_EQ(Thrown([&] { array["a"]; }), kNotMap);
  // The first index succeeds and yields the array [1]; it is the second one, a key on an array,
  // that throws.
  EXPECT_EQ(Thrown([&] { object["a"]["b"]; }), kNotMap);
  // One text serves both mistakes: an index past the end and an index on something that is not an
  // array.
  EXPECT_EQ(Thrown([&] { empty[0]; }), kBadIndex);
  EXPECT_EQ(Thrown([&] { array[0]; }), kBadIndex);
  EXPECT_EQ(Thrown([&] { one[1]; }), kBadIndex);
  EXPECT_EQ(Thrown([&] { object[0]; }), kBadIndex);
  // An empty result means nothing was thrown. The inner check records its own failure, so a wrong
  // value is reported too.
  EXPECT_EQ(Thrown([&] { EXPECT_EQ(one[0].ToString(), "5"); }), L"");
  EXPECT_EQ(Thrown([&] { EXPECT_EQ(object["a"][0].ToString(), "1"); }), L"");
}

TEST(Json, ElementAtGivesNullWhereTheIndexOperatorThrows) {
  CJsonObject empty;
  CJsonObject array("[]");
  CJsonObject two("[5,6]");
  CJsonObject object("{\"a\":[1]}");
  EXPECT_EQ(neb::ElementAt(empty, 0), nullptr);
  EXPECT_EQ(neb::ElementAt(array, 0), nullptr);
  EXPECT_EQ(neb::ElementAt(object, 0), nullptr);
  EXPECT_EQ(neb::ElementAt(two, 2), nullptr);
  // Has to be fatal, because the next line dereferences the pointer.
  ASSERT_NE(neb::ElementAt(two, 1), nullptr);
  EXPECT_EQ(neb::ElementAt(two, 1)->ToString(), "6");
  EXPECT_EQ(neb::ElementAt(two, 1), &two[1]);  // the element itself, not a copy
}

TEST(Json, ChildObjectsWorkOnTheParentsTree) {
  CJsonObject json("{\"list\":[{\"n\":1},{\"n\":2},{\"n\":3}],\"obj\":{\"x\":\"y\"}}");
  CJsonObject& list = json["list"];
  for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(list[i].GetInt("n", 0), static_cast<int>(i + 1));
  EXPECT_EQ(list[2].GetInt("n", 0), 3);  // from the cache
  // The key exists in the second element, so its 2 becomes 20 and no second "n" appears.
  EXPECT_TRUE(list[1].Add("n", 20));
  // Appending after children were handed out must not hide the new element: index 3 has to reach
  // it.
  EXPECT_TRUE(list.Add(CJsonObject("{\"n\":4}")));
  EXPECT_EQ(list[3].GetInt("n", 0), 4);

  CJsonObject& obj = json["obj"];
  EXPECT_TRUE(obj.Parse("[true]"));  // in place: name and position stay
  EXPECT_EQ(json.ToString(), "{\"list\":[{\"n\":1},{\"n\":20},{\"n\":3},{\"n\":4}],\"obj\":[true]}");
  // The same reference now stands for an array, so a key is refused and a position works.
  EXPECT_EQ(Thrown([&] { obj["x"]; }), kNotMap);
  EXPECT_EQ(obj[0].ToString(), "true");

  obj.Clear();  // forgets the reference only
  EXPECT_EQ(obj.ToString(), "");
  EXPECT_EQ(json.ToString(), "{\"list\":[{\"n\":1},{\"n\":20},{\"n\":3},{\"n\":4}],\"obj\":[true]}");
}

// Replacing or deleting a member must drop every child handed out for it,
// also one asked for with another spelling of the key (ASan catches a miss).
TEST(Json, ReplacedMembersLeaveNoStaleChildren) {
  CJsonObject json("{\"name\":{\"v\":1}}");
  CJsonObject& lower = json["name"];
  CJsonObject& upper = json["NAME"];
  EXPECT_EQ(&lower, &upper);
  // Makes the child hand out a child of its own, so the replacement below has a nested one to drop
  // as well. The value of "v" is a number, hence the default from a lookup by key.
  EXPECT_EQ(lower["v"].GetInt("x", 0), 0);
  // From here on lower and upper must not be used; the member is fetched again by name after each
  // change.
  EXPECT_TRUE(json.Add("Name", CJsonObject("{\"v\":2}")));
  EXPECT_EQ(json["name"].GetInt("v", 0), 2);
  EXPECT_TRUE(json.Replace("NAME", CJsonObject("{\"v\":3}")));
  EXPECT_EQ(json["nAmE"].GetInt("v", 0), 3);
  EXPECT_TRUE(json["name"].Add("w", 1));
  EXPECT_TRUE(json.Delete("NAME"));
  EXPECT_EQ(json.ToString(), "{}");
  // The lookup puts an invisible placeholder where the deleted member was. The Add that follows
  // must fill that one, so that "name" is printed once.
  EXPECT_EQ(json["name"].ToString(), "");
  EXPECT_TRUE(json.Add("name", 1));
  EXPECT_EQ(json.ToString(), "{\"name\":1}");

  // A child re-parsed in place drops what it handed out itself.
  CJsonObject doc("{\"a\":{\"b\":{\"c\":1}}}");
  CJsonObject& a = doc["a"];
  EXPECT_EQ(a["b"].GetInt("c", 0), 1);
  EXPECT_TRUE(a.Parse("{\"b\":{\"c\":2}}"));
  // Must read 2 from the new tree. A 1 would mean that the child handed out before the second
  // parse was still in use.
  EXPECT_EQ(a["b"].GetInt("c", 0), 2);
  EXPECT_EQ(doc.ToString(), "{\"a\":{\"b\":{\"c\":2}}}");
}

TEST(Json, FailuresReportTheirTexts) {
  struct Case {
    const char* start;  // nullptr: an object without a node
    std::function<bool(CJsonObject&)> op;
    bool result;
    const char* error;
  };
  // Rows below capture this object by reference, so it has to be declared before the table and
  // outlive the loop.
  const CJsonObject noNode;
  // Absent keys are treated differently: Replace returns false but sets no message, while Delete
  // counts as success. On an object without a node, Replace and Delete report kNullData, whereas
  // Add succeeds because it creates the root itself.
  const std::vector<Case> cases = {
      {"[]", [](CJsonObject& j) { return j.Add("k", 1); }, false, kNotObject},
      {"1", [](CJsonObject& j) { return j.Add("k", "v"); }, false, kNotObject},
      {"{}", [&](CJsonObject& j) { return j.Add("k", noNode); }, false, kParseError},
      {nullptr, [](CJsonObject& j) { return j.Replace("k", true); }, false, kNullData},
      {"[]", [](CJsonObject& j) { return j.Replace("k", true); }, false, kNotObject},
      {"{\"k\":1}", [&](CJsonObject& j) { return j.Replace("k", noNode); }, false, kParseError},
      {"{}", [](CJsonObject& j) { return j.Replace("k", true); }, false, ""},
      {"{\"K\":1}", [](CJsonObject& j) { return j.Replace("k", true); }, true, ""},
      {nullptr, [](CJsonObject& j) { return j.Delete("k"); }, false, kNullData},
      {"[1]", [](CJsonObject& j) { return j.Delete("k"); }, false, kNotObject},
      {"{}", [](CJsonObject& j) { return j.Delete("k"); }, true, ""},
      {"{}", [](CJsonObject& j) { return j.Add(std::string("s")); }, false, kNotArray},
      {"\"s\"", [](CJsonObject& j) { return j.Add(CJsonObject("1")); }, false, kNotArray},
      {"[]", [&](CJsonObject& j) { return j.Add(noNode); }, false, kParseError},
      {nullptr, [](CJsonObject& j) { return j.Add(std::string("s")); }, true, ""},
      {nullptr, [](CJsonObject& j) { return j.Add("k", 1); }, true, ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    CJsonObject json;
    if (cases[i].start) {
      ASSERT_TRUE(json.Parse(cases[i].start)) << i;
    }
    // The operation must run before the message is read, since the message describes its outcome.
    EXPECT_EQ(cases[i].op(json), cases[i].result) << i;
    EXPECT_EQ(json.GetErrMsg(), cases[i].error) << i;
  }
}

TEST(Json, EmptyObjectBecomesWhatIsFirstAddedToIt) {
  CJsonObject object;
  // The form of the first Add settles the root: with a key it becomes an object, without one an
  // array. After that the other form is refused, as the keyed Add on the array below shows.
  EXPECT_TRUE(object.Add("a", 1));
  EXPECT_EQ(object.ToString(), "{\"a\":1}");
  CJsonObject array;
  EXPECT_TRUE(array.Add(std::string("x")));
  EXPECT_TRUE(array.Add(CJsonObject("{\"b\":null}")));
  EXPECT_EQ(array.ToString(), "[\"x\",{\"b\":null}]");
  EXPECT_FALSE(array.Add("k", 1));
  // A failed copy still leaves the new root behind.
  CJsonObject failed;
  EXPECT_FALSE(failed.Add(CJsonObject()));
  EXPECT_EQ(failed.ToString(), "[]");
}

TEST(Json, CopiesPassThroughText) {
  CJsonObject source("{\"d\":0.1234567,\"big\":9007199254740993,\"o\":{\"s\":\"x\"}}");
  CJsonObject copy(source);
  // Copying goes through the printed form, so doubles are rounded to six decimals: 0.1234567
  // becomes 0.123457, and that is also what GetDouble then reads from the copy.
  EXPECT_EQ(copy.ToString(), "{\"d\":0.123457,\"big\":9007199254740992,\"o\":{\"s\":\"x\"}}");
  EXPECT_DOUBLE_EQ(copy.GetDouble("d", 0), 0.123457);
  EXPECT_TRUE(copy["o"].Add("s", "changed"));
  // The copy has a tree of its own, so the change made to it does not reach the source.
  EXPECT_EQ(source.GetSubObject("o").GetString("s"), "x");

  CJsonObject assigned("[1]");
  assigned = source;
  EXPECT_EQ(assigned.ToString(), "{\"d\":0.123457,\"big\":9007199254740992,\"o\":{\"s\":\"x\"}}");
  const CJsonObject& alias = assigned;
  // Assigns the object to itself through another name. The content must be read before it is
  // dropped, or nothing would be left to copy.
  assigned = alias;
  EXPECT_EQ(assigned.GetSubObject("o").GetString("s"), "x");

  CJsonObject noNode;
  CJsonObject copyOfNothing(noNode);
  EXPECT_EQ(copyOfNothing.ToString(), "");
  EXPECT_EQ(copyOfNothing.GetErrMsg(), kParseError);
}

TEST(Json, SubObjectsAndSubArrays) {
  CJsonObject json("{\"o\":{\"a\":[1,2]},\"arr\":[\"x\"],\"n\":5}");
  // Reused for several calls on purpose: a successful Get replaces what it held, even with a plain
  // number, and a failed one leaves the previous 5 in place.
  CJsonObject out;
  EXPECT_TRUE(json.Get("O", out));
  EXPECT_EQ(out.ToString(), "{\"a\":[1,2]}");
  EXPECT_TRUE(json.Get("n", out));
  EXPECT_EQ(out.ToString(), "5");
  EXPECT_FALSE(json.Get("none", out));
  EXPECT_EQ(out.ToString(), "5");

  EXPECT_EQ(json.GetSubObject("o").ToString(), "{\"a\":[1,2]}");
  // A missing object comes back without a node and prints as nothing, while GetSubArray gives an
  // empty array both for a missing key and for a member of another kind.
  EXPECT_EQ(json.GetSubObject("none").ToString(), "");
  EXPECT_EQ(json.GetSubArray("arr").ToString(), "[\"x\"]");
  EXPECT_EQ(json.GetSubArray("o").ToString(), "[]");
  EXPECT_EQ(json.GetSubArray("none").ToString(), "[]");
  EXPECT_EQ(json.GetSubArray("n").ToString(), "[]");

  // For a string root AsString gives the decoded characters without quotes or escapes; for the
  // object below it equals ToString().
  EXPECT_EQ(CJsonObject("\"raw \\\"text\\\"\"").AsString(), "raw \"text\"");
  EXPECT_EQ(json.AsString(), json.ToString());
}

TEST(Json, PrintedTextParsesBackToTheSameText) {
  // These texts must already be in the printer's own form, without spaces between tokens and with
  // six decimals as in 0.562500, because the first printing is compared with the input itself.
  const std::vector<std::string> docs = {
      "{\"type\":\"cloudphone-open\",\"id\":\"42\",\"data\":{\"devices\":[{\"deviceId\":1001,\"name\":\"\xE6\x89\x8B"
      "\xE6\x9C\xBA 1\",\"quality\":3,\"sync\":true,\"ratio\":0.562500,\"tags\":[],\"extra\":null}]}}",
      "[[[[]]],{},\"\\u0001\\\\\\\"/\",-9223372036854775808,18446744073709551615,-0.500000]",
      "{\"\":\"\",\"\\n\":{\"\\t\":[false,true,null]}}",
  };
  for (const std::string& doc : docs) {
    std::string once = Printed(doc);
    EXPECT_EQ(once, doc);
    EXPECT_EQ(Printed(once), once);
    EXPECT_EQ(CJsonObject(CJsonObject(doc.c_str())).ToString(), doc);
  }
}
