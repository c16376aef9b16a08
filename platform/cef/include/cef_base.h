// Base of every framework object: an atomic reference count, and the macro
// that gives a class its counting and self-deletion.
#pragma once
#include <atomic>

#include "include/internal/cef_ptr.h"
#include "include/internal/cef_string.h"
#include "include/internal/cef_types.h"

// Derived interfaces inherit this virtually, so an object that implements several handlers has one
// shared base and one set of counting methods.
class CefBaseRefCounted {
 public:
  virtual void AddRef() const = 0;
  // True when this call released the last reference (the object is gone).
  virtual bool Release() const = 0;
  virtual bool HasOneRef() const = 0;
  virtual bool HasAtLeastOneRef() const = 0;

 protected:
  // Protected, so outside code cannot delete through a base pointer and has to go through Release.
  virtual ~CefBaseRefCounted() = default;
};

// The count starts at zero, so a new object belongs to nobody until its first AddRef.
class CefRefCount {
 public:
  // Relaxed order is enough: taking another reference publishes no data.
  void AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }
  // fetch_sub returns the earlier value: with two holders the first release sees 2 and returns
  // false, the second sees 1 and returns true. The acquire-release order makes other holders'
  // writes visible before deletion.
  bool Release() const { return count_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }
  bool HasAtLeastOneRef() const { return count_.load(std::memory_order_acquire) > 0; }

 private:
  mutable std::atomic<int> count_{0};
};

// Place it last in the class and end it with a semicolon: it leaves private access in force and
// finishes on an unterminated member.
#define IMPLEMENT_REFCOUNTING(ClassName)                                           \
 public:                                                                           \
  void AddRef() const override { ref_count_.AddRef(); }                            \
  bool Release() const override {                                                  \
    if (ref_count_.Release()) {                                                    \
      delete static_cast<const ClassName*>(this);                                  \
      return true;                                                                 \
    }                                                                              \
    return false;                                                                  \
  }                                                                                \
  bool HasOneRef() const override { return ref_count_.HasOneRef(); }               \
  bool HasAtLeastOneRef() const override { return ref_count_.HasAtLeastOneRef(); } \
                                                                                   \
 private:                                                                          \
  CefRefCount ref_count_
