// One shared instance of T, made on first use and never destroyed (threads
// may still reach it while the process ends).
#pragma once

template <class T>
class Singleton {
 public:
  static T* GetInstance() {
    static T* instance = new T();
    return instance;
  }

 protected:
  Singleton() = default;
  virtual ~Singleton() = default;
};
