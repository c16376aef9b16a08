// Adapter listings from this machine's interfaces: /sys/class/net gives the
// adapters, their type, state and hardware address; getifaddrs the unicast
// addresses; /proc/net/route and /proc/net/ipv6_route the default gateways.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <iphlpapi.h>
#include <net/if.h>
#include <win32/test/sysinfo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fakeslot.h"
#include "sysfs.h"
#include "textcodec.h"

namespace {

using win32::detail::ReadFirstLine;

// An address of either family held by value. len is the number of bytes in use, 16 for IPv4 and 28
// for IPv6, and is what GetAdaptersAddresses reserves and copies for it. Gateways carry prefix 0.
struct SockAddr {
  sockaddr_storage addr{};
  socklen_t len = 0;
  BYTE prefix = 0;
  int family() const { return addr.ss_family; }
};

// The common form between the two sources and the two exported calls: RealNetAdapters and
// FakeNetAdapters fill it, and the calls turn it into Windows records without knowing where it
// came from. It owns its strings and addresses, so what callers get must be copied out of it.
struct NetAdapter {
  std::string name;
  std::wstring description;
  std::wstring friendlyName;
  DWORD index = 0;
  DWORD ifType = IF_TYPE_OTHER;
  IF_OPER_STATUS status = IfOperStatusDown;
  std::vector<BYTE> mac;
  // Fake adapters keep this default, and the zero speed below. The real listing overwrites both.
  ULONG mtu = 1500;
  ULONGLONG speed = 0;  // bits per second
  std::vector<SockAddr> unicast;
  std::vector<SockAddr> gateways;
};

using win32::detail::FsBytesToWide;
using win32::detail::WideToAcp;

win32::detail::FakeSlot<std::vector<win32test::FakeNetworkAdapter>>& FakeNetAdapterSlot() {
  static auto* slot = new win32::detail::FakeSlot<std::vector<win32test::FakeNetworkAdapter>>;  // outlives statics
  return *slot;
}

// Splits at the colons and reads each part as hex, so "00:1a:2b" gives the bytes 0x00, 0x1a, 0x2b.
// Empty text gives no bytes. Stopping at MAX_ADAPTER_ADDRESS_LENGTH matters later: the exported
// calls copy mac into fixed arrays with no check of their own.
std::vector<BYTE> ParseMac(const std::string& text) {
  std::vector<BYTE> mac;
  std::istringstream in(text);
  std::string part;
  while (std::getline(in, part, ':') && mac.size() < MAX_ADAPTER_ADDRESS_LENGTH)
    mac.push_back(static_cast<BYTE>(std::strtoul(part.c_str(), nullptr, 16)));
  return mac;
}

// Takes the address in network byte order, as in_addr holds it. The port stays zero because
// SockAddr clears its storage.
SockAddr V4(in_addr a, BYTE prefix = 32) {
  SockAddr s;
  auto* sin = reinterpret_cast<sockaddr_in*>(&s.addr);
  sin->sin_family = AF_INET;
  sin->sin_addr = a;
  s.len = sizeof(sockaddr_in);
  s.prefix = prefix;
  return s;
}

SockAddr V6(const in6_addr& a, BYTE prefix = 128) {
  SockAddr s;
  auto* sin6 = reinterpret_cast<sockaddr_in6*>(&s.addr);
  sin6->sin6_family = AF_INET6;
  sin6->sin6_addr = a;
  s.len = sizeof(sockaddr_in6);
  s.prefix = prefix;
  return s;
}

BYTE PrefixOf(const sockaddr* mask) {
  if (!mask) return 0;
  const BYTE* p;
  size_t n;
  if (mask->sa_family == AF_INET) {
    p = reinterpret_cast<const BYTE*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    n = 4;
  } else {
    p = reinterpret_cast<const BYTE*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
    n = 16;
  }
  // A full IPv6 mask counts 128, which still fits in a BYTE.
  BYTE bits = 0;
  for (size_t i = 0; i < n; ++i) bits += static_cast<BYTE>(__builtin_popcount(p[i]));
  return bits;
}

// Appends each default gateway to the adapter of the same name, so the adapters must be in the
// vector already; a route through an unlisted interface is dropped. If a file can't be opened its
// loop doesn't run and no gateway is added from it.
void AddDefaultGateways(std::vector<NetAdapter>& adapters) {
  auto find = [&](const std::string& name) -> NetAdapter* {
    for (auto& a : adapters)
      if (a.name == name) return &a;
    return nullptr;
  };
  std::ifstream v4("/proc/net/route");
  std::string line;
  std::getline(v4, line);  // header
  while (std::getline(v4, line)) {
    std::istringstream in(line);
    std::string iface, dest, gw, flags, refcnt, use, metric, mask;
    if (!(in >> iface >> dest >> gw >> flags >> refcnt >> use >> metric >> mask)) continue;
    unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
    // A default route has destination and mask both zero. Flags "0003" pass; "0001" is a route
    // that is up but has no gateway, so there is no address to report.
    if (dest != "00000000" || mask != "00000000" || !(f & 0x1) || !(f & 0x2)) continue;  // RTF_UP, RTF_GATEWAY
    in_addr a{};
    a.s_addr = static_cast<in_addr_t>(std::strtoul(gw.c_str(), nullptr, 16));  // printed in memory order
    if (NetAdapter* ad = find(iface)) ad->gateways.push_back(V4(a, 0));
  }
  // Unlike the IPv4 table this one has no header line, so reading starts with the first route.
  std::ifstream v6("/proc/net/ipv6_route");
  while (std::getline(v6, line)) {
    std::istringstream in(line);
    std::string dest, dlen, src, slen, next, metric, refcnt, use, flags, iface;
    if (!(in >> dest >> dlen >> src >> slen >> next >> metric >> refcnt >> use >> flags >> iface)) continue;
    // Keeps ::/0 routes that have a next hop; an all-zero next hop means the route has no gateway.
    // The length test must come before the loop below, which cuts 16 pairs of digits and would
    // throw from substr on a shorter string.
    if (dest != std::string(32, '0') || dlen != "00" || next == std::string(32, '0') || next.size() != 32) continue;
    in6_addr a{};
    for (int i = 0; i < 16; ++i)
      a.s6_addr[i] = static_cast<uint8_t>(std::strtoul(next.substr(i * 2, 2).c_str(), nullptr, 16));
    if (NetAdapter* ad = find(iface)) ad->gateways.push_back(V6(a, 0));
  }
}

// Windows names adapters after their hardware; the nearest here is the
// driver, and the words that tell virtual and USB adapters apart.
std::wstring DescribeAdapter(const std::filesystem::path& dir, const std::string& name, DWORD ifType) {
  // The order of the tests decides the wording: loopback first, then virtual, then USB, then
  // wireless, so a USB wireless adapter is described as USB.
  if (ifType == IF_TYPE_SOFTWARE_LOOPBACK) return L"Software Loopback Interface 1";
  std::error_code ec;
  // Entries in /sys/class/net are links; the resolved path shows where the device hangs, and
  // "/virtual/" or "/usb" in it is what the tests below look for. With an error_code a failure
  // gives an empty path instead of an exception.
  std::string device = std::filesystem::canonical(dir, ec).string();
  // The last component of the driver link's target is the driver's name, so a driver "e1000e"
  // becomes "e1000e Network Adapter". Devices with no such link fall back to the interface name.
  std::string driver = std::filesystem::read_symlink(dir / "device" / "driver", ec).filename().string();
  if (driver.empty()) driver = name;
  if (device.find("/virtual/") != std::string::npos) return FsBytesToWide(name) + L" Virtual Network Adapter";
  if (device.find("/usb") != std::string::npos) return FsBytesToWide(driver) + L" USB Network Adapter";
  if (ifType == IF_TYPE_IEEE80211) return FsBytesToWide(driver) + L" Wireless Network Adapter";
  return FsBytesToWide(driver) + L" Network Adapter";
}

// Maps the kernel's hardware type number to a Windows interface type. Text that isn't a number
// parses as 0 and ends up as IF_TYPE_OTHER.
DWORD IfTypeOf(const std::filesystem::path& dir) {
  std::error_code ec;
  long arp = std::strtol(ReadFirstLine(dir / "type").c_str(), nullptr, 10);
  switch (arp) {
    case 1:  // ARPHRD_ETHER
      // Wireless adapters report the Ethernet type as well; the wireless or phy80211 entry in
      // their directory is what sets them apart.
      return std::filesystem::exists(dir / "wireless", ec) || std::filesystem::exists(dir / "phy80211", ec)
                 ? IF_TYPE_IEEE80211
                 : IF_TYPE_ETHERNET_CSMACD;
    case 772:
      return IF_TYPE_SOFTWARE_LOOPBACK;
    case 512:
      return IF_TYPE_PPP;
    case 768:
    case 769:
    case 776:
    case 778:
    case 823:
      return IF_TYPE_TUNNEL;  // ipip, ip6ip6, sit, gre
    case 801:
    case 802:
    case 803:
      return IF_TYPE_IEEE80211;
    default:
      return IF_TYPE_OTHER;
  }
}

// Matches the kernel's operstate words exactly. Words with no case here, "down" and empty text
// among them, count as down.
IF_OPER_STATUS StatusOf(const std::string& operstate, unsigned flags) {
  if (operstate == "up") return IfOperStatusUp;
  if (operstate == "dormant") return IfOperStatusDormant;
  if (operstate == "testing") return IfOperStatusTesting;
  if (operstate == "notpresent") return IfOperStatusNotPresent;
  if (operstate == "lowerlayerdown") return IfOperStatusLowerLayerDown;
  // Loopback and tunnels say "unknown" while they carry traffic.
  if (operstate == "unknown" && (flags & IFF_UP) && (flags & IFF_RUNNING)) return IfOperStatusUp;
  return IfOperStatusDown;
}

// Works in steps that depend on one another: adapters from sysfs, sorted by index, then addresses
// and finally gateways, both attached by adapter name. If the directory can't be opened the loop
// is empty and so is the result.
std::vector<NetAdapter> RealNetAdapters() {
  std::vector<NetAdapter> out;
  std::error_code ec;
  const std::filesystem::path base = "/sys/class/net";
  for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
    NetAdapter a;
    a.name = entry.path().filename().string();
    a.friendlyName = FsBytesToWide(a.name);
    a.index = static_cast<DWORD>(std::strtoul(ReadFirstLine(entry.path() / "ifindex").c_str(), nullptr, 10));
    a.ifType = IfTypeOf(entry.path());
    a.description = DescribeAdapter(entry.path(), a.name, a.ifType);
    a.mtu = static_cast<ULONG>(std::strtoul(ReadFirstLine(entry.path() / "mtu").c_str(), nullptr, 10));
    long mbps = std::strtol(ReadFirstLine(entry.path() / "speed").c_str(), nullptr, 10);
    // The kernel gives megabits per second, and -1 where the speed is unknown, which becomes 0.
    // The product is made in 64 bits because 10000 Mbit/s is 10,000,000,000, too large for 32.
    a.speed = mbps > 0 ? static_cast<ULONGLONG>(mbps) * 1000000ull : 0;
    size_t addrLen = std::strtoul(ReadFirstLine(entry.path() / "addr_len").c_str(), nullptr, 10);
    // Loopback keeps an empty mac, so it is reported with a hardware address length of 0 and not
    // as a row of zeros.
    if (a.ifType != IF_TYPE_SOFTWARE_LOOPBACK) {
      a.mac = ParseMac(ReadFirstLine(entry.path() / "address"));
      // Trims to the kernel's own length and never grows the vector: six parsed bytes stay six
      // with addr_len 6 and vanish with addr_len 0.
      a.mac.resize(std::min<size_t>(addrLen, a.mac.size()));
    }
    unsigned flags = static_cast<unsigned>(std::strtoul(ReadFirstLine(entry.path() / "flags").c_str(), nullptr, 16));
    a.status = StatusOf(ReadFirstLine(entry.path() / "operstate"), flags);
    out.push_back(std::move(a));
  }
  // Directory order is unspecified; sorting by index gives callers a repeatable order.
  std::sort(out.begin(), out.end(), [](const NetAdapter& x, const NetAdapter& y) { return x.index < y.index; });

  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i; i = i->ifa_next) {
      // getifaddrs also returns entries with no address and link-layer entries. Skipping them here
      // keeps the casts below valid, since they assume one of the two IP families.
      if (!i->ifa_addr || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6)) continue;
      for (auto& a : out) {
        // The list has one entry per address, so an adapter with three addresses is matched three
        // times and gains one each time.
        if (a.name != i->ifa_name) continue;
        if (i->ifa_addr->sa_family == AF_INET)
          a.unicast.push_back(V4(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, PrefixOf(i->ifa_netmask)));
        else
          a.unicast.push_back(V6(reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, PrefixOf(i->ifa_netmask)));
      }
    }
    // V4 and V6 copied the addresses, so nothing in out points into this list any more.
    freeifaddrs(list);
  }
  // Must follow the loop that fills out, because gateways are matched to adapters by name.
  AddDefaultGateways(out);
  return out;
}

