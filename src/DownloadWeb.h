// The local web-interface package under the data root: the shipped copy is
// put in place when the local one is incomplete, the service is asked which
// package belongs to this client, and a newer package is downloaded and
// unpacked.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

// Whether the local package folder is missing or incomplete; creates the
// folder when it is missing.
bool IsNeedCopyWebFolder();

// One object per check and download, on the caller's stack.
class DownloadWeb {
 public:
  // Fills both outputs; false when the service gave no reply, one that is
  // not JSON, or a version that is not digits and dots of at most 32
  // characters (nothing to download then). The service's address is built in; the environment variable
  // TAVRO_VERSION_SERVICE names another base address (tests, staging).
  bool CheckWebVersion(bool* needUpgrade, std::string* downloadUrl);
  // True when the package was downloaded and unpacked in place of the old
  // one. The address must be https; a plain-http address, a failed download
  // or a refused archive (unsafe names, more than "max-extract-size" bytes)
  // keeps the old package and its version. The archive's own version.ini is
  // not installed: the version comes from the check.
  bool DownloadWebPackage(std::string url);

  // Set by CheckWebVersion when the service offers a version; written into
  // version.ini after a successful update, as its last step.
  std::wstring newVersion;
  std::wstring versionIniPath;

 private:
  // The package into the archive; false (logged) when it did not come.
  bool Download(const std::string& url, const std::wstring& archivePath);
  // The archive's package put in place while no other update does that;
  // the number of that install, none when the old package is kept.
  std::optional<uint64_t> Install(const std::wstring& archivePath);
  // The offered version into version.ini, once the archive is gone and the
  // success logged, unless another update's package is in place by then.
  void WriteVersion(uint64_t installed);
};
