// Graphics adapters from sys/class/drm of the facts root. Dedicated memory is
// known where the driver publishes it (amdgpu's mem_info_vram_total); shared system memory is
// half the machine's memory, the share Windows reports.
#include <dxgi.h>
#include <sys/sysinfo.h>
#include <win32/comserver.h>
#include <win32/test/sysinfo.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "drmcards.h"
#include "fakeslot.h"
#include "sysfs.h"

const IID IID_IDXGIObject = {0xaec22fb8, 0x76f3, 0x4639, {0x9b, 0xe0, 0x28, 0xeb, 0x43, 0xa6, 0x7a, 0x2e}};
const IID IID_IDXGIAdapter = {0x2411e7e1, 0x12ac, 0x4ccf, {0xbd, 0x14, 0x97, 0x98, 0xe8, 0x53, 0x4d, 0xc0}};
const IID IID_IDXGIAdapter1 = {0x29038f61, 0x3839, 0x4626, {0x91, 0xfd, 0x08, 0x68, 0x79, 0x01, 0x1a, 0x05}};
const IID IID_IDXGIFactory = {0x7b7166ec, 0x21c7, 0x44ae, {0xb2, 0x1a, 0xc9, 0xae, 0x32, 0x1a, 0xe3, 0x69}};
const IID IID_IDXGIFactory1 = {0x770aae78, 0xf26f, 0x4dba, {0xa8, 0x29, 0x25, 0x3c, 0x83, 0xd1, 0xb3, 0x87}};

namespace {

using win32::detail::HexFile;
using win32::detail::ReadFirstLine;

win32::detail::FakeSlot<std::vector<win32test::FakeGpu>>& FakeGpuSlot() {
  static auto* slot = new win32::detail::FakeSlot<std::vector<win32test::FakeGpu>>;  // outlives statics
  return *slot;
}

// Describes each card from its sysfs files. A value without digits reads as 0, so a card whose
// driver gives no memory size shows no dedicated memory.
std::vector<DXGI_ADAPTER_DESC1> RealAdapters() {
  const std::vector<std::filesystem::path> cards = win32::detail::DrmCards();
  struct sysinfo si {};
  // The total is counted in units of mem_unit bytes: 4194304 units of 4096 are 16 GiB, so 8 GiB is
  // shared. The cast comes first so that the product is computed in SIZE_T. If sysinfo fails, 0 is
  // reported.
  SIZE_T shared = ::sysinfo(&si) == 0 ? static_cast<SIZE_T>(si.totalram) * si.mem_unit / 2 : 0;
  std::vector<DXGI_ADAPTER_DESC1> out;
  for (const auto& card : cards) {
    auto dev = card / "device";
    DXGI_ADAPTER_DESC1 d{};
    d.VendorId = HexFile(dev / "vendor");
    d.DeviceId = HexFile(dev / "device");
    // The subsystem device goes in the high half and its vendor in the low half: 0x1100 and 0x1af4
    // give 0x11001af4.
    d.SubSysId = (HexFile(dev / "subsystem_device") << 16) | HexFile(dev / "subsystem_vendor");
    d.Revision = HexFile(dev / "revision");
    d.DedicatedVideoMemory =
        static_cast<SIZE_T>(std::strtoull(ReadFirstLine(dev / "mem_info_vram_total").c_str(), nullptr, 10));
    d.SharedSystemMemory = shared;
    // The id is the place in the list counted from 1, so it is unique within one list but can
    // change when the cards do.
    d.AdapterLuid.LowPart = static_cast<DWORD>(out.size() + 1);
    // Description holds 128 characters. Copying at most 127 into the zeroed struct leaves the last
    // one as the terminator.
    std::wcsncpy(d.Description, win32::detail::DrmCardDescription(card).c_str(), 127);
    out.push_back(d);
  }
  return out;
}

// Builds the list from a test's values, with the same numbering and the same cut of the
// description as RealAdapters. Fields that FakeGpu does not supply here, such as Revision, stay 0.
std::vector<DXGI_ADAPTER_DESC1> FakeAdapters(const std::vector<win32test::FakeGpu>& gpus) {
  std::vector<DXGI_ADAPTER_DESC1> out;
  for (const auto& g : gpus) {
    DXGI_ADAPTER_DESC1 d{};
    std::wcsncpy(d.Description, g.description.c_str(), 127);
    d.VendorId = g.vendorId;
    d.DeviceId = g.deviceId;
    d.DedicatedVideoMemory = static_cast<SIZE_T>(g.dedicatedVideoMemory);
    d.DedicatedSystemMemory = static_cast<SIZE_T>(g.dedicatedSystemMemory);
    d.SharedSystemMemory = static_cast<SIZE_T>(g.sharedSystemMemory);
    d.AdapterLuid.LowPart = static_cast<DWORD>(out.size() + 1);
    out.push_back(d);
  }
  return out;
}

// Holds its own copy of the description, so it stays valid after the factory is released.
class Adapter final : public win32::ComObject<IDXGIAdapter1> {
 public:
  explicit Adapter(const DXGI_ADAPTER_DESC1& desc) : m_desc(desc) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {&IID_IUnknown, &IID_IDXGIObject, &IID_IDXGIAdapter, &IID_IDXGIAdapter1});
  }
  HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* desc) override {
    if (!desc) return E_INVALIDARG;
    *desc = m_desc;
    return S_OK;
  }

 private:
  DXGI_ADAPTER_DESC1 m_desc;
};

// The adapter list is taken when the factory is made, as DXGI does.
class Factory final : public win32::ComObject<IDXGIFactory1> {
 public:
  explicit Factory(std::vector<DXGI_ADAPTER_DESC1> adapters) : m_adapters(std::move(adapters)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {&IID_IUnknown, &IID_IDXGIObject, &IID_IDXGIFactory, &IID_IDXGIFactory1});
  }
  // Callers count the index up from 0 until DXGI_ERROR_NOT_FOUND; an empty list gives that at
  // once. Each success makes a new object that the caller must release, so asking twice for one
  // index gives two objects.
  HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT index, IDXGIAdapter1** adapter) override {
    if (!adapter) return DXGI_ERROR_INVALID_CALL;
    *adapter = nullptr;
    if (index >= m_adapters.size()) return DXGI_ERROR_NOT_FOUND;
    *adapter = new Adapter(m_adapters[index]);
    return S_OK;
  }

 private:
  std::vector<DXGI_ADAPTER_DESC1> m_adapters;
};

}  // namespace

HRESULT CreateDXGIFactory1(REFIID riid, void** factory) {
  if (!factory) return E_POINTER;
  *factory = nullptr;
  std::optional<std::vector<win32test::FakeGpu>> fakes;
  if (!FakeGpuSlot().Read(fakes)) return E_FAIL;
  // The test is whether a fake list was set, not whether it has entries: an empty one stands for a
  // machine without adapters.
  auto* made = new Factory(fakes ? FakeAdapters(*fakes) : RealAdapters());
  HRESULT hr = made->QueryInterface(riid, factory);
  // QueryInterface took a reference of its own for the caller. Dropping the one from creation
  // leaves the caller as sole owner, or destroys the factory if riid was refused.
  made->Release();
  return hr;
}

namespace win32test {
// Affects factories created from now on; an existing one keeps the list it was made with.
void SetGpuAdapters(const std::vector<FakeGpu>& gpus) { FakeGpuSlot().Set(gpus); }
void FailCreateDXGIFactory(bool fail) { FakeGpuSlot().Fail(fail); }
void UseRealGpuAdapters() { FakeGpuSlot().Reset(); }
}  // namespace win32test