// Turns the test's adapters into the common form, numbering them from 1 in the order given. An
// address that doesn't parse is left out without an error.
std::vector<NetAdapter> FakeNetAdapters(const std::vector<win32test::FakeNetworkAdapter>& fakes) {
  std::vector<NetAdapter> out;
  DWORD index = 1;
  for (const auto& f : fakes) {
    NetAdapter a;
    a.name = f.name;
    a.description = f.description;
    a.friendlyName = FsBytesToWide(f.name);
    a.index = index++;
    a.ifType = f.ifType;
    a.status = f.up ? IfOperStatusUp : IfOperStatusDown;
    // Cut to the same limit as ParseMac, since the exported calls copy these bytes into arrays of
    // fixed size.
    a.mac.assign(f.mac.begin(), f.mac.begin() + std::min<size_t>(f.mac.size(), MAX_ADAPTER_ADDRESS_LENGTH));
    for (const auto& ip : f.ipv4) {
      in_addr addr{};
      if (inet_pton(AF_INET, ip.c_str(), &addr) == 1) a.unicast.push_back(V4(addr, 24));
    }
    for (const auto& gw : f.gateways) {
      in_addr addr{};
      if (inet_pton(AF_INET, gw.c_str(), &addr) == 1) a.gateways.push_back(V4(addr, 0));
    }
    out.push_back(std::move(a));
  }
  return out;
}

