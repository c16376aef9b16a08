#include "common/http_server/LocalPeer.h"

#include <arpa/inet.h>
#include <iphlpapi.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/task/FirstUseCache.h"
#include "common/task/HeldLock.h"
#include "common/xlog/XLog.h"

namespace {

// The user of a process, as its token gives it; false (and empty) when it
// cannot be seen.
bool ProcessUser(HANDLE process, std::vector<BYTE>& user) {
  user.clear();
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  user.assign(size, 0);
  const bool ok = size && ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
  ::CloseHandle(token);
  if (!ok) user.clear();
  return ok;
}

bool SameUser(std::vector<BYTE>& a, std::vector<BYTE>& b) {
  return ::EqualSid(reinterpret_cast<TOKEN_USER*>(a.data())->User.Sid,
                    reinterpret_cast<TOKEN_USER*>(b.data())->User.Sid);
}

// This process's user. A read that failed is made again at the next peer, so
// one passing failure does not refuse every other process for good.
FirstUseCache<std::vector<BYTE>>& KnownOwnUser() {
  static FirstUseCache<std::vector<BYTE>> known;
  return known;
}

bool OwnUser(std::vector<BYTE>& user) {
  user = KnownOwnUser().Get([]() -> std::optional<std::vector<BYTE>> {
    std::vector<BYTE> read;
    ProcessUser(::GetCurrentProcess(), read);
    if (read.empty()) return std::nullopt;
    return read;
  });
  return !user.empty();
}

// ::ffff:a.b.c.d
void MappedAddress(const in_addr& address, UCHAR (&mapped)[16]) {
  std::memset(mapped, 0, sizeof mapped);
  mapped[10] = mapped[11] = 0xff;
  std::memcpy(mapped + 12, &address, 4);
}

// The process at the peer's end of this one connection, looked up alone: a
// whole table would cost each new connection as much as all the others. A
// peer's dual-stack (IPv6) socket that reached this IPv4 server is an IPv6
// connection between the IPv4-mapped forms of both addresses; an IPv4 row
// that is there answers alone, also when it names no owner. 0 when none is
// seen; *anotherUsers when the socket is another user's, whose id is then
// *socketUser.
DWORD PeerProcess(const sockaddr_in& peer, const sockaddr_in& self, bool* anotherUsers, DWORD* socketUser) {
  MIB_TCPROW_OWNER_PID row{};
  row.dwLocalAddr = peer.sin_addr.s_addr;
  row.dwLocalPort = peer.sin_port;
  row.dwRemoteAddr = self.sin_addr.s_addr;
  row.dwRemotePort = self.sin_port;
  DWORD result = ::GetOwnerPidFromTcpEntry(&row, socketUser);
  DWORD process = row.dwOwningPid;
  if (result == ERROR_NOT_FOUND) {
    MIB_TCP6ROW_OWNER_PID mapped{};
    MappedAddress(peer.sin_addr, mapped.ucLocalAddr);
    MappedAddress(self.sin_addr, mapped.ucRemoteAddr);
    mapped.dwLocalPort = peer.sin_port;
    mapped.dwRemotePort = self.sin_port;
    result = ::GetOwnerPidFromTcp6Entry(&mapped, socketUser);
    process = mapped.dwOwningPid;
  }
  *anotherUsers = result == ERROR_ACCESS_DENIED;
  return result == NO_ERROR ? process : 0;
}

// What the peer's process is, against this process's user.
PeerSeen ProcessSeen(DWORD pid) {
  std::vector<BYTE> own;
  if (!OwnUser(own)) return PeerSeen::kOwnUserUnread;
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
  if (!process) {
    switch (::GetLastError()) {
      case ERROR_INVALID_PARAMETER:
        return PeerSeen::kEnded;
      case ERROR_ACCESS_DENIED:
        return PeerSeen::kAnotherUser;  // this user may open its own processes
      default:
        return PeerSeen::kUserUnread;
    }
  }
  std::vector<BYTE> theirs;
  PeerSeen seen;
  if (ProcessUser(process, theirs))
    seen = SameUser(theirs, own) ? PeerSeen::kOwnUser : PeerSeen::kAnotherUser;
  else
    seen = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0 ? PeerSeen::kEnded : PeerSeen::kUserUnread;
  ::CloseHandle(process);
  return seen;
}

std::string AddressText(const sockaddr_in& end) {
  char text[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &end.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(end.sin_port));
}

}  // namespace

