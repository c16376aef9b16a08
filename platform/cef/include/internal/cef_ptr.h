// Counted references to framework objects. An object deletes itself when its
// last reference goes (see IMPLEMENT_REFCOUNTING in cef_base.h).
#pragma once
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

// A smart pointer that keeps one reference on its object for as long as it points to it: AddRef on
// taking a raw pointer, Release on destruction. Copies go through the raw-pointer constructor, and
// assignments build a temporary and swap with it, so the counting stays in few places. The count
// itself lives in the object, so several pointers may be made from the same raw pointer.
template <class T>
using CefRawPtr = T*;

template <class T>
class CefRefPtr {
 public:
  CefRefPtr() = default;
  CefRefPtr(std::nullptr_t) {}
  // Adds a reference of its own and does not adopt one the caller already holds; that one still
  // needs its own Release.
  CefRefPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  CefRefPtr(const CefRefPtr& o) : CefRefPtr(o.p_) {}
  CefRefPtr(CefRefPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  CefRefPtr(const CefRefPtr<U>& o) : CefRefPtr(o.get()) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  CefRefPtr(CefRefPtr<U>&& o) : CefRefPtr(o.get()) {
    // CefRefPtr<U> is another class whose p_ is private here, so the pointer can't be stolen: the
    // count goes 1, 2, 1.
    o = nullptr;
  }
  ~CefRefPtr() {
    if (p_) p_->Release();
  }

  CefRefPtr& operator=(const CefRefPtr& o) {
    // The new object is referenced before the temporary releases the old one, so self-assignment
    // can't drop the last reference.
    CefRefPtr(o).swap(*this);
    return *this;
  }
  CefRefPtr& operator=(CefRefPtr&& o) noexcept {
    CefRefPtr(std::move(o)).swap(*this);
    return *this;
  }
  CefRefPtr& operator=(T* p) {
    CefRefPtr(p).swap(*this);
    return *this;
  }
  CefRefPtr& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() { CefRefPtr().swap(*this); }
  void swap(CefRefPtr& o) noexcept { std::swap(p_, o.p_); }

 private:
  T* p_ = nullptr;
};

template <class T, class U>
bool operator==(const CefRefPtr<T>& a, const CefRefPtr<U>& b) {
  return a.get() == b.get();
}
template <class T, class U>
bool operator==(const CefRefPtr<T>& a, const U* b) {
  return a.get() == b;
}
template <class T>
bool operator==(const CefRefPtr<T>& a, std::nullptr_t) {
  return a.get() == nullptr;
}
template <class T, class U>
bool operator<(const CefRefPtr<T>& a, const CefRefPtr<U>& b) {
  // std::less gives a total order even for unrelated objects, which a plain < on pointers does not
  // promise.
  return std::less<const void*>()(a.get(), b.get());
}

template <class T>
struct std::hash<CefRefPtr<T>> {
  size_t operator()(const CefRefPtr<T>& p) const { return std::hash<T*>()(p.get()); }
};
