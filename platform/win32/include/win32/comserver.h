// In-process COM classes that other stand-ins provide: CoCreateInstance asks
// this table after its own classes.
#pragma once
#include <windows.h>

#include <atomic>
#include <initializer_list>

namespace win32 {
// Returns a new object holding one reference, or null when it cannot be made.
using InprocCreate = IUnknown* (*)();
void RegisterInprocServer(const CLSID& clsid, InprocCreate create);

// Reference counting of a stand-in's objects; `live` counts those alive, so
// that tests see the system release what it creates.
class ComRefCount {
 public:
  explicit ComRefCount(std::atomic<int>& live) : m_live(live) { ++m_live; }
  virtual ~ComRefCount() { --m_live; }
  ComRefCount(const ComRefCount&) = delete;
  ComRefCount& operator=(const ComRefCount&) = delete;
  ULONG Add() { return ++m_refs; }
  ULONG Drop() {
    ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<int>& m_live;
  std::atomic<ULONG> m_refs{1};
};

#define TAVRO_COM_REFCOUNT                                    \
  ULONG STDMETHODCALLTYPE AddRef() override { return Add(); } \
  ULONG STDMETHODCALLTYPE Release() override { return Drop(); }

// Reference counting of a stand-in object of one interface: it starts with
// one reference and deletes itself at the last Release. Answer is the body
// of its QueryInterface.
template <class Interface>
class ComObject : public Interface {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComObject() = default;
  // The object, with a reference of its own, when riid is one of known.
  HRESULT Answer(REFIID riid, void** object, std::initializer_list<const IID*> known) {
    if (!object) return E_POINTER;
    for (const IID* iid : known) {
      if (IsEqualGUID(riid, *iid)) {
        *object = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
      }
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }

 private:
  std::atomic<ULONG> m_refs{1};
};

// Hands out an interface of an object with a reference of its own.
inline HRESULT HandOut(IUnknown* object, void** out) {
  object->AddRef();
  *out = object;
  return S_OK;
}
}  // namespace win32
