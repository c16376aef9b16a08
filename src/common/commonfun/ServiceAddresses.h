// The addresses of the services the client talks to. Where a variable is
// named beside an address, that environment variable, when set and not
// empty, replaces it (tests point it at a loopback server).
#pragma once
#include <cstdlib>
#include <string>

// The REST service; also what an empty "server-url-prefix" stands for (no
// path, no trailing slash). The version list is asked here.
inline constexpr char kApiAddress[] = "https://api.tavro.com";
inline constexpr char kVersionServiceVariable[] = "TAVRO_VERSION_SERVICE";
// The crash events.
inline constexpr char kLogAddress[] = "https://log.tavro.com";
inline constexpr char kEventHostVariable[] = "TAVRO_EVENT_HOST";
// Pictures and the key-mapping catalogue.
inline constexpr char kResourceAddress[] = "https://res.tavro.com";
inline constexpr char kResourceHostVariable[] = "TAVRO_RESOURCE_HOST";
// Public addresses of stored objects: the bucket (port written out) and the
// macro-file host.
inline constexpr char kBucketAddress[] = "https://userfile.tavro.com:443";
inline constexpr char kMacroAddress[] = "https://macro.tavro.com";

// The address, or the variable's value in its place.
inline std::string ServiceAddress(const char* address, const char* variable) {
  const char* set = std::getenv(variable);
  return set && *set ? set : address;
}
