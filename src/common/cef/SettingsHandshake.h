// How the render side learns which instance's settings to read: it names a
// fresh event, the browser side writes its instance suffix into the block
// named after the event and sets it, and the render side opens that
// instance's settings database read-only.
#pragma once
#include <string>

#include "include/cef_frame.h"

namespace neb {
class CJsonObject;
}

// Render side: opens Sql::RenderInstance() unless it is open, asking through
// the frame. True when it is open afterwards.
bool OpenRenderSettings(CefRefPtr<CefFrame> frame);

// The event names the browser side accepts: a GUID as 32 hexadecimal digits.
bool IsHandshakeName(const std::string& name);

// Browser side: answers one "get_sql_path" message.
void AnswerSettingsHandshake(const neb::CJsonObject& message, const std::string& text);
