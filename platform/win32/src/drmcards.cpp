/*
 * Finds the graphics cards in sysfs and words a description for each from its vendor id and driver
 * link. DrmCards yields the card directories, and DrmCardDescription combines HexFile and
 * PciVendorName on the files below them.
 */
#include "drmcards.h"

#include <algorithm>
#include <cstdlib>

#include "sysfs.h"

namespace win32::detail {
std::wstring PciVendorName(unsigned vendor) {
  switch (vendor) {
    case 0x10de:
      return L"NVIDIA";
    case 0x1002:
      return L"AMD";
    case 0x8086:
      return L"Intel";
    case 0x15ad:
      return L"VMware";
    case 0x1af4:
      return L"Red Hat VirtIO";
    case 0x1234:
      return L"QEMU";
    default:
      return L"Generic";
  }
}

std::vector<std::filesystem::path> DrmCards() {
  std::vector<std::filesystem::path> cards;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(FactsPath("sys/class/drm"), ec)) {
    std::string name = e.path().filename().string();  // card0, but not card0-HDMI-A-1
    // The size test drops a bare "card", which has no digits to check.
    if (name.size() > 4 && name.rfind("card", 0) == 0 && name.find_first_not_of("0123456789", 4) == std::string::npos)
      cards.push_back(e.path());
  }
  // Paths sort as text, so card10 comes before card2.
  std::sort(cards.begin(), cards.end());
  return cards;
}

unsigned HexFile(const std::filesystem::path& path) {
  // Base 16 accepts an optional 0x prefix, and text without digits gives 0.
  return static_cast<unsigned>(std::strtoul(ReadFirstLine(path).c_str(), nullptr, 16));
}

std::wstring DrmCardDescription(const std::filesystem::path& card) {
  const auto dev = card / "device";
  std::error_code ec;
  // A failed read of the link gives an empty path, so the description simply ends without a
  // driver. An unknown vendor whose link ends in "foo" reads "Generic Graphics Adapter (foo)".
  const std::string driver = std::filesystem::read_symlink(dev / "driver", ec).filename().string();
  std::wstring desc = PciVendorName(HexFile(dev / "vendor")) + L" Graphics Adapter";
  if (!driver.empty()) desc += L" (" + std::wstring(driver.begin(), driver.end()) + L")";
  return desc;
}
}  // namespace win32::detail
