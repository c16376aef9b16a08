#pragma once
#include <map>
#include <string>

// The client's own key codes beside the virtual-key codes.
enum MouseKeyCode : int { kKeyWheelButton = 3, kKeyWheelDown = 154, kKeyWheelUp = 155 };

// Caption of a virtual-key code or a MouseKeyCode as the key-mapping views
// show it. Empty for a code without caption.
std::wstring GetKeyName(int keyCode);

// UTF-8 message for a status code of the object-storage SDK, empty when unknown.
std::string GetObsStatusText(int status);

// Whether a phone of this card type offers the 1080p picture quality.
bool SupportsHighDefinition(int cardType);

// Sets the identification headers of requests to the service. X-Uid and
// X-Token are set only when given, so an empty one leaves the map's entry alone.
void AddCommonHeaders(const std::string& userId, const std::string& token, std::map<std::string, std::string>& headers);
