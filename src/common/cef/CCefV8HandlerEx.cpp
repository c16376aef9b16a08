#include "common/cef/CCefV8HandlerEx.h"

#include <iterator>
#include <string>
#include <utility>

#include "common/aes/Base64Codec.h"
#include "common/cef/BridgeSender.h"
#include "common/cef/PreviewBound.h"
#include "common/cef/SettingsHandshake.h"
#include "common/commonfun/FileUtil.h"
#include "common/commonfun/NamedObjects.h"
#include "common/commonfun/StrConvert.h"
#include "common/json/CJsonObject.h"
#include "common/sql/Sql.h"
#include "include/cef_frame.h"
#include "include/cef_process_message.h"

namespace {

// Sends the page's text unchanged to the browser process under the
// function's name.
CefRefPtr<CefFrame> CurrentFrame() {
  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  return context ? context->GetFrame() : nullptr;
}

// The text read once from the arguments goes on as it is, not read again.
bool Forward(const std::string& name, std::string text, CefRefPtr<CefV8Value>& retval) {
  CefRefPtr<CefFrame> frame = CurrentFrame();
  if (!frame) return false;
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
  message->GetArgumentList()->SetString(0, CefString(std::move(text)));
  frame->SendProcessMessage(PID_BROWSER, message);
  retval = CefV8Value::CreateInt(1);
  return true;
}

CefRefPtr<CefV8Value> Str(const std::string& text) { return CefV8Value::CreateString(text); }

// False when the shared list could not be read (its lock held elsewhere past
// the bound): the page then gets no answer.
bool CanOpenPreview(neb::CJsonObject& message, std::string* answer) {
  neb::CJsonObject data;
  if (!message.KeyExist("data") || !message.Get("data", data) || !data.KeyExist("deviceId")) {
    *answer = "true";
    return true;
  }
  bool may = false;
  if (!MayOpenPreview(std::to_string(data.GetInt64("deviceId", 0)), &may)) return false;
  *answer = may ? "true" : "false";
  return true;
}

bool OpenPreviewsJson(std::string* answer) {
  OpenDeviceIds open;
  if (!ReadOpenDeviceIds(&open)) return false;
  neb::CJsonObject ids("[]");
  for (const std::string& id : open) ids.Add(id);
  neb::CJsonObject out("{}");
  out.Add("data", ids);
  *answer = out.ToString();
  return true;
}

std::string Setting(neb::CJsonObject& message, bool* handled) {
  *handled = OpenRenderSettings(CurrentFrame());
  if (!*handled) return {};
  neb::CJsonObject data;
  *handled = message.KeyExist("data") && message.Get("data", data) && data.KeyExist("key");
  if (!*handled) return {};
  const std::string key = data.GetString("key");
  if (key.empty()) return {};
  std::string value;
  if (Sql::RenderInstance()->Get(key.c_str(), &value) != 0) return {};
  return value;
}

// The page's mouse functions, which only pass their text on.
bool IsMouseFunction(const std::string& function) {
  return function == "Main_Cefweb_SendMouseInfo" || function == "child_cefweb_cendMouseInfo";
}

// The message types the render process answers itself (Answer below), whose
// callers wait for the value.
const char* const kAnsweredTypes[] = {"get",     "request-can-open-prev", "request-can-open-max-prev",
                                      "request-has-open-prev", "encrypt", "decrypt", "makeUcid",
                                      "client-clipboardData"};

// The message types the render process answers itself; false for the others.
bool Answer(const std::string& type, neb::CJsonObject& message, CefRefPtr<CefV8Value>& retval) {
  if (type == "get") {
    bool handled = false;
    std::string value = Setting(message, &handled);
    if (!handled) return false;
    if (!message.GetSubObject("data").GetString("key").empty()) retval = Str(value);
    return true;
  }
  std::string answer;
  if (type == "request-can-open-prev") {
    if (CanOpenPreview(message, &answer)) retval = Str(answer);
  } else if (type == "request-can-open-max-prev") {
    retval = CefV8Value::CreateInt(MaxOpenPreviews());
  } else if (type == "request-has-open-prev") {
    if (OpenPreviewsJson(&answer)) retval = Str(answer);
  } else if (type == "encrypt" || type == "decrypt") {
    const std::string data = message.GetString("data");
    std::string out;
    if (!data.empty()) {
      out = type == "encrypt" ? Base64Codec::Instance().EncryptText(reinterpret_cast<const unsigned char*>(data.data()),
                                                                    static_cast<int>(data.size()))
                              : Base64Codec::DecryptText(data.data(), static_cast<int>(data.size()));
    }
    retval = Str(out);
  } else if (type == "makeUcid") {
    retval = Str(CreateGuidString());
  } else if (type == "client-clipboardData") {
    retval = Str(AnsiToUtf8(GetClipboardText()));
  } else {
    return false;
  }
  return true;
}

std::string TextOf(const CefV8ValueList& arguments) {
  return arguments[0]->IsString() ? arguments[0]->GetStringValue().ToString() : std::string();
}

}  // namespace

