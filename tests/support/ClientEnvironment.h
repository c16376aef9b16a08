// The environment of the client started as a process with a data root of its
// own (tests and benchmarks that start the built client).
#pragma once
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tavro_test {

// The settings that put every folder of the client under root and point the
// service addresses at a loopback service.
inline std::vector<std::string> ClientSettings(const std::filesystem::path& root, const std::string& service) {
  std::vector<std::string> settings = {
      "XDG_DATA_HOME=" + (root / "data").string(),
      "XDG_CONFIG_HOME=" + (root / "config").string(),
      "XDG_CACHE_HOME=" + (root / "cache").string(),
      "XDG_DOCUMENTS_DIR=" + (root / "documents").string(),
      "TAVRO_OBJECTS_DIR=" + (root / "objects").string(),
      "TAVRO_DPAPI_DIR=" + (root / "protect").string(),
      "TAVRO_REGISTRY_FILE=" + (root / "registry.reg").string(),
      "TAVRO_VERSION_SERVICE=" + service,
      "TAVRO_RESOURCE_HOST=" + service,
  };
#if defined(__SANITIZE_THREAD__)
  // The client ends itself as on Windows (TerminateProcess of itself, then
  // ExitProcess), leaving its threads unjoined: no leak, since every thread
  // goes with the process, but ThreadSanitizer would report one.
  const char* tsan = getenv("TSAN_OPTIONS");
  settings.push_back(std::string("TSAN_OPTIONS=") + (tsan ? tsan : "") + " report_thread_leaks=0");
#endif
  return settings;
}

// This process's environment with the settings in place of its own entries
// of the same names.
inline std::vector<std::string> WithSettings(const std::vector<std::string>& settings) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('=') + 1);
    if (std::none_of(settings.begin(), settings.end(), [&](const std::string& s) { return s.rfind(name, 0) == 0; }))
      env.push_back(entry);
  }
  env.insert(env.end(), settings.begin(), settings.end());
  return env;
}

// Puts the folders of a client started from this test program under root,
// with service addresses that refuse at once (a discard port).
inline void UseClientFolders(const std::filesystem::path& root) {
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("TAVRO_OBJECTS_DIR", (root / "objects").c_str(), 1);
  setenv("TAVRO_DPAPI_DIR", (root / "protect").c_str(), 1);
  setenv("TAVRO_REGISTRY_FILE", (root / "registry.reg").c_str(), 1);
  setenv("TAVRO_VERSION_SERVICE", "http://127.0.0.1:9", 1);
  setenv("TAVRO_RESOURCE_HOST", "http://127.0.0.1:9", 1);
}

}  // namespace tavro_test
