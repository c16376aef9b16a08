/*
 * Plays the part of a script engine on the render side: page values are plain C++ objects, and
 * calling a function runs its handler, not script. A frame's context owns one global object, and
 * the window-function calls look their functions up among its properties. A thread keeps a stack
 * of entered contexts, and those calls enter the frame's context around the handler. Releasing a
 * context takes it off its frame first and then empties the global, so later lookups find nothing.
 * ToV8 and FromV8 carry arguments and results between the driver's values and these.
 */
#include <cmath>
#include <cstdint>
#include <mutex>

#include "browser_impl.h"
#include "include/cef_v8.h"
#include "runtime.h"
#include "v8_impl.h"

namespace cefimpl {
namespace {

// Holds only the text a handler threw; with no script source behind it, the resource name is empty
// and the line is 0.
class V8ExceptionImpl final : public CefV8Exception {
 public:
  explicit V8ExceptionImpl(CefString message) : message_(std::move(message)) {}
  CefString GetMessage() override { return message_; }
  CefString GetScriptResourceName() override { return CefString(); }
  int GetLineNumber() override { return 0; }

 private:
  CefString message_;
  IMPLEMENT_REFCOUNTING(V8ExceptionImpl);
};

// One class serves every kind of value, and kind_ decides which fields count. The lock covers
// props_ and items_ only; the kind, scalar and text fields are filled in by the Create functions
// before the value is handed out.
class V8ValueImpl final : public CefV8Value {
 public:
  enum class Kind { Undefined, Null, Bool, Number, String, Object, Array, Function };
  explicit V8ValueImpl(Kind kind) : kind_(kind) {}

  static CefRefPtr<V8ValueImpl> Number(double d) {
    CefRefPtr<V8ValueImpl> v = new V8ValueImpl(Kind::Number);
    v->number_ = d;
    return v;
  }

  bool IsValid() override { return true; }
  bool IsUndefined() override { return kind_ == Kind::Undefined; }
  bool IsNull() override { return kind_ == Kind::Null; }
  bool IsBool() override { return kind_ == Kind::Bool; }
  // A number can pass several of these tests: 3.0 is an int, an unsigned and a double, 3000000000
  // is no int, and 2.5 is only a double. NaN differs from itself and infinity is out of range, so
  // neither counts as an int.
  bool IsInt() override {
    return kind_ == Kind::Number && std::trunc(number_) == number_ && number_ >= INT32_MIN && number_ <= INT32_MAX;
  }
  bool IsUInt() override {
    return kind_ == Kind::Number && std::trunc(number_) == number_ && number_ >= 0 && number_ <= UINT32_MAX;
  }
  bool IsDouble() override { return kind_ == Kind::Number; }
  bool IsString() override { return kind_ == Kind::String; }
  bool IsObject() override { return kind_ == Kind::Object || kind_ == Kind::Array || kind_ == Kind::Function; }
  bool IsArray() override { return kind_ == Kind::Array; }
  bool IsFunction() override { return kind_ == Kind::Function; }
  bool IsSame(CefRefPtr<CefV8Value> that) override { return that.get() == this; }

  bool GetBoolValue() override { return kind_ == Kind::Bool && bool_; }
  // Out-of-range numbers are clamped before the cast, which would otherwise be undefined
  // behaviour: 3000000000 reads as 2147483647 here, and -1 reads as 0 below.
  int32_t GetIntValue() override { return IsDouble() ? static_cast<int32_t>(ClampTo(INT32_MIN, INT32_MAX)) : 0; }
  uint32_t GetUIntValue() override { return IsDouble() ? static_cast<uint32_t>(ClampTo(0, UINT32_MAX)) : 0; }
  double GetDoubleValue() override { return IsDouble() ? number_ : 0; }
  CefString GetStringValue() override { return kind_ == Kind::String ? string_ : CefString(); }