void ForgetOwnUser() { KnownOwnUser().Reset(); }

bool PeerIsOwnUser(socket_t sock, LocalPeer* peer) {
  *peer = LocalPeer{};
  sockaddr_in peerEnd{}, selfEnd{};
  socklen_t peerLength = sizeof peerEnd, selfLength = sizeof selfEnd;
  if (::getpeername(sock, reinterpret_cast<sockaddr*>(&peerEnd), &peerLength) != 0 ||
      ::getsockname(sock, reinterpret_cast<sockaddr*>(&selfEnd), &selfLength) != 0 || peerEnd.sin_family != AF_INET)
    return false;
  peer->address = AddressText(peerEnd);
  bool anotherUsers = false;
  peer->process = PeerProcess(peerEnd, selfEnd, &anotherUsers, &peer->socketUser);
  if (peer->process == 0)
    peer->seen = anotherUsers ? PeerSeen::kAnotherUsersSocket : PeerSeen::kNoOwner;
  else if (peer->process == ::GetCurrentProcessId())
    peer->seen = PeerSeen::kOwnUser;
  else
    peer->seen = ProcessSeen(peer->process);
  return peer->seen == PeerSeen::kOwnUser;
}

RefusedPeerLog::~RefusedPeerLog() {
  size_t leftOut = 0;
  {
    std::lock_guard<CheckedMutex> guard(m_lock);
    leftOut = m_leftOut;
  }
  if (leftOut) LogLeftOut(leftOut);
}

void RefusedPeerLog::LogLeftOut(size_t count) {
  XLOG(LV_ERR, L"http server: refused {0} more connections, of peers not logged one by one")
      .Arg(static_cast<long long>(count));
}

void RefusedPeerLog::Log(const LocalPeer& peer) {
  const std::string key = peer.seen == PeerSeen::kAnotherUsersSocket ? "user:" + std::to_string(peer.socketUser)
                          : peer.process                             ? "process:" + std::to_string(peer.process)
                                                                     : peer.address;
  size_t leftOut = 0;
  {
    std::lock_guard<CheckedMutex> guard(m_lock);
    if (m_logged.count(key)) return;
    if (m_logged.size() >= kMaxLogged) {
      ++m_leftOut;
      const ULONGLONG now = ::GetTickCount64();
      if (m_countSaidAt && now - *m_countSaidAt < kCountEveryMs) return;
      m_countSaidAt = now;
      leftOut = std::exchange(m_leftOut, 0);
    } else {
      m_logged.insert(key);
    }
  }
  if (leftOut) return LogLeftOut(leftOut);
  const auto process = static_cast<long long>(peer.process);
  switch (peer.seen) {
    case PeerSeen::kOwnUser:
      break;
    case PeerSeen::kAnotherUser:
      XLOG(LV_ERR, L"http server: refused a connection of another user, process:{0}").Arg(process);
      break;
    case PeerSeen::kAnotherUsersSocket:
      XLOG(LV_ERR, L"http server: refused a connection of another user's socket, user:{0}, {1}")
          .Arg(static_cast<long long>(peer.socketUser))
          .Arg(peer.address);
      break;
    case PeerSeen::kEnded:
      XLOG(LV_ERR, L"http server: refused a connection of a process that ended before its user was read, process:{0}")
          .Arg(process);
      break;
    case PeerSeen::kUserUnread:
      XLOG(LV_ERR, L"http server: refused a connection of a process whose user could not be read, process:{0}")
          .Arg(process);
      break;
    case PeerSeen::kOwnUserUnread:
      XLOG(LV_ERR, L"http server: refused a connection, the client's own user could not be read, process:{0}")
          .Arg(process);
      break;
    case PeerSeen::kNoOwner:
      XLOG(LV_ERR, L"http server: refused a connection of an unknown process, {0}").Arg(peer.address);
      break;
  }
}