// The adapters, or nullopt when the listing is switched to fail.
std::optional<std::vector<NetAdapter>> Adapters() {
  std::optional<std::vector<win32test::FakeNetworkAdapter>> fakes;
  if (!FakeNetAdapterSlot().Read(fakes)) return std::nullopt;
  // No fake list means the machine's own adapters. A fake list that is present but empty stays
  // empty, and the exported calls then answer ERROR_NO_DATA.
  return fakes ? FakeNetAdapters(*fakes) : RealNetAdapters();
}

// Hands out 8-byte aligned pieces of the caller's buffer; the same sizes are
// used to measure it first.
size_t Aligned(size_t n) { return (n + 7) & ~size_t{7}; }

// Take does no bounds check and runs no constructor. Callers must first have compared the buffer
// with a total made from the same Aligned sizes, and must fill each piece themselves. A piece of
// 13 bytes moves next by 16, so pieces stay aligned as long as the buffer starts aligned.
struct Arena {
  BYTE* next;
  template <class T>
  T* Take(size_t bytes = sizeof(T)) {
    T* p = reinterpret_cast<T*>(next);
    next += Aligned(bytes);
    return p;
  }
};

void CopyAddrText(char (&dst)[16], const char* text) {
  size_t n = std::min(std::strlen(text), sizeof dst - 1);
  std::memcpy(dst, text, n);
  dst[n] = '\0';
}