  bool HasValue(const CefString& key) override {
    std::lock_guard<std::mutex> g(mu_);
    return Find(key.ToString()) != nullptr;
  }
  bool DeleteValue(const CefString& key) override {
    std::lock_guard<std::mutex> g(mu_);
    std::string k = key.ToString();
    for (auto it = props_.begin(); it != props_.end(); ++it) {
      if (it->first == k) {
        props_.erase(it);
        return true;
      }
    }
    return false;
  }
  CefRefPtr<CefV8Value> GetValue(const CefString& key) override {
    std::lock_guard<std::mutex> g(mu_);
    auto* v = Find(key.ToString());
    return v ? *v : CefV8Value::CreateUndefined();
  }
  // Arrays and functions take named properties too; other kinds and a null value are refused.
  // Replacing a key keeps its place, so GetKeys lists keys in the order they were first set.
  bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value, PropertyAttribute) override {
    if (!IsObject() || !value) return false;
    std::lock_guard<std::mutex> g(mu_);
    std::string k = key.ToString();
    if (auto* v = Find(k))
      *v = value;
    else
      props_.emplace_back(k, value);
    return true;
  }
  // Appends to the caller's list without clearing it. The result is false for a value that is not
  // an object, which has no keys.
  bool GetKeys(std::vector<CefString>& keys) override {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& [k, v] : props_) keys.push_back(k);
    return IsObject();
  }

  bool HasValue(int index) override {
    std::lock_guard<std::mutex> g(mu_);
    return index >= 0 && static_cast<size_t>(index) < items_.size();
  }
  CefRefPtr<CefV8Value> GetValue(int index) override {
    std::lock_guard<std::mutex> g(mu_);
    // Reading outside the array gives undefined, not a null reference, so callers can use the
    // result directly.
    if (index < 0 || static_cast<size_t>(index) >= items_.size()) return CefV8Value::CreateUndefined();
    return items_[static_cast<size_t>(index)];
  }
  bool SetValue(int index, CefRefPtr<CefV8Value> value) override {
    if (kind_ != Kind::Array || index < 0 || !value) return false;
    std::lock_guard<std::mutex> g(mu_);
    // Writing past the end grows the array: index 3 on an empty one makes the length 4. The new
    // slots share one undefined value, which is harmless because an undefined value refuses
    // changes.
    if (static_cast<size_t>(index) >= items_.size()) items_.resize(static_cast<size_t>(index) + 1, CreateUndefined());
    items_[static_cast<size_t>(index)] = value;
    return true;
  }
  int GetArrayLength() override {
    std::lock_guard<std::mutex> g(mu_);
    return static_cast<int>(items_.size());
  }

  CefString GetFunctionName() override { return kind_ == Kind::Function ? string_ : CefString(); }
  CefRefPtr<CefV8Handler> GetFunctionHandler() override { return handler_; }
  // A call ends in one of two ways. If the handler threw, the result is null and GetException
  // holds the text until the next call or ClearException. Otherwise the result is never null:
  // undefined also stands for a call not handled and for a handler that set no value.
  CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments) override {
    ClearException();
    bool handled = false;
    CefRefPtr<CefV8Value> retval;
    CefString exception;
    Invoke(object, arguments, &handled, &retval, &exception);
    if (!exception.empty()) {
      exception_ = new V8ExceptionImpl(exception);
      return nullptr;
    }
    return retval ? retval : CreateUndefined();
  }
  bool HasException() override { return exception_ != nullptr; }
  CefRefPtr<CefV8Exception> GetException() override { return exception_; }
  bool ClearException() override {
    exception_ = nullptr;
    return true;
  }

  // The handler's answer: retval only when it handled the call, exception only
  // when it handled it and threw.
  void Invoke(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments, bool* handled,
              CefRefPtr<CefV8Value>* retval, CefString* exception) {
    *handled = false;
    // After Clear a function has no handler left, so a call through a kept reference simply counts
    // as not handled.
    if (kind_ != Kind::Function || !handler_) return;
    CefRefPtr<CefV8Value> result;
    CefString thrown;
    *handled = handler_->Execute(string_, object, arguments, result, thrown);
    if (!*handled) return;
    // An empty text means nothing was thrown. A result set together with an exception is dropped.
    if (!thrown.empty())
      *exception = thrown;
    else
      *retval = result;
  }

  // The context is gone: drop what its values keep alive.
  void Clear() {
    // The contents are swapped into locals that outlive the lock. Releasing them can run
    // destructors of other objects, and one that came back to this value while mu_ was held would
    // deadlock.
    std::vector<std::pair<std::string, CefRefPtr<CefV8Value>>> props;
    std::vector<CefRefPtr<CefV8Value>> items;
    {
      std::lock_guard<std::mutex> g(mu_);
      props.swap(props_);
      items.swap(items_);
    }
    // A handler that itself holds a reference to this function would otherwise keep both alive for
    // good.
    handler_ = nullptr;
  }

  Kind kind_;
  bool bool_ = false;
  double number_ = 0;
  CefString string_;  // the text of a string, the name of a function
  CefRefPtr<CefV8Handler> handler_;

 private:
  // NaN becomes 0 first, since fmax and fmin would pass over it and return a bound.
  double ClampTo(double lo, double hi) const { return std::isnan(number_) ? 0 : std::fmin(std::fmax(number_, lo), hi); }
  // The caller must hold mu_ and be done with the pointer before props_ changes, as adding or
  // erasing an entry can move the others.
  CefRefPtr<CefV8Value>* Find(const std::string& key) {
    for (auto& [k, v] : props_)
      if (k == key) return &v;
    return nullptr;
  }

  std::mutex mu_;
  std::vector<std::pair<std::string, CefRefPtr<CefV8Value>>> props_;
  std::vector<CefRefPtr<CefV8Value>> items_;
  CefRefPtr<CefV8Exception> exception_;
  IMPLEMENT_REFCOUNTING(V8ValueImpl);
};

