#pragma once
#include <map>
#include <string>

// Caption of a virtual-key code as the key-mapping views show it; the client's
// own codes are 3 (wheel button), 154 (wheel down) and 155 (wheel up).
// Empty for a code without caption.
std::wstring GetKeyName(int keyCode);

// UTF-8 message for a status code of the object-storage SDK, empty when unknown.
std::string GetObsStatusText(int status);

// Whether a phone of this card type offers the 1080p picture quality.
bool SupportsHighDefinition(int cardType);

// Sets the identification headers of requests to the service. X-Uid and
// X-Token are set only when given, so an empty one leaves the map's entry alone.
void AddCommonHeaders(const std::string& userId, const std::string& token, std::map<std::string, std::string>& headers);
