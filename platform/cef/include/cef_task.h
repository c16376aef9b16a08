// Work for one of the framework's threads.
#pragma once
#include "include/cef_base.h"

class CefTask : public virtual CefBaseRefCounted {
 public:
  virtual void Execute() = 0;
};

// True when the calling thread is the named one. The browser UI thread and the
// renderer's main thread exist while the framework is initialised.
bool CefCurrentlyOn(CefThreadId threadId);
// Queues the task for that thread; false when the thread does not exist here.
bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task);