// Contexts entered on this thread, innermost last. Each entry holds a reference, so a context
// released while entered lives on until it is exited.
thread_local std::vector<CefRefPtr<CefV8Context>> t_entered;

// Valid from creation until Invalidate, which drops browser, frame and global under the same lock
// that clears valid_. From then on the getters return null and Enter refuses.
class V8ContextImpl final : public CefV8Context {
 public:
  V8ContextImpl(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame)
      : browser_(std::move(browser)), frame_(std::move(frame)), global_(new V8ValueImpl(V8ValueImpl::Kind::Object)) {}

  bool IsValid() override {
    std::lock_guard<std::mutex> g(mu_);
    return valid_;
  }
  CefRefPtr<CefBrowser> GetBrowser() override {
    std::lock_guard<std::mutex> g(mu_);
    return browser_;
  }
  CefRefPtr<CefFrame> GetFrame() override {
    std::lock_guard<std::mutex> g(mu_);
    return frame_;
  }
  CefRefPtr<CefV8Value> GetGlobal() override {
    std::lock_guard<std::mutex> g(mu_);
    return global_;
  }
  bool Enter() override {
    if (!IsValid()) return false;
    t_entered.push_back(this);
    return true;
  }
  bool Exit() override {
    // Only the innermost context can be exited, so enters and exits must nest. Anything else
    // leaves the stack as it was.
    if (t_entered.empty() || t_entered.back().get() != this) return false;
    t_entered.pop_back();
    return true;
  }
  bool IsSame(CefRefPtr<CefV8Context> that) override { return that.get() == this; }

  void Invalidate() {
    CefRefPtr<V8ValueImpl> global;
    CefRefPtr<CefBrowser> browser;
    CefRefPtr<CefFrame> frame;
    {
      std::lock_guard<std::mutex> g(mu_);
      valid_ = false;
      global.swap(global_);
      browser.swap(browser_);
      frame.swap(frame_);
    }
    // The global is emptied after the lock is let go, because handlers released here may call back
    // into this context.
    if (global) global->Clear();
  }

 private:
  std::mutex mu_;
  bool valid_ = true;
  CefRefPtr<CefBrowser> browser_;
  CefRefPtr<CefFrame> frame_;
  CefRefPtr<V8ValueImpl> global_;
  IMPLEMENT_REFCOUNTING(V8ContextImpl);
};

// Entered for the length of a scope.
class Entered {
 public:
  // A null or invalid context leaves c_ null, so the destructor never exits something that was not
  // entered.
  explicit Entered(CefRefPtr<CefV8Context> c) : c_(c && c->Enter() ? c : nullptr) {}
  ~Entered() {
    if (c_) c_->Exit();
  }

 private:
  CefRefPtr<CefV8Context> c_;
};

}  // namespace

void NewContext(CefRefPtr<CefBrowser> browser, CefRefPtr<FrameImpl> frame) {
  // The old context goes first, so the handler hears of its release before the new one is created.
  // For a frame without a context this does nothing.
  ReleaseContext(browser, frame);
  CefRefPtr<V8ContextImpl> context = new V8ContextImpl(browser, frame.get());
  // The frame gets its context before the callback runs, so a lookup through the frame during
  // OnContextCreated already finds the new one.
  frame->SetContext(context);
  if (auto handler = RenderHandler()) {
    Entered in(context);
    handler->OnContextCreated(browser, frame.get(), context);
  }
}

