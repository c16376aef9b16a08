// What the settings store needs of the main window when a setting with a side
// effect is written. The main window implements it and registers itself while
// it exists, so the store does not depend on the window classes.
#pragma once
#include <string>

class ISettingsHost {
 public:
  virtual ~ISettingsHost() = default;
  // The main window exists: the object is set up and has its window handle.
  virtual bool HasWindow() = 0;
  virtual void ResizeToScale() = 0;
  virtual void ApplyStandbyModeToPrewWnds() = 0;
  virtual void SetHotKey(int hotKeyId, bool confirm, const std::string& json) = 0;
};

// The main window sets itself when it starts and clears the host (null)
// before it is destroyed.
void SetSettingsHost(ISettingsHost* host);
ISettingsHost* GetSettingsHost();
