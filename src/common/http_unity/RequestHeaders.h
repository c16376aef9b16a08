// The headers of requests to the service.
#pragma once
#include <map>
#include <string>

// Content types; a POST copies one of them and adds its own. Each source
// file that includes this header keeps its own copy; all copies hold the same value.
static const std::map<std::string, std::string> kHeadersJsonUtf8 = {
    {"Content-Type", "application/json; charset=UTF-8"}};
static const std::map<std::string, std::string> kHeadersForm = {{"Content-Type", "application/x-www-form-urlencoded"}};
static const std::map<std::string, std::string> kHeadersJson = {{"Content-Type", "application/json"}};

// Sets the identification headers of requests to the service. X-Uid and
// X-Token are set only when given, so an empty one leaves the map's entry alone.
void AddCommonHeaders(const std::string& userId, const std::string& token, std::map<std::string, std::string>& headers);
