// Script values, script contexts and native functions of the render side.
// Values live on the renderer's main thread, inside the context of one frame.
#pragma once
#include <string>
#include <vector>

#include "include/cef_base.h"

class CefBrowser;
class CefFrame;
class CefV8Value;
class CefV8Exception;

typedef std::vector<CefRefPtr<CefV8Value>> CefV8ValueList;

// The script context of one frame's document. A new document gets a new
// context; the old one is released and its values become unreachable.
class CefV8Context : public virtual CefBaseRefCounted {
 public:
  // The context of the script that is running now on this thread, or null.
  static CefRefPtr<CefV8Context> GetCurrentContext();
  static CefRefPtr<CefV8Context> GetEnteredContext();
  static bool InContext();

  virtual bool IsValid() = 0;
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  virtual CefRefPtr<CefFrame> GetFrame() = 0;
  // The window object.
  virtual CefRefPtr<CefV8Value> GetGlobal() = 0;
  virtual bool Enter() = 0;
  virtual bool Exit() = 0;
  virtual bool IsSame(CefRefPtr<CefV8Context> that) = 0;
};

// A native function's body: called with the function's name, the receiver
// and the arguments. Returns true when it handled the call; retval then is the
// call's value (none: undefined) and a non-empty exception is thrown instead.
class CefV8Handler : public virtual CefBaseRefCounted {
 public:
  virtual bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                       CefRefPtr<CefV8Value>& retval, CefString& exception) = 0;

  // This layer only. Where pages run in another process (the chromium
  // backend), page script waits for each call until the handler has run here.
  // A handler that knows which calls it only passes on can name them: those
  // return rule.answer at once, and Execute runs them soon after, in order.
  // Asked once per function and new context, inside that context; false (the
  // default) keeps every call waiting.
  struct PassOnRule {
    // The calls named: the first argument is a string, and either every call
    // or the string is a JSON object whose member typeKey is a non-empty
    // string outside waitingTypes.
    bool everyCall = false;
    std::string typeKey;
    std::vector<std::string> waitingTypes;
    int answer = 1;
  };
  virtual bool GetPassOnRule(const CefString& /*name*/, PassOnRule& /*rule*/) { return false; }

  // This layer only. Where pages run in another process, a call's arguments
  // arrive as text that is read before Execute runs. A handler that answers
  // no call in some contexts says so here, asked inside the context before
  // the text is read; false refuses the call unread (Execute is not called).
  virtual bool ReadsCallsHere(const CefString& /*name*/) { return true; }
};

// Property hooks of script objects; objects here take none.
class CefV8Accessor : public virtual CefBaseRefCounted {};
class CefV8Interceptor : public virtual CefBaseRefCounted {};

class CefV8Exception : public virtual CefBaseRefCounted {
 public:
  virtual CefString GetMessage() = 0;
  virtual CefString GetScriptResourceName() = 0;
  virtual int GetLineNumber() = 0;
};

class CefV8StackTrace : public virtual CefBaseRefCounted {
 public:
  virtual int GetFrameCount() = 0;
};

class CefV8Value : public virtual CefBaseRefCounted {
 public:
  typedef cef_v8_propertyattribute_t PropertyAttribute;

  static CefRefPtr<CefV8Value> CreateUndefined();
  static CefRefPtr<CefV8Value> CreateNull();
  static CefRefPtr<CefV8Value> CreateBool(bool value);
  static CefRefPtr<CefV8Value> CreateInt(int32_t value);
  static CefRefPtr<CefV8Value> CreateUInt(uint32_t value);
  static CefRefPtr<CefV8Value> CreateDouble(double value);
  static CefRefPtr<CefV8Value> CreateString(const CefString& value);
  static CefRefPtr<CefV8Value> CreateObject(CefRefPtr<CefV8Accessor> accessor, CefRefPtr<CefV8Interceptor> interceptor);
  static CefRefPtr<CefV8Value> CreateArray(int length);
  static CefRefPtr<CefV8Value> CreateFunction(const CefString& name, CefRefPtr<CefV8Handler> handler);

  virtual bool IsValid() = 0;
  virtual bool IsUndefined() = 0;
  virtual bool IsNull() = 0;
  virtual bool IsBool() = 0;
  // Numbers: IsInt and IsUInt hold for whole numbers in their range, IsDouble
  // for every number.
  virtual bool IsInt() = 0;
  virtual bool IsUInt() = 0;
  virtual bool IsDouble() = 0;
  virtual bool IsString() = 0;
  virtual bool IsObject() = 0;
  virtual bool IsArray() = 0;
  virtual bool IsFunction() = 0;
  virtual bool IsSame(CefRefPtr<CefV8Value> that) = 0;

  virtual bool GetBoolValue() = 0;
  virtual int32_t GetIntValue() = 0;
  virtual uint32_t GetUIntValue() = 0;
  virtual double GetDoubleValue() = 0;
  virtual CefString GetStringValue() = 0;

  // Objects (functions and arrays are objects too).
  virtual bool HasValue(const CefString& key) = 0;
  virtual bool DeleteValue(const CefString& key) = 0;
  virtual CefRefPtr<CefV8Value> GetValue(const CefString& key) = 0;
  virtual bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value, PropertyAttribute attribute) = 0;
  virtual bool GetKeys(std::vector<CefString>& keys) = 0;

  // Arrays.
  virtual bool HasValue(int index) = 0;
  virtual CefRefPtr<CefV8Value> GetValue(int index) = 0;
  virtual bool SetValue(int index, CefRefPtr<CefV8Value> value) = 0;
  virtual int GetArrayLength() = 0;

  // Functions.
  virtual CefString GetFunctionName() = 0;
  virtual CefRefPtr<CefV8Handler> GetFunctionHandler() = 0;
  // Null when the call threw; the exception is then kept on this value.
  virtual CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments) = 0;
  virtual bool HasException() = 0;
  virtual CefRefPtr<CefV8Exception> GetException() = 0;
  virtual bool ClearException() = 0;
};
