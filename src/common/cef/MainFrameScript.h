// A send to a page: a script text run in the main frame of a client's
// browser. Texts sent to pages may carry tokens, so failure lines describe
// the text, never print it.
#pragma once
#include <functional>
#include <string>

#include "common/cef/CefWebClient.h"

// "type:<message type> len:<bytes>", or "len:<bytes>" for a text that is
// not a message object.
std::wstring ScriptForLog(const std::string& text);

// Runs the text in the client's main frame: "native2web(" + text + ")" with
// asMessage, else the text itself; converted from the ANSI code page unless
// isUtf8. A missing client, browser or frame, or a frame that is not the
// client's own page (CefWebClient::MayHearClient), drops the text with an
// LV_ERR "exe js fun fail, ..." line that shows describe(text). Refusing an
// empty text is the caller's, and so is what it throws (RunScriptSend).
void RunMainFrameScript(CefRefPtr<CefWebClient> client, const std::string& text, bool asMessage, bool isUtf8,
                        std::wstring (*describe)(const std::string&) = ScriptForLog);

// Runs the steps of one send of text (its checks and RunMainFrameScript); an
// exception drops the text with its "exe js fun fail, except..." line.
void RunScriptSend(const std::string& text, const std::function<void()>& steps,
                   std::wstring (*describe)(const std::string&) = ScriptForLog);
