// Internal: the graphics devices under sys/class/drm of the facts root, as
// DXGI and WMI both list them, so the two name an adapter alike.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace win32::detail {
// card0, card1, ... (not their connectors), in name order.
std::vector<std::filesystem::path> DrmCards();
// A short vendor name for a PCI vendor id ("Generic" when unknown).
std::wstring PciVendorName(unsigned vendor);
unsigned HexFile(const std::filesystem::path& path);
// "<vendor> Graphics Adapter (<driver>)"; the driver part only when bound.
std::wstring DrmCardDescription(const std::filesystem::path& card);
}  // namespace win32::detail