void FillAddrString(IP_ADDR_STRING& s, const SockAddr* a) {
  s = IP_ADDR_STRING{};
  CopyAddrText(s.IpAddress.String, "0.0.0.0");
  CopyAddrText(s.IpMask.String, "0.0.0.0");
  if (!a) return;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&a->addr)->sin_addr, text, sizeof text);
  CopyAddrText(s.IpAddress.String, text);
  if (a->prefix) {
    in_addr mask{};
    mask.s_addr = htonl(a->prefix >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> a->prefix));
    inet_ntop(AF_INET, &mask, text, sizeof text);
    CopyAddrText(s.IpMask.String, text);
  }
}

// Returns pointers into list in its own order, so list must outlive them unchanged. Measuring and
// filling both select through here, which keeps their counts equal.
std::vector<const SockAddr*> OfFamily(const std::vector<SockAddr>& list, int family) {
  std::vector<const SockAddr*> out;
  for (const auto& a : list)
    if (family == AF_UNSPEC || a.family() == family) out.push_back(&a);
  return out;
}

// The first entry sits in the adapter record; further ones are chained after it.
void FillAddrList(IP_ADDR_STRING& head, const std::vector<const SockAddr*>& list, Arena& arena) {
  FillAddrString(head, list.empty() ? nullptr : list[0]);
  IP_ADDR_STRING* tail = &head;
  // Starts at 1 because the head holds entry 0: three addresses take two records from the arena,
  // as GetAdaptersInfo counted.
  for (size_t i = 1; i < list.size(); ++i) {
    auto* s = arena.Take<IP_ADDR_STRING>();
    FillAddrString(*s, list[i]);
    tail->Next = s;
    tail = s;
  }
}

