/*
 * Concatenates JavaScript listeners that turn page events into JSON text and pass it to a function
 * whose name differs between the main and the child client. CefWebClient::OnMouseInfo tells the
 * pages apart by the main name and reads only the type from the JSON, taking the position from the
 * cursor itself.
 */
#include "common/cef/PageScripts.h"

namespace {

std::string BuildScript(const std::string& send, bool withDrop) {
  std::string s;
  s += "function cefTouch(e){var t=e.targetTouches[0];var o={type:e.type,id:e.target.id,x:t.clientX,y:t.clientY};" +
       send + "(JSON.stringify(o));}\n";
  // A lifted finger has left targetTouches, so its last position comes from changedTouches.
  s += "function cefTouchEnd(e){var t=e.changedTouches[0];var o={type:e.type,x:t.clientX,y:t.clientY};" + send +
       "(JSON.stringify(o));}\n";
  if (withDrop) {
    // Without preventDefault on dragover the browser fires no drop event.
    s += "function cefDragOver(e){e.stopPropagation();e.preventDefault();e.dataTransfer.dropEffect='copy';}\n";
    s += "function cefDrop(e){e.stopPropagation();e.preventDefault();var o={type:e.type,files:e.dataTransfer.files};" +
         send + "(JSON.stringify(o));}\n";
  }
  s += "function cefMouse(e){var o={type:e.type,id:e.target.id,x:e.clientX,y:e.clientY};" + send +
       "(JSON.stringify(o));}\n";
  s += "document.addEventListener('touchstart',cefTouch);\n";
  s += "document.addEventListener('touchend',cefTouchEnd);\n";
  s += "document.addEventListener('touchmove',cefTouch);\n";
  if (withDrop) {
    s += "document.addEventListener('dragover',cefDragOver);\n";
    s += "document.addEventListener('drop',cefDrop);\n";
  }
  s += "window.addEventListener('mouseup',cefMouse);\n";
  s += "window.addEventListener('mousemove',cefMouse);\n";
  s += "window.addEventListener('mousedown',cefMouse);\n";
  s += "window.addEventListener('dblclick',cefMouse);\n";
  return s;
}

}  // namespace

const std::string& PageScriptFor(const std::wstring& clientName) {
  // Built at the first call and kept for the process, so the returned references stay valid.
  static const std::string mainScript = BuildScript("Main_Cefweb_SendMouseInfo", true);
  static const std::string childScript = BuildScript("child_cefweb_cendMouseInfo", false);
  static const std::string none;
  if (clientName == L"MainWebClient") return mainScript;
  if (clientName == L"ChildWebClient") return childScript;
  return none;
}