CCefV8HandlerEx::CCefV8HandlerEx() = default;

CCefV8HandlerEx::~CCefV8HandlerEx() { Sql::RenderInstance()->Close(); }

bool CCefV8HandlerEx::InBridgeFrame() {
  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  if (!m_bridgeAddresses) m_bridgeAddresses = std::make_unique<BridgeAddresses>(CurrentBridgeAddresses());
  return context && IsBridgeFrame(*m_bridgeAddresses, context->GetBrowser(), context->GetFrame());
}

bool CCefV8HandlerEx::FromBridgeFrame(const std::string& function, const std::string& text) {
  if (InBridgeFrame()) return true;
  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  LogForeignFrame(function, context ? context->GetFrame() : nullptr, text);
  return false;
}

// What Execute only forwards, returning 1: the mouse functions, and web2native
// of every type it does not answer. A foreign frame's calls all wait, so that
// they get nothing, as Execute gives them.
bool CCefV8HandlerEx::GetPassOnRule(const CefString& name, PassOnRule& rule) {
  const std::string function = name.ToString();
  const bool mouseInfo = IsMouseFunction(function);
  if ((!mouseInfo && function != "web2native") || !InBridgeFrame()) return false;
  rule.everyCall = mouseInfo;
  rule.typeKey = "type";
  rule.waitingTypes.assign(std::begin(kAnsweredTypes), std::end(kAnsweredTypes));
  rule.answer = 1;
  return true;
}

// A foreign frame's call is refused before its text is read: the text is the
// page's, of any size and depth.
bool CCefV8HandlerEx::ReadsCallsHere(const CefString& name) {
  const std::string function = name.ToString();
  if (IsMouseFunction(function) || function == "web2native") return FromBridgeFrame(function, std::string());
  return InBridgeFrame();
}

bool CCefV8HandlerEx::Execute(const CefString& name, CefRefPtr<CefV8Value> /*object*/, const CefV8ValueList& arguments,
                              CefRefPtr<CefV8Value>& retval, CefString& /*exception*/) {
  const std::string function = name.ToString();
  const bool mouseInfo = IsMouseFunction(function);
  if ((!mouseInfo && function != "web2native") || arguments.empty()) return false;
  // A page of another site, or any page in a pop-up, gets no answer and
  // reaches nothing: it could read secrets through "get".
  std::string text = TextOf(arguments);
  if (!FromBridgeFrame(function, text)) return false;
  if (mouseInfo) return Forward(function, std::move(text), retval);

  neb::CJsonObject message;
  if (!message.Parse(text)) return false;
  const std::string type = message.GetString("type");
  if (type.empty()) return false;
  if (type != "set_db_path" && Answer(type, message, retval)) return true;
  if (type == "get") return false;
  return Forward(function, std::move(text), retval);
}
