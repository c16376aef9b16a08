#pragma once
#include <string>

// UTF-8 message for a status code of the object-storage SDK, empty when unknown.
std::string GetObsStatusText(int status);
