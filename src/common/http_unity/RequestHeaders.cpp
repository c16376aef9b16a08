/*
 * Fills in a header map for one request, overwriting entries of the same name that the caller put
 * there before.
 */
#include "common/http_unity/RequestHeaders.h"

#include "common/commonfun/ClientVersion.h"

void AddCommonHeaders(const std::string& userId, const std::string& token,
                      std::map<std::string, std::string>& headers) {
  headers["X-Client-Type"] = "PC";
  headers["X-Client-Version"] = kClientVersion;
  if (!userId.empty()) headers["X-Uid"] = userId;
  if (!token.empty()) headers["X-Token"] = token;
}