// GetAdaptersInfo reports the older MIB type values; tunnels and other types without a case become
// MIB_IF_TYPE_OTHER.
UINT MibTypeOf(DWORD ifType) {
  switch (ifType) {
    case IF_TYPE_ETHERNET_CSMACD:
      return MIB_IF_TYPE_ETHERNET;
    case IF_TYPE_IEEE80211:
      return IF_TYPE_IEEE80211;
    case IF_TYPE_PPP:
      return MIB_IF_TYPE_PPP;
    default:
      return MIB_IF_TYPE_OTHER;
  }
}

}  // namespace

// Lists IPv4 data for adapters other than loopback. Callers usually call twice: a null or short
// buffer gets ERROR_BUFFER_OVERFLOW with the needed size in *size. Each call lists the adapters
// afresh, so the size may have grown by the second call.
DWORD GetAdaptersInfo(PIP_ADAPTER_INFO adapterInfo, PULONG size) {
  if (!size) return ERROR_INVALID_PARAMETER;
  auto all = Adapters();
  if (!all) return ERROR_NOT_SUPPORTED;
  // Points into *all, which stays alive and unchanged until the function returns.
  std::vector<const NetAdapter*> listed;
  for (const auto& a : *all)
    if (a.ifType != IF_TYPE_SOFTWARE_LOOPBACK) listed.push_back(&a);
  if (listed.empty()) return ERROR_NO_DATA;

  size_t needed = 0;
  for (const NetAdapter* a : listed) {
    size_t v4 = OfFamily(a->unicast, AF_INET).size(), gw = OfFamily(a->gateways, AF_INET).size();
    // The first address and first gateway sit inside the record. Three addresses and one gateway
    // add 2 + 0 extra pieces. The tests against 1 keep an empty list from wrapping round to a huge
    // size_t.
    needed += Aligned(sizeof(IP_ADAPTER_INFO)) +
              Aligned(sizeof(IP_ADDR_STRING)) * ((v4 > 1 ? v4 - 1 : 0) + (gw > 1 ? gw - 1 : 0));
  }
  if (!adapterInfo || *size < needed) {
    *size = static_cast<ULONG>(needed);
    return ERROR_BUFFER_OVERFLOW;
  }

  Arena arena{reinterpret_cast<BYTE*>(adapterInfo)};
  IP_ADAPTER_INFO* prev = nullptr;
  for (const NetAdapter* a : listed) {
    auto* info = arena.Take<IP_ADAPTER_INFO>();
    *info = IP_ADAPTER_INFO{};
    if (prev) prev->Next = info;
    prev = info;
    info->ComboIndex = a->index;
    info->Index = a->index;
    // The record was zeroed above, so the byte after the longest possible copy remains as
    // terminator.
    std::strncpy(info->AdapterName, a->name.c_str(), MAX_ADAPTER_NAME_LENGTH + 3);
    std::strncpy(info->Description, WideToAcp(a->description).c_str(), MAX_ADAPTER_DESCRIPTION_LENGTH + 3);
    info->AddressLength = static_cast<UINT>(a->mac.size());
    if (!a->mac.empty()) std::memcpy(info->Address, a->mac.data(), a->mac.size());
    info->Type = MibTypeOf(a->ifType);
    FillAddrList(info->IpAddressList, OfFamily(a->unicast, AF_INET), arena);
    FillAddrList(info->GatewayList, OfFamily(a->gateways, AF_INET), arena);
    FillAddrString(info->DhcpServer, nullptr);
    FillAddrString(info->PrimaryWinsServer, nullptr);
    FillAddrString(info->SecondaryWinsServer, nullptr);
  }
  return ERROR_SUCCESS;
}