void ReleaseContext(CefRefPtr<CefBrowser> browser, CefRefPtr<FrameImpl> frame) {
  CefRefPtr<CefV8Context> context = frame->Context();
  if (!context) return;
  // The callback runs while the context is still valid and on its frame, so the handler can still
  // reach the global object. DropContext must come after it.
  if (auto handler = RenderHandler()) handler->OnContextReleased(browser, frame.get(), context);
  DropContext(frame);
}

void DropContext(CefRefPtr<FrameImpl> frame) {
  // This reference keeps the context alive once the frame lets go of it, so that it can still be
  // invalidated below.
  CefRefPtr<CefV8Context> context = frame->Context();
  frame->SetContext(nullptr);
  if (auto* impl = dynamic_cast<V8ContextImpl*>(context.get())) impl->Invalidate();
}

std::vector<WindowFunction> WindowFunctions(CefRefPtr<FrameImpl> frame) {
  std::vector<WindowFunction> out;
  CefRefPtr<CefV8Context> context = frame ? frame->Context() : nullptr;
  CefRefPtr<CefV8Value> global = context ? context->GetGlobal() : nullptr;
  std::vector<CefString> keys;
  // A missing frame, a missing context and an invalidated one all end here with an empty list.
  if (!global || !global->GetKeys(keys)) return out;
  // Handlers asked for their rule below see this frame's context as the current one.
  Entered in(context);
  for (auto& key : keys) {
    CefRefPtr<CefV8Value> value = global->GetValue(key);
    if (!value || !value->IsFunction()) continue;
    WindowFunction f{key.ToString(), {}, false};
    CefRefPtr<CefV8Handler> handler = value->GetFunctionHandler();
    // False both when the function has no handler and when the handler gives no rule.
    f.passesOn = handler && handler->GetPassOnRule(key, f.rule);
    out.push_back(std::move(f));
  }
  return out;
}

bool ReadsCalls(CefRefPtr<FrameImpl> frame, const std::string& name) {
  CefRefPtr<CefV8Context> context = frame ? frame->Context() : nullptr;
  CefRefPtr<CefV8Value> global = context ? context->GetGlobal() : nullptr;
  CefRefPtr<CefV8Value> function = global ? global->GetValue(name) : nullptr;
  CefRefPtr<CefV8Handler> handler = function && function->IsFunction() ? function->GetFunctionHandler() : nullptr;
  // A function whose handler is gone is treated like a missing one.
  if (!handler) return true;
  Entered in(context);
  return handler->ReadsCallsHere(name);
}

ceftest::CallResult CallWindowFunction(CefRefPtr<FrameImpl> frame, const std::string& name,
                                       const std::vector<ceftest::JsValue>& args) {
  ceftest::CallResult result;
  CefRefPtr<CefV8Context> context = frame ? frame->Context() : nullptr;
  CefRefPtr<CefV8Value> global = context ? context->GetGlobal() : nullptr;
  if (!global) return result;
  auto function = global->GetValue(name);
  // Invoke is not part of CefV8Value, hence the cast. Unlike ExecuteFunction it reports handled
  // and the thrown text separately, and it leaves the function's stored exception alone.
  auto* impl = dynamic_cast<V8ValueImpl*>(function.get());
  if (!impl || !impl->IsFunction()) return result;
  // Set before the call, so found without handled means that the function exists but its handler
  // declined.
  result.found = true;
  CefV8ValueList v8args;
  for (auto& a : args) v8args.push_back(ToV8(a));
  CefRefPtr<CefV8Value> retval;
  CefString exception;
  {
    // The scope ends with the handler's call; the result is converted after the context has been
    // exited.
    Entered in(context);
    impl->Invoke(global, v8args, &result.handled, &retval, &exception);
  }
  result.exception = exception.ToString();
  if (retval) result.value = FromV8(retval);
  return result;
}

