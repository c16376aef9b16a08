/*
 * Checks the framework's value types directly, with no browser or framework threads started: text
 * conversion and ordering, reference counting, lists, dictionaries and process messages, and
 * script values. Twice and g_deleted work together to show when the last reference goes. The
 * container tests change a source after storing or copying it, to show that the copy stands on its
 * own.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "include/cef_base.h"
#include "include/cef_process_message.h"
#include "include/cef_v8.h"
#include "include/cef_values.h"

namespace {

TEST(CefStringText, ConvertsBetweenUtf8AndWideText) {
  struct Case {
    std::string utf8;
    std::wstring wide;
  } cases[] = {
      {"", L""},
      {"plain", L"plain"},
      {"下载成功", L"下载成功"},
      {"\xF0\x9F\x98\x80", std::wstring(1, static_cast<wchar_t>(0x1F600))},
  };
  // Each text is built from both forms and read back in the other. The last case is one wide
  // character but four bytes of UTF-8, so its length must be 1; this relies on a wchar_t wide
  // enough for 0x1F600.
  for (auto& c : cases) {
    EXPECT_EQ(CefString(c.utf8).ToWString(), c.wide) << c.utf8;
    EXPECT_EQ(CefString(c.wide).ToString(), c.utf8) << c.utf8;
    EXPECT_EQ(CefString(c.utf8), CefString(c.wide));
    // A text kept as it came still answers in wide characters.
    EXPECT_EQ(CefString(c.utf8).length(), c.wide.size()) << c.utf8;
    EXPECT_EQ(std::wstring(CefString(c.utf8).c_str()), c.wide) << c.utf8;
  }
  // The byte FF is never valid in UTF-8 and becomes U+FFFD, written EF BF BD. The literal is split
  // because a hex escape takes every hex digit after it, and would swallow the b.
  EXPECT_EQ(CefString("a\xFF"
                      "b")
                .ToString(),
            "a\xEF\xBF\xBD"
            "b");
  // The same order whichever form each side holds.
  EXPECT_TRUE(CefString("b") < CefString(L"c"));
  EXPECT_TRUE(CefString(L"z") < CefString("\xF0\x9F\x98\x80"));
  // Order follows code points: U+1F600 comes after U+FFFD. Comparing UTF-16 units would reverse
  // this, since the surrogate D83D is below FFFD.
  EXPECT_FALSE(CefString("\xF0\x9F\x98\x80") < CefString("\xEF\xBF\xBD"));
  EXPECT_EQ(CefString("a\xFF"
                      "b")
                .ToWString(),
            L"a\xFFFD"
            L"b");  // invalid input is substituted
  std::string narrow = CefString(L"Z:\\路径");
  EXPECT_EQ(narrow, "Z:\\路径");
  EXPECT_TRUE(CefString("a") < CefString("b"));
}

// Counts destructor runs of Twice; the test resets it before creating its object.
std::atomic<int> g_deleted{0};

// Reached through two interfaces, as a client is; deleted once, at the last release.
class Twice : public CefProcessMessage, public CefV8Handler {
 public:
  ~Twice() override { ++g_deleted; }
  bool IsValid() override { return true; }
  bool IsReadOnly() override { return true; }
  CefRefPtr<CefProcessMessage> Copy() override { return nullptr; }
  CefString GetName() override { return "twice"; }
  CefRefPtr<CefListValue> GetArgumentList() override { return nullptr; }
  bool Execute(const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList&, CefRefPtr<CefV8Value>&,
               CefString&) override {
    return false;
  }

 private:
  // One counter serves both bases, so a reference taken through either interface keeps the whole
  // object alive.
  IMPLEMENT_REFCOUNTING(Twice);
};

TEST(CefRefCounting, TheLastReferenceDeletesTheObject) {
  g_deleted = 0;
  CefRefPtr<CefV8Handler> handler;
  {
    CefRefPtr<Twice> object = new Twice;
    CefRefPtr<CefProcessMessage> asMessage = object;
    handler = object;
    EXPECT_FALSE(object->HasOneRef());
    // The move hands over the reference and leaves asMessage empty, so the count stays at three:
    // object, handler and moved.
    CefRefPtr<CefProcessMessage> moved = std::move(asMessage);
    EXPECT_FALSE(asMessage);
    EXPECT_EQ(moved, object);
  }
  // The block's end released object and moved; handler, typed as the other interface, is now the
  // only owner.
  EXPECT_EQ(g_deleted, 0);
  EXPECT_TRUE(handler->HasOneRef());
  handler = nullptr;
  EXPECT_EQ(g_deleted, 1);
}

TEST(CefListValues, HoldTypedValuesAndCopiesOfContainers) {
  auto list = CefListValue::Create();
  EXPECT_TRUE(list->SetString(0, "web2native"));
  // Setting index 2 on a list of one entry extends it to three, and the skipped index 1 reads as
  // VTYPE_NULL. An index past the end, such as 9 below, is VTYPE_INVALID instead.
  EXPECT_TRUE(list->SetInt(2, 42));  // grows the list
  auto inner = CefListValue::Create();
  inner->SetBool(0, true);
  EXPECT_TRUE(list->SetList(3, inner));
  inner->SetBool(0, false);  // the list keeps its own copy

  ASSERT_EQ(list->GetSize(), 4u);
  EXPECT_EQ(list->GetType(0), VTYPE_STRING);
  EXPECT_EQ(list->GetType(1), VTYPE_NULL);
  EXPECT_EQ(list->GetInt(2), 42);
  EXPECT_TRUE(list->GetList(3)->GetBool(0));
  EXPECT_EQ(list->GetType(9), VTYPE_INVALID);
  // Reading an integer entry as a string gives an empty string, not "42".
  EXPECT_EQ(list->GetString(2).ToString(), "");

  auto dict = CefDictionaryValue::Create();
  dict->SetString("eventName", "abc");
  dict->SetDouble("zoom", 1.5);
  EXPECT_TRUE(dict->HasKey("eventName"));
  EXPECT_EQ(dict->GetDouble("zoom"), 1.5);
  EXPECT_EQ(dict->GetType("none"), VTYPE_INVALID);

  auto message = CefProcessMessage::Create("m");
  message->GetArgumentList()->SetString(0, "x");
  auto copy = message->Copy();
  message->GetArgumentList()->SetString(0, "y");
  EXPECT_EQ(copy->GetArgumentList()->GetString(0).ToString(), "x");
  EXPECT_EQ(copy->GetName().ToString(), "m");
}

TEST(CefScriptValueObjects, NumbersObjectsAndFunctions) {
  // The kinds follow the number, not the function that created it: 3.0 counts as int, unsigned and
  // double at once. 2.5 is no int, yet GetIntValue truncates it to 2, and a string reads as 0.
  auto n = CefV8Value::CreateDouble(3.0);
  EXPECT_TRUE(n->IsInt() && n->IsUInt() && n->IsDouble());
  EXPECT_FALSE(CefV8Value::CreateInt(-1)->IsUInt());
  EXPECT_FALSE(CefV8Value::CreateDouble(2.5)->IsInt());
  EXPECT_EQ(CefV8Value::CreateDouble(2.5)->GetIntValue(), 2);
  EXPECT_EQ(CefV8Value::CreateString("x")->GetIntValue(), 0);

  auto o = CefV8Value::CreateObject(nullptr, nullptr);
  EXPECT_TRUE(o->SetValue("a", CefV8Value::CreateBool(true), V8_PROPERTY_ATTRIBUTE_NONE));
  EXPECT_TRUE(o->GetValue("a")->GetBoolValue());
  // A missing property gives an undefined value object, not a null reference, so the result can be
  // called directly.
  EXPECT_TRUE(o->GetValue("b")->IsUndefined());
  EXPECT_FALSE(CefV8Value::CreateString("s")->SetValue("a", o, V8_PROPERTY_ATTRIBUTE_NONE));

  // Returns its first argument, or sets an exception when there is none. Execute returns true
  // either way, so it is the exception text that makes the second call below fail.
  class Thrower : public CefV8Handler {
   public:
    bool Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& args, CefRefPtr<CefV8Value>& ret,
                 CefString& exception) override {
      if (args.empty()) exception = name.ToString() + " needs an argument";
      ret = args.empty() ? nullptr : args[0];
      return true;
    }

   private:
    IMPLEMENT_REFCOUNTING(Thrower);
  };
  auto f = CefV8Value::CreateFunction("f", new Thrower);
  EXPECT_TRUE(f->IsFunction() && f->IsObject());
  EXPECT_EQ(f->ExecuteFunction(nullptr, {CefV8Value::CreateInt(4)})->GetIntValue(), 4);
  // The failed call returns null and leaves its exception on the function value, where
  // HasException and GetException read it.
  EXPECT_FALSE(f->ExecuteFunction(nullptr, {}));
  ASSERT_TRUE(f->HasException());
  EXPECT_EQ(f->GetException()->GetMessage().ToString(), "f needs an argument");
}

}  // namespace
