// The scripts the browser client runs in its pages at every load end: they
// report mouse, touch and drop events to native code.
#pragma once
#include <string>

// Empty for a client name that gets no script.
const std::string& PageScriptFor(const std::wstring& clientName);
