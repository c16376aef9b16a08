// A send to a page: a script text run in the main frame of a client's
// browser. Texts sent to pages may carry tokens, so failure lines describe
// the text, never print it.
#pragma once
#include <string>

#include "common/cef/CefWebClient.h"

// "type:<message type> len:<bytes>", or "len:<bytes>" for a text that is
// not a message object.
std::wstring ScriptForLog(const std::string& text);

// Runs the text in the client's main frame: "native2web(" + text + ")" with
// asMessage, else the text itself; converted from the ANSI code page unless
// isUtf8. A missing client, browser or frame, a frame that is not the
// client's own page (CefWebClient::MayHearClient), or an exception, drops the
// text with an LV_ERR "exe js fun fail, ..." line that shows describe(text).
// Refusing an empty text is the caller's.
void RunMainFrameScript(CefRefPtr<CefWebClient> client, const std::string& text, bool asMessage, bool isUtf8,
                        std::wstring (*describe)(const std::string&) = ScriptForLog);