// Unlike GetAdaptersInfo this includes loopback and can report IPv6. The family argument filters
// addresses and not adapters, so an adapter with no matching address is still listed.
ULONG GetAdaptersAddresses(ULONG family, ULONG flags, PVOID, PIP_ADAPTER_ADDRESSES addresses, PULONG size) {
  if (!size || (family != AF_UNSPEC && family != AF_INET && family != AF_INET6)) return ERROR_INVALID_PARAMETER;
  auto all = Adapters();
  if (!all) return ERROR_NOT_SUPPORTED;
  if (all->empty()) return ERROR_NO_DATA;
  int fam = static_cast<int>(family);
  bool unicast = !(flags & GAA_FLAG_SKIP_UNICAST);
  bool gateways = (flags & GAA_FLAG_INCLUDE_GATEWAYS) != 0;
  bool friendly = !(flags & GAA_FLAG_SKIP_FRIENDLY_NAME);

  // This sum must name the same pieces as the filling loop below. A field added there without its
  // size here would make the arena run past the caller's buffer.
  size_t needed = 0;
  for (const auto& a : *all) {
    needed += Aligned(sizeof(IP_ADAPTER_ADDRESSES)) + Aligned(a.name.size() + 1) + Aligned(sizeof(wchar_t)) +
              Aligned((a.description.size() + 1) * sizeof(wchar_t)) +
              Aligned(((friendly ? a.friendlyName.size() : 0) + 1) * sizeof(wchar_t));
    if (unicast)
      for (const SockAddr* u : OfFamily(a.unicast, fam))
        needed += Aligned(sizeof(IP_ADAPTER_UNICAST_ADDRESS)) + Aligned(u->len);
    if (gateways)
      for (const SockAddr* g : OfFamily(a.gateways, fam))
        needed += Aligned(sizeof(IP_ADAPTER_GATEWAY_ADDRESS)) + Aligned(g->len);
  }
  if (!addresses || *size < needed) {
    *size = static_cast<ULONG>(needed);
    return ERROR_BUFFER_OVERFLOW;
  }

  auto text = [](Arena& arena, const std::wstring& s) {
    auto* p = arena.Take<wchar_t>((s.size() + 1) * sizeof(wchar_t));
    std::wmemcpy(p, s.c_str(), s.size() + 1);
    return p;
  };
  Arena arena{reinterpret_cast<BYTE*>(addresses)};
  IP_ADAPTER_ADDRESSES* prev = nullptr;
  for (const auto& a : *all) {
    auto* out = arena.Take<IP_ADAPTER_ADDRESSES>();
    *out = IP_ADAPTER_ADDRESSES{};
    if (prev) prev->Next = out;
    prev = out;
    out->Length = sizeof(IP_ADAPTER_ADDRESSES);
    out->IfIndex = a.index;
    out->Ipv6IfIndex = a.index;
    out->AdapterName = arena.Take<char>(a.name.size() + 1);
    std::memcpy(out->AdapterName, a.name.c_str(), a.name.size() + 1);
    // An empty suffix still takes one terminator from the arena, the single wchar_t counted above.
    out->DnsSuffix = text(arena, L"");
    out->Description = text(arena, a.description);
    // With GAA_FLAG_SKIP_FRIENDLY_NAME the caller gets an empty string and not a null pointer.
    out->FriendlyName = text(arena, friendly ? a.friendlyName : L"");
    out->PhysicalAddressLength = static_cast<ULONG>(a.mac.size());
    if (!a.mac.empty()) std::memcpy(out->PhysicalAddress, a.mac.data(), a.mac.size());
    out->Mtu = a.mtu;
    out->IfType = a.ifType;
    out->OperStatus = a.status;
    out->TransmitLinkSpeed = out->ReceiveLinkSpeed = a.speed;
    if (unicast) {
      // link is the place where the next entry's address goes: first the adapter's field, then the
      // Next of the entry before. The first entry so needs no special case, and the order is kept.
      PIP_ADAPTER_UNICAST_ADDRESS* link = &out->FirstUnicastAddress;
      for (const SockAddr* u : OfFamily(a.unicast, fam)) {
        auto* entry = arena.Take<IP_ADAPTER_UNICAST_ADDRESS>();
        *entry = IP_ADAPTER_UNICAST_ADDRESS{};
        entry->Length = sizeof(IP_ADAPTER_UNICAST_ADDRESS);
        // Sized by len and not by sizeof(sockaddr), since an IPv6 address needs 28 bytes and
        // sockaddr has 16.
        entry->Address.lpSockaddr = arena.Take<sockaddr>(u->len);
        std::memcpy(entry->Address.lpSockaddr, &u->addr, u->len);
        entry->Address.iSockaddrLength = static_cast<INT>(u->len);
        entry->OnLinkPrefixLength = u->prefix;
        // getifaddrs reports no lifetimes, so the three fields get the largest value.
        entry->ValidLifetime = entry->PreferredLifetime = entry->LeaseLifetime = 0xFFFFFFFFu;
        *link = entry;
        link = &entry->Next;
      }
    }
    if (gateways) {
      PIP_ADAPTER_GATEWAY_ADDRESS* link = &out->FirstGatewayAddress;
      for (const SockAddr* g : OfFamily(a.gateways, fam)) {
        auto* entry = arena.Take<IP_ADAPTER_GATEWAY_ADDRESS>();
        *entry = IP_ADAPTER_GATEWAY_ADDRESS{};
        entry->Length = sizeof(IP_ADAPTER_GATEWAY_ADDRESS);
        entry->Address.lpSockaddr = arena.Take<sockaddr>(g->len);
        std::memcpy(entry->Address.lpSockaddr, &g->addr, g->len);
        entry->Address.iSockaddrLength = static_cast<INT>(g->len);
        *link = entry;
        link = &entry->Next;
      }
    }
  }
  return ERROR_SUCCESS;
}

namespace win32test {
// Both exported calls go through Adapters each time, so a change made here shows in the next call,
// while records already copied to a caller stay as they are.
void SetNetworkAdapters(const std::vector<FakeNetworkAdapter>& adapters) { FakeNetAdapterSlot().Set(adapters); }
void FailNetworkAdapterListing(bool fail) { FakeNetAdapterSlot().Fail(fail); }
void UseRealNetworkAdapters() { FakeNetAdapterSlot().Reset(); }
}  // namespace win32test
