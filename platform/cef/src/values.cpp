/*
 * Keeps the lists, dictionaries and process messages that the two sides exchange. Containers hold
 * typed slots, and a container is copied when it is put into a slot or when its owner is copied,
 * so containers never form a cycle and recursive copying ends. Each container has its own lock,
 * and the read-only flag given at creation is passed down to its copied children. A message is
 * sent through TakeForDelivery, which hands over a read-only copy and leaves the sender's message
 * invalid.
 */
#include <cstdio>
#include <map>
#include <mutex>

#include "include/cef_process_message.h"
#include "include/cef_values.h"
#include "values_impl.h"

namespace cefimpl {
namespace {

class ListValueImpl;
class DictionaryValueImpl;

// One slot of a list or dictionary. Containers put into a slot are copied,
// so every container has exactly one owner.
struct Slot {
  // A fresh slot is null, which is what the gaps hold when a list grows.
  CefValueType type = VTYPE_NULL;
  bool b = false;
  int i = 0;
  double d = 0;
  CefString s;
  CefRefPtr<CefListValue> list;
  CefRefPtr<CefDictionaryValue> dict;
};

CefRefPtr<CefListValue> CopyList(CefListValue* from, bool readOnly);
CefRefPtr<CefDictionaryValue> CopyDictionary(CefDictionaryValue* from, bool readOnly);

Slot CopySlot(const Slot& from, bool readOnly);

// The answer for a missing index or key. Its type is VTYPE_INVALID and its fields keep their
// defaults, so getters give false, 0, empty text or a null reference.
Slot Invalid() {
  Slot s;
  s.type = VTYPE_INVALID;
  return s;
}

// Each Of sets the type and its one matching field. Getters read their field without converting,
// so GetDouble on a slot holding the int 5 gives 0.
Slot Of(bool v) {
  Slot s;
  s.type = VTYPE_BOOL;
  s.b = v;
  return s;
}

Slot Of(int v) {
  Slot s;
  s.type = VTYPE_INT;
  s.i = v;
  return s;
}

Slot Of(double v) {
  Slot s;
  s.type = VTYPE_DOUBLE;
  s.d = v;
  return s;
}

Slot Of(const CefString& v) {
  Slot s;
  s.type = VTYPE_STRING;
  s.s = v;
  return s;
}

// Containers are copied in; a slot without its container means "refused".
Slot Of(CefListValue* v, bool readOnly) {
  Slot s;
  s.type = VTYPE_LIST;
  // Null when the caller passed null or a list of another implementation; Usable then turns the
  // slot down.
  s.list = CopyList(v, readOnly);
  return s;
}

Slot Of(CefDictionaryValue* v, bool readOnly) {
  Slot s;
  s.type = VTYPE_DICTIONARY;
  s.dict = CopyDictionary(v, readOnly);
  return s;
}

// What lists and dictionaries share: one lock and the read-only rule.
class SlotContainer {
 protected:
  explicit SlotContainer(bool readOnly) : readOnly_(readOnly) {}
  // Runs a change under the lock unless the container is read-only. The lock is not recursive, so
  // f must not call the container's own locking methods.
  template <class F>
  bool Edit(F f) {
    std::lock_guard<std::mutex> g(mu_);
    if (readOnly_) return false;
    f();
    return true;
  }
  static bool Usable(const Slot& s) {
    return !(s.type == VTYPE_LIST && !s.list) && !(s.type == VTYPE_DICTIONARY && !s.dict);
  }

  std::mutex mu_;
  const bool readOnly_;
};

class ListValueImpl final : public CefListValue, SlotContainer {
 public:
  explicit ListValueImpl(bool readOnly = false) : SlotContainer(readOnly) {}