CefRefPtr<CefV8Value> ToV8(const ceftest::JsValue& value) {
  using T = ceftest::JsValue::Type;
  switch (value.type()) {
    case T::Undefined:
      return CefV8Value::CreateUndefined();
    case T::Null:
      return CefV8Value::CreateNull();
    case T::Bool:
      return CefV8Value::CreateBool(value.AsBool());
    case T::Number:
      return CefV8Value::CreateDouble(value.AsNumber());
    case T::String:
      return CefV8Value::CreateString(value.AsString());
    case T::Array: {
      auto a = CefV8Value::CreateArray(0);
      int i = 0;
      // The array starts empty and each SetValue at the current length adds one item.
      for (auto& item : value.Items()) a->SetValue(i++, ToV8(item));
      return a;
    }
    case T::Object: {
      auto o = CefV8Value::CreateObject(nullptr, nullptr);
      for (auto& [k, v] : value.ObjectMembers()) o->SetValue(k, ToV8(v), V8_PROPERTY_ATTRIBUTE_NONE);
      return o;
    }
  }
  return CefV8Value::CreateUndefined();
}

// Arrays must be tested before the fall-through, which treats whatever is left as an object. A
// function therefore comes out as an object of its own properties, usually an empty one. A null
// reference gives undefined.
ceftest::JsValue FromV8(CefRefPtr<CefV8Value> value) {
  if (!value || value->IsUndefined()) return {};
  if (value->IsNull()) return ceftest::JsValue::Null();
  if (value->IsBool()) return ceftest::JsValue(value->GetBoolValue());
  if (value->IsDouble()) return ceftest::JsValue(value->GetDoubleValue());
  if (value->IsString()) return ceftest::JsValue(value->GetStringValue().ToString());
  if (value->IsArray()) {
    std::vector<ceftest::JsValue> items;
    for (int i = 0; i < value->GetArrayLength(); ++i) items.push_back(FromV8(value->GetValue(i)));
    return ceftest::JsValue::Array(std::move(items));
  }
  ceftest::JsValue::Members members;
  std::vector<CefString> keys;
  value->GetKeys(keys);
  for (auto& k : keys) members.emplace_back(k.ToString(), FromV8(value->GetValue(k)));
  return ceftest::JsValue::Object(std::move(members));
}

}  // namespace cefimpl

using cefimpl::V8ValueImpl;

CefRefPtr<CefV8Value> CefV8Value::CreateUndefined() { return new V8ValueImpl(V8ValueImpl::Kind::Undefined); }
CefRefPtr<CefV8Value> CefV8Value::CreateNull() { return new V8ValueImpl(V8ValueImpl::Kind::Null); }
CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool value) {
  CefRefPtr<V8ValueImpl> v = new V8ValueImpl(V8ValueImpl::Kind::Bool);
  v->bool_ = value;
  return v;
}
// A double holds every 32-bit integer exactly, so integers share the Number kind without loss.
CefRefPtr<CefV8Value> CefV8Value::CreateInt(int32_t value) { return V8ValueImpl::Number(value); }
CefRefPtr<CefV8Value> CefV8Value::CreateUInt(uint32_t value) { return V8ValueImpl::Number(value); }
CefRefPtr<CefV8Value> CefV8Value::CreateDouble(double value) { return V8ValueImpl::Number(value); }
CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString& value) {
  CefRefPtr<V8ValueImpl> v = new V8ValueImpl(V8ValueImpl::Kind::String);
  v->string_ = value;
  return v;
}
CefRefPtr<CefV8Value> CefV8Value::CreateObject(CefRefPtr<CefV8Accessor>, CefRefPtr<CefV8Interceptor>) {
  return new V8ValueImpl(V8ValueImpl::Kind::Object);
}
CefRefPtr<CefV8Value> CefV8Value::CreateArray(int length) {
  CefRefPtr<V8ValueImpl> v = new V8ValueImpl(V8ValueImpl::Kind::Array);
  // A length of zero or less gives an empty array.
  for (int i = 0; i < length; ++i) v->SetValue(i, CreateUndefined());
  return v;
}
CefRefPtr<CefV8Value> CefV8Value::CreateFunction(const CefString& name, CefRefPtr<CefV8Handler> handler) {
  CefRefPtr<V8ValueImpl> v = new V8ValueImpl(V8ValueImpl::Kind::Function);
  // Invoke passes this name to the handler's Execute, whatever property the function is stored
  // under.
  v->string_ = name;
  v->handler_ = handler;
  return v;
}

// The context entered last on the calling thread, or null when none is.
CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() {
  return cefimpl::t_entered.empty() ? nullptr : cefimpl::t_entered.back();
}
CefRefPtr<CefV8Context> CefV8Context::GetEnteredContext() { return GetCurrentContext(); }
bool CefV8Context::InContext() { return !cefimpl::t_entered.empty(); }