  bool IsValid() override { return true; }
  bool IsOwned() override { return false; }
  bool IsReadOnly() override { return readOnly_; }
  CefRefPtr<CefListValue> Copy() override { return CopyAs(false); }
  // The copy's slots are written directly, since its setters would refuse once it is read-only.
  // Children are copied with the same flag, so a read-only list has no writable parts.
  CefRefPtr<ListValueImpl> CopyAs(bool readOnly) {
    std::lock_guard<std::mutex> g(mu_);
    CefRefPtr<ListValueImpl> out = new ListValueImpl(readOnly);
    for (auto& s : slots_) out->slots_.push_back(CopySlot(s, readOnly));
    return out;
  }
  bool SetSize(size_t size) override {
    return Edit([&] { slots_.resize(size); });
  }
  size_t GetSize() override {
    std::lock_guard<std::mutex> g(mu_);
    return slots_.size();
  }
  bool Clear() override {
    return Edit([&] { slots_.clear(); });
  }
  bool Remove(size_t index) override {
    // Takes the lock itself instead of using Edit, because the index has to be checked under the
    // same lock as the erase.
    std::lock_guard<std::mutex> g(mu_);
    if (readOnly_ || index >= slots_.size()) return false;
    slots_.erase(slots_.begin() + static_cast<long>(index));
    return true;
  }
  CefValueType GetType(size_t index) override { return Get(index).type; }
  bool GetBool(size_t index) override { return Get(index).b; }
  int GetInt(size_t index) override { return Get(index).i; }
  double GetDouble(size_t index) override { return Get(index).d; }
  CefString GetString(size_t index) override { return Get(index).s; }
  // Returns the slot's own container, not a copy: changes made through it show up in this list.
  CefRefPtr<CefDictionaryValue> GetDictionary(size_t index) override { return Get(index).dict; }
  CefRefPtr<CefListValue> GetList(size_t index) override { return Get(index).list; }
  bool SetNull(size_t index) override { return Set(index, Slot{}); }
  bool SetBool(size_t index, bool value) override { return Set(index, Of(value)); }
  bool SetInt(size_t index, int value) override { return Set(index, Of(value)); }
  bool SetDouble(size_t index, double value) override { return Set(index, Of(value)); }
  bool SetString(size_t index, const CefString& value) override { return Set(index, Of(value)); }
  bool SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> value) override {
    // The copy is finished before Set takes the lock. This is what lets a container be put into
    // itself: it stores a snapshot, where copying under the lock would deadlock.
    return Set(index, Of(value.get(), readOnly_));
  }
  bool SetList(size_t index, CefRefPtr<CefListValue> value) override { return Set(index, Of(value.get(), readOnly_)); }

 private:
  Slot Get(size_t index) {
    std::lock_guard<std::mutex> g(mu_);
    if (index >= slots_.size()) return Invalid();
    // The slot is copied while the lock is held, so a later change to the list cannot disturb the
    // caller's reading of it.
    return slots_[index];
  }
  // Setting past the end grows the list, as the framework's lists do.
  bool Set(size_t index, Slot s) {
    return Usable(s) && Edit([&] {
             // Setting index 3 on an empty list makes its size 4, with nulls at 0 to 2.
             if (index >= slots_.size()) slots_.resize(index + 1);
             slots_[index] = std::move(s);
           });
  }

  std::vector<Slot> slots_;
  IMPLEMENT_REFCOUNTING(ListValueImpl);
};

class DictionaryValueImpl final : public CefDictionaryValue, SlotContainer {
 public:
  explicit DictionaryValueImpl(bool readOnly = false) : SlotContainer(readOnly) {}

  bool IsValid() override { return true; }
  bool IsOwned() override { return false; }
  bool IsReadOnly() override { return readOnly_; }
  CefRefPtr<CefDictionaryValue> Copy(bool excludeEmptyChildren) override {
    // A writable copy that no one else can see yet, so its slots are pruned below without taking
    // its lock.
    auto out = CopyAs(false);
    if (excludeEmptyChildren) {
      for (auto it = out->slots_.begin(); it != out->slots_.end();) {
        bool empty = (it->second.list && it->second.list->GetSize() == 0) ||
                     (it->second.dict && it->second.dict->GetSize() == 0);
        // Erasing from a map invalidates the erased iterator, so the loop goes on from the one
        // that erase returns.
        it = empty ? out->slots_.erase(it) : std::next(it);
      }
    }
    return out;
  }
  CefRefPtr<DictionaryValueImpl> CopyAs(bool readOnly) {
    std::lock_guard<std::mutex> g(mu_);
    CefRefPtr<DictionaryValueImpl> out = new DictionaryValueImpl(readOnly);
    for (auto& [k, s] : slots_) out->slots_[k] = CopySlot(s, readOnly);
    return out;
  }
  size_t GetSize() override {
    std::lock_guard<std::mutex> g(mu_);
    return slots_.size();
  }
  bool Clear() override {
    return Edit([&] { slots_.clear(); });
  }
  bool HasKey(const CefString& key) override {
    std::lock_guard<std::mutex> g(mu_);
    return slots_.count(key.ToWString()) > 0;
  }
  bool GetKeys(KeyList& keys) override {
    std::lock_guard<std::mutex> g(mu_);
    // Appended to the caller's list in the map's sorted order, not in the order the keys were set.
    for (auto& [k, s] : slots_) keys.push_back(k);
    return true;
  }
  bool Remove(const CefString& key) override {
    std::lock_guard<std::mutex> g(mu_);
    // False for a read-only dictionary and for a key that is not there.
    return !readOnly_ && slots_.erase(key.ToWString()) > 0;
  }
  CefValueType GetType(const CefString& key) override { return Get(key).type; }
  bool GetBool(const CefString& key) override { return Get(key).b; }
  int GetInt(const CefString& key) override { return Get(key).i; }
  double GetDouble(const CefString& key) override { return Get(key).d; }
  CefString GetString(const CefString& key) override { return Get(key).s; }
  CefRefPtr<CefDictionaryValue> GetDictionary(const CefString& key) override { return Get(key).dict; }
  CefRefPtr<CefListValue> GetList(const CefString& key) override { return Get(key).list; }
  bool SetNull(const CefString& key) override { return Set(key, Slot{}); }
  bool SetBool(const CefString& key, bool value) override { return Set(key, Of(value)); }
  bool SetInt(const CefString& key, int value) override { return Set(key, Of(value)); }
  bool SetDouble(const CefString& key, double value) override { return Set(key, Of(value)); }
  bool SetString(const CefString& key, const CefString& value) override { return Set(key, Of(value)); }
  bool SetDictionary(const CefString& key, CefRefPtr<CefDictionaryValue> value) override {
    return Set(key, Of(value.get(), readOnly_));
  }
  bool SetList(const CefString& key, CefRefPtr<CefListValue> value) override {
    return Set(key, Of(value.get(), readOnly_));
  }

 private:
  Slot Get(const CefString& key) {
    std::lock_guard<std::mutex> g(mu_);
    auto it = slots_.find(key.ToWString());
    return it == slots_.end() ? Invalid() : it->second;
  }
  bool Set(const CefString& key, Slot s) {
    // A slot refused by Usable leaves the old value under the key in place. A read-only dictionary
    // refuses every change.
    return Usable(s) && Edit([&] { slots_[key.ToWString()] = std::move(s); });
  }

  // Keys are kept as wide text, so a CefString finds its entry whether it holds its text narrow or
  // wide.
  std::map<std::wstring, Slot> slots_;
  IMPLEMENT_REFCOUNTING(DictionaryValueImpl);
};

CefRefPtr<CefListValue> CopyList(CefListValue* from, bool readOnly) {
  // The cast also gives null for a null pointer, so callers need no check of their own.
  auto* l = dynamic_cast<ListValueImpl*>(from);
  return l ? l->CopyAs(readOnly) : nullptr;
}

CefRefPtr<CefDictionaryValue> CopyDictionary(CefDictionaryValue* from, bool readOnly) {
  auto* d = dynamic_cast<DictionaryValueImpl*>(from);
  return d ? d->CopyAs(readOnly) : nullptr;
}

Slot CopySlot(const Slot& from, bool readOnly) {
  // The plain copy still shares its containers with the original; the next two lines replace them
  // with copies, keeping one owner for each.
  Slot s = from;
  if (from.list) s.list = CopyList(from.list.get(), readOnly);
  if (from.dict) s.dict = CopyDictionary(from.dict.get(), readOnly);
  return s;
}

// A name with its argument list. A null args_ marks a message that has been sent; the name stays
// readable after that.
class ProcessMessageImpl final : public CefProcessMessage {
 public:
  ProcessMessageImpl(CefString name, CefRefPtr<ListValueImpl> args, bool readOnly)
      : name_(std::move(name)), args_(std::move(args)), readOnly_(readOnly) {}

  bool IsValid() override {
    std::lock_guard<std::mutex> g(mu_);
    return args_ != nullptr;
  }
  bool IsReadOnly() override { return readOnly_; }
  CefRefPtr<CefProcessMessage> Copy() override { return CopyAs(false); }
  CefString GetName() override { return name_; }
  CefRefPtr<CefListValue> GetArgumentList() override {
    std::lock_guard<std::mutex> g(mu_);
    // The message's own list, so filling it in changes what will be sent.
    return args_;
  }
  CefRefPtr<ProcessMessageImpl> CopyAs(bool readOnly) {
    std::lock_guard<std::mutex> g(mu_);
    // A message already sent has nothing left to copy.
    if (!args_) return nullptr;
    return new ProcessMessageImpl(name_, args_->CopyAs(readOnly), readOnly);
  }
  void Invalidate() {
    std::lock_guard<std::mutex> g(mu_);
    args_ = nullptr;
  }

 private:
  std::mutex mu_;
  CefString name_;
  CefRefPtr<ListValueImpl> args_;
  bool readOnly_;
  IMPLEMENT_REFCOUNTING(ProcessMessageImpl);
};

std::string NumberText(double d) {
  char buf[64];
  // Seventeen significant digits are enough to read the same double back: 0.1 becomes
  // 0.10000000000000001, while 2.0 is just 2.
  snprintf(buf, sizeof(buf), "%.17g", d);
  return buf;
}

}  // namespace

CefRefPtr<CefProcessMessage> TakeForDelivery(CefRefPtr<CefProcessMessage> message) {
  auto* impl = dynamic_cast<ProcessMessageImpl*>(message.get());
  if (!impl) return nullptr;
  // The receiver gets its own read-only copy, so a sender that kept the argument list cannot
  // change it afterwards. Copying has to come before Invalidate, which drops the arguments.
  // Sending the same message again gives null.
  CefRefPtr<CefProcessMessage> copy = impl->CopyAs(true);
  impl->Invalidate();
  return copy;
}

// Gives one text per argument, so positions match the list's indexes. Nested containers appear
// only as a fixed marker, and a null list gives no texts.
std::vector<std::string> ArgumentsAsText(CefRefPtr<CefListValue> list) {
  std::vector<std::string> out;
  if (!list) return out;
  for (size_t i = 0; i < list->GetSize(); ++i) {
    switch (list->GetType(i)) {
      case VTYPE_STRING:
        out.push_back(list->GetString(i).ToString());
        break;
      case VTYPE_BOOL:
        out.push_back(list->GetBool(i) ? "true" : "false");
        break;
      case VTYPE_INT:
        out.push_back(std::to_string(list->GetInt(i)));
        break;
      case VTYPE_DOUBLE:
        out.push_back(NumberText(list->GetDouble(i)));
        break;
      case VTYPE_LIST:
        out.push_back("[list]");
        break;
      case VTYPE_DICTIONARY:
        out.push_back("{dictionary}");
        break;
      default:
        // Covers null slots and also an index that has vanished because the list shrank during the
        // loop.
        out.push_back("null");
        break;
    }
  }
  return out;
}

}  // namespace cefimpl

CefRefPtr<CefListValue> CefListValue::Create() { return new cefimpl::ListValueImpl(); }
CefRefPtr<CefDictionaryValue> CefDictionaryValue::Create() { return new cefimpl::DictionaryValueImpl(); }
CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) {
  // A new message starts with an empty, writable argument list for the sender to fill.
  return new cefimpl::ProcessMessageImpl(name, new cefimpl::ListValueImpl(), false);
}
