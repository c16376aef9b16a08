// The TCP table with each socket's owning process, and the user of a process
// through its token: what a server needs to tell whose process is at the
// other end of a loopback connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iphlpapi.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <win32/test/tcptable.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "support/OtherUser.h"

namespace {

// A listening socket on 127.0.0.1 and one connection to it, both of this process.
struct LoopbackPair {
  int listener = -1, client = -1, server = -1;
  sockaddr_in listening{}, clientEnd{};
  LoopbackPair() {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    listening.sin_family = AF_INET;
    listening.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof listening;
    if (bind(listener, reinterpret_cast<sockaddr*>(&listening), sizeof listening) != 0 || listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&listening), &length) != 0)
      return;
    client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(client, reinterpret_cast<sockaddr*>(&listening), sizeof listening) != 0) return;
    length = sizeof clientEnd;
    getsockname(client, reinterpret_cast<sockaddr*>(&clientEnd), &length);
    server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  }
  ~LoopbackPair() {
    for (int fd : {server, client, listener})
      if (fd >= 0) close(fd);
  }
};

std::vector<MIB_TCPROW_OWNER_PID> Table(TCP_TABLE_CLASS tableClass) {
  DWORD size = 0;
  EXPECT_EQ(GetExtendedTcpTable(nullptr, &size, TRUE, AF_INET, tableClass, 0), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> buffer;
  DWORD result;
  do {
    buffer.resize(size);
    result = GetExtendedTcpTable(buffer.data(), &size, TRUE, AF_INET, tableClass, 0);
  } while (result == ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(result, static_cast<DWORD>(NO_ERROR));
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
  return {table->table, table->table + table->dwNumEntries};
}

const MIB_TCPROW_OWNER_PID* Find(const std::vector<MIB_TCPROW_OWNER_PID>& rows, const sockaddr_in& local,
                                 const sockaddr_in* remote) {
  for (const auto& r : rows) {
    if (r.dwLocalAddr == local.sin_addr.s_addr && r.dwLocalPort == local.sin_port &&
        (!remote || (r.dwRemoteAddr == remote->sin_addr.s_addr && r.dwRemotePort == remote->sin_port)))
      return &r;
  }
  return nullptr;
}

std::vector<MIB_TCP6ROW_OWNER_PID> Ipv6Connections() {
  DWORD size = 0;
  std::vector<BYTE> buffer;
  DWORD result;
  do {
    buffer.resize(size);
    result = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, AF_INET6,
                                 TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
  } while (result == ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(result, static_cast<DWORD>(NO_ERROR));
  const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buffer.data());
  return {table->table, table->table + table->dwNumEntries};
}

std::vector<BYTE> UserOf(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> user(size);
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
  CloseHandle(token);
  return user;
}

PSID SidOf(std::vector<BYTE>& user) { return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid; }

// A child process that runs prepare (system calls only: this process has
// threads), hands its result to the parent and lives until the parent lets go.
template <class Result>
class HeldChild {
 public:
  // prepare: false when the child cannot go on.
  template <class Prepare>
  explicit HeldChild(Prepare prepare) {
    if (pipe(m_ready) != 0 || pipe(m_done) != 0) return;
    m_pid = fork();
    if (m_pid != 0) {  // a child that ends early then reads as an end, not a wait
      close(std::exchange(m_ready[1], -1));
      close(std::exchange(m_done[0], -1));
      return;
    }
    Result result{};
    if (!prepare(&result) || write(m_ready[1], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) _exit(1);
    char byte;
    (void)!read(m_done[0], &byte, 1);
    _exit(0);
  }
  ~HeldChild() {
    if (m_pid > 0) {
      (void)!write(m_done[1], "x", 1);
      waitpid(m_pid, nullptr, 0);
    }
    for (int fd : {m_ready[0], m_ready[1], m_done[0], m_done[1]})
      if (fd >= 0) close(fd);
  }
  pid_t pid() const { return m_pid; }
  // What prepare gave, once it is there.
  bool Take(Result* result) {
    return m_pid > 0 && read(m_ready[0], result, sizeof *result) == static_cast<ssize_t>(sizeof *result);
  }

 private:
  pid_t m_pid = -1;
  int m_ready[2] = {-1, -1};
  int m_done[2] = {-1, -1};
};

MIB_TCPROW_OWNER_PID RowOf(const sockaddr_in& local, const sockaddr_in& remote) {
  MIB_TCPROW_OWNER_PID row{};
  row.dwLocalAddr = local.sin_addr.s_addr;
  row.dwLocalPort = local.sin_port;
  row.dwRemoteAddr = remote.sin_addr.s_addr;
  row.dwRemotePort = remote.sin_port;
  return row;
}

// The sockets process pid has open.
size_t SocketsOpenIn(pid_t pid) {
  size_t sockets = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code unreadable;
    sockets += std::filesystem::read_symlink(entry.path(), unreadable).string().rfind("socket:", 0) == 0;
  }
  return sockets;
}

// Makes descriptor fd of process pid a socket of `nobody`, as root does (a
// child of a process that acts as an ordinary user takes root back for it).
bool GiveToAnotherUser(pid_t pid, int fd) {
  const std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  const pid_t helper = fork();
  if (helper == 0) {
    const bool root = geteuid() == 0 || seteuid(0) == 0;
    _exit(root && chown(path.c_str(), tavro_test::kOtherUser, tavro_test::kOtherUser) == 0 ? 0 : 1);
  }
  int status = 0;
  return helper > 0 && waitpid(helper, &status, 0) == helper && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// In a child: a connection to the listening end, whose own end is told.
bool ConnectTo(const sockaddr_in& listening, sockaddr_in* end) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socklen_t length = sizeof *end;
  return connect(fd, reinterpret_cast<const sockaddr*>(&listening), sizeof listening) == 0 &&
         getsockname(fd, reinterpret_cast<sockaddr*>(end), &length) == 0;
}

}  // namespace

TEST(TcpTableTest, ListsLoopbackConnectionsWithTheirStateAndOwningProcess) {
  LoopbackPair pair;
  ASSERT_GE(pair.server, 0);
  const auto all = Table(TCP_TABLE_OWNER_PID_ALL);
  const auto* listening = Find(all, pair.listening, nullptr);
  ASSERT_NE(listening, nullptr);
  EXPECT_EQ(listening->dwState, static_cast<DWORD>(MIB_TCP_STATE_LISTEN));
  EXPECT_EQ(listening->dwOwningPid, GetCurrentProcessId());
  const auto* clientEnd = Find(all, pair.clientEnd, &pair.listening);
  ASSERT_NE(clientEnd, nullptr);
  EXPECT_EQ(clientEnd->dwState, static_cast<DWORD>(MIB_TCP_STATE_ESTAB));
  EXPECT_EQ(clientEnd->dwOwningPid, GetCurrentProcessId());
  EXPECT_NE(Find(all, pair.listening, &pair.clientEnd), nullptr);  // the accepted end

  const auto connections = Table(TCP_TABLE_OWNER_PID_CONNECTIONS);
  for (const auto& r : connections) EXPECT_NE(r.dwState, static_cast<DWORD>(MIB_TCP_STATE_LISTEN));
  EXPECT_NE(Find(connections, pair.clientEnd, &pair.listening), nullptr);
  const auto listeners = Table(TCP_TABLE_OWNER_PID_LISTENER);
  EXPECT_NE(Find(listeners, pair.listening, nullptr), nullptr);
  EXPECT_EQ(Find(listeners, pair.clientEnd, nullptr), nullptr);

  DWORD size = 0;
  EXPECT_EQ(GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_BASIC_ALL, 0),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// A socket of a child process is the child's, also one made after the table
// was last read.
TEST(TcpTableTest, ASocketOfAnotherProcessNamesThatProcess) {
  LoopbackPair pair;
  ASSERT_GE(pair.server, 0);
  Table(TCP_TABLE_OWNER_PID_CONNECTIONS);  // this process's sockets are known from here on
  HeldChild<sockaddr_in> child([&](sockaddr_in* end) { return ConnectTo(pair.listening, end); });
  sockaddr_in childEnd{};
  ASSERT_TRUE(child.Take(&childEnd));
  const auto rows = Table(TCP_TABLE_OWNER_PID_CONNECTIONS);
  const auto* row = Find(rows, childEnd, &pair.listening);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->dwOwningPid, static_cast<DWORD>(child.pid()));
}

// One connection looked up by its ends alone: this process's end, a child's
// end (as an IPv4 socket and, through a dual-stack socket, under the mapped
// addresses), and ends no connection has.
TEST(TcpTableTest, OneConnectionIsLookedUpByItsEnds) {
  LoopbackPair pair;
  ASSERT_GE(pair.server, 0);
  MIB_TCPROW_OWNER_PID own = RowOf(pair.clientEnd, pair.listening);
  DWORD user = ~0u;
  ASSERT_EQ(GetOwnerPidFromTcpEntry(&own, &user), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(own.dwOwningPid, GetCurrentProcessId());
  EXPECT_EQ(own.dwState, static_cast<DWORD>(MIB_TCP_STATE_ESTAB));
  EXPECT_EQ(user, geteuid());

  HeldChild<sockaddr_in> child([&](sockaddr_in* end) { return ConnectTo(pair.listening, end); });
  sockaddr_in childEnd{};
  ASSERT_TRUE(child.Take(&childEnd));
  MIB_TCPROW_OWNER_PID theirs = RowOf(childEnd, pair.listening);
  ASSERT_EQ(GetOwnerPidFromTcpEntry(&theirs), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(theirs.dwOwningPid, static_cast<DWORD>(child.pid()));

  HeldChild<in_port_t> dualStack([&](in_port_t* port) {
    const int fd = tavro_test::RawConnectDualStack(ntohs(pair.listening.sin_port));
    sockaddr_in6 end{};
    socklen_t length = sizeof end;
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&end), &length) != 0) return false;
    *port = end.sin6_port;
    return true;
  });
  in_port_t dualPort = 0;
  ASSERT_TRUE(dualStack.Take(&dualPort));
  MIB_TCP6ROW_OWNER_PID mapped{};
  for (UCHAR* address : {mapped.ucLocalAddr, mapped.ucRemoteAddr}) {
    address[10] = address[11] = 0xff;
    std::memcpy(address + 12, &pair.listening.sin_addr, 4);
  }
  mapped.dwLocalPort = dualPort;
  mapped.dwRemotePort = pair.listening.sin_port;
  ASSERT_EQ(GetOwnerPidFromTcp6Entry(&mapped), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(mapped.dwOwningPid, static_cast<DWORD>(dualStack.pid()));

  MIB_TCPROW_OWNER_PID none = RowOf(pair.listening, pair.listening);
  EXPECT_EQ(GetOwnerPidFromTcpEntry(&none), static_cast<DWORD>(ERROR_NOT_FOUND));
  EXPECT_EQ(GetOwnerPidFromTcpEntry(nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// A connection whose ends a closed one of another process had, made right
// after that one was listed, names this process: an older row with the same
// ends never stands for it.
TEST(TcpTableTest, ANewConnectionWithTheEndsOfAClosedOneNamesItsOwnProcess) {
  LoopbackPair pair;
  ASSERT_GE(pair.server, 0);
  // A local port held throughout, so that no other process takes it meanwhile.
  const auto shareablePort = [] {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    return fd;
  };
  const int holder = shareablePort();
  sockaddr_in end{};
  end.sin_family = AF_INET;
  end.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof end;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&end), sizeof end), 0);
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&end), &length), 0);
  {
    HeldChild<char> child([&](char*) {
      const int fd = shareablePort();
      const linger reset{1, 0};  // its end goes at once when the child ends: no time-wait
      return setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) == 0 &&
             bind(fd, reinterpret_cast<sockaddr*>(&end), sizeof end) == 0 &&
             connect(fd, reinterpret_cast<sockaddr*>(&pair.listening), sizeof pair.listening) == 0;
    });
    char ready = 0;
    ASSERT_TRUE(child.Take(&ready));
    const auto rows = Table(TCP_TABLE_OWNER_PID_CONNECTIONS);  // not accepted yet: a whole read lists it
    const auto* row = Find(rows, end, &pair.listening);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->dwOwningPid, static_cast<DWORD>(child.pid()));
    const int accepted = accept4(pair.listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    close(accepted);
  }
  // The same ends again, from this process.
  const int fd = shareablePort();
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&end), sizeof end), 0);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&pair.listening), sizeof pair.listening), 0);
  const int accepted = accept4(pair.listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  const auto rows = Table(TCP_TABLE_OWNER_PID_CONNECTIONS);
  int found = 0;
  for (const auto& r : rows) {
    if (r.dwLocalAddr != end.sin_addr.s_addr || r.dwLocalPort != end.sin_port ||
        r.dwRemoteAddr != pair.listening.sin_addr.s_addr || r.dwRemotePort != pair.listening.sin_port)
      continue;
    ++found;
    EXPECT_EQ(r.dwOwningPid, GetCurrentProcessId());
    EXPECT_EQ(r.dwState, static_cast<DWORD>(MIB_TCP_STATE_ESTAB));
  }
  EXPECT_EQ(found, 1);
  for (int open : {accepted, fd, holder}) close(open);
}

// A dual-stack IPv6 socket of another process that reached an IPv4 listener
// of this one is listed in the IPv6 table under the IPv4-mapped addresses,
// naming that process, from when this process holds the other end.
TEST(TcpTableTest, ADualStackConnectionOfAnotherProcessIsListedUnderItsMappedAddresses) {
  LoopbackPair pair;
  ASSERT_GE(pair.server, 0);
  Ipv6Connections();  // a whole read before the connection opens
  HeldChild<sockaddr_in6> child([&](sockaddr_in6* end) {
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int no = 0;
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = pair.listening.sin_port;
    to.sin6_addr.s6_addr[10] = to.sin6_addr.s6_addr[11] = 0xff;
    std::memcpy(&to.sin6_addr.s6_addr[12], &pair.listening.sin_addr, 4);
    socklen_t length = sizeof *end;
    return setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no) == 0 &&
           connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
           getsockname(fd, reinterpret_cast<sockaddr*>(end), &length) == 0;
  });
  sockaddr_in6 childEnd{};
  ASSERT_TRUE(child.Take(&childEnd));
  const int accepted = accept4(pair.listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  UCHAR listening[16] = {};
  listening[10] = listening[11] = 0xff;
  std::memcpy(listening + 12, &pair.listening.sin_addr, 4);
  int found = 0;
  for (const auto& r : Ipv6Connections()) {
    if (std::memcmp(r.ucLocalAddr, &childEnd.sin6_addr, 16) != 0 || r.dwLocalPort != childEnd.sin6_port ||
        std::memcmp(r.ucRemoteAddr, listening, 16) != 0 || r.dwRemotePort != pair.listening.sin_port)
      continue;
    ++found;
    EXPECT_EQ(r.dwOwningPid, static_cast<DWORD>(child.pid()));
  }
  EXPECT_EQ(found, 1);
  close(accepted);
}

// A process of an ordinary user sees the owners of its user's sockets only:
// a socket of a child of this user names the child, while another user's and
// one that no process holds (passed in a message not received yet) name none;
// another user's says whose it is.
TEST(TcpTableTest, AnOrdinaryUserSeesTheOwnersOfItsOwnUsersSocketsOnly) {
  if (!tavro_test::CanActAsOtherUser()) GTEST_SKIP() << tavro_test::WhyNoOtherUser();
  LoopbackPair pair;
  ASSERT_GE(pair.server, 0);
  tavro_test::ActAsOrdinaryUser ordinary;
  ASSERT_TRUE(ordinary.Acting());
  // In a child: a connection to the listening end as user, kept by the child
  // or, inFlight, passed to itself over a socket pair and closed.
  const auto connectAs = [&](tavro_test::ChildUser user, bool inFlight, sockaddr_in* end) {
    int fd = -1, carrier[2];
    socklen_t length = sizeof *end;
    if (!tavro_test::BecomeChildUser(user) || (fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) < 0 ||
        connect(fd, reinterpret_cast<const sockaddr*>(&pair.listening), sizeof pair.listening) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(end), &length) != 0)
      return false;
    return !inFlight || (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, carrier) == 0 &&
                         tavro_test::SendInFlight(carrier[0], &fd, 1) && close(fd) == 0);
  };
  struct Case {
    const char* name;
    tavro_test::ChildUser user;
    bool inFlight;
    bool named;
    DWORD result;
  };
  for (const Case& c : {Case{"this user's", tavro_test::ChildUser::kSame, false, true, NO_ERROR},
                        Case{"another user's", tavro_test::ChildUser::kOther, false, false, ERROR_ACCESS_DENIED},
                        Case{"in flight", tavro_test::ChildUser::kSame, true, false, NO_ERROR}}) {
    SCOPED_TRACE(c.name);
    HeldChild<sockaddr_in> child([&](sockaddr_in* end) { return connectAs(c.user, c.inFlight, end); });
    sockaddr_in childEnd{};
    ASSERT_TRUE(child.Take(&childEnd));
    MIB_TCPROW_OWNER_PID row{};
    row.dwLocalAddr = childEnd.sin_addr.s_addr;
    row.dwLocalPort = childEnd.sin_port;
    row.dwRemoteAddr = pair.listening.sin_addr.s_addr;
    row.dwRemotePort = pair.listening.sin_port;
    ASSERT_EQ(GetOwnerPidFromTcpEntry(&row), c.result);
    EXPECT_EQ(row.dwOwningPid, c.named ? static_cast<DWORD>(child.pid()) : 0u);
    EXPECT_EQ(row.dwState, static_cast<DWORD>(MIB_TCP_STATE_ESTAB));
    const int accepted = accept4(pair.listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted >= 0) close(accepted);
  }
}

// Another user's socket is answered from the kernel's row alone, whoever this
// process is (root may look into every process): the row look-up says whose
// it is and names no owner, the table names none, and no process of that user
// is looked into, however many descriptors it holds.
TEST(TcpTableTest, AnotherUsersSocketIsNotLookedForAlsoByRoot) {
  if (!tavro_test::CanActAsOtherUser()) GTEST_SKIP() << tavro_test::WhyNoOtherUser();
  constexpr int kHeld = 1000;
  for (const bool ordinary : {false, true}) {
    SCOPED_TRACE(ordinary ? "as an ordinary user" : "as root");
    LoopbackPair pair;
    ASSERT_GE(pair.server, 0);
    std::optional<tavro_test::ActAsOrdinaryUser> acting;
    if (ordinary) acting.emplace();
    ASSERT_TRUE(!acting || acting->Acting());
    HeldChild<sockaddr_in> child([&](sockaddr_in* end) {
      if (!tavro_test::BecomeChildUser(tavro_test::ChildUser::kOther)) return false;
      for (int i = 0; i < kHeld; ++i) socket(AF_INET, SOCK_STREAM, 0);
      return ConnectTo(pair.listening, end);
    });
    sockaddr_in childEnd{};
    ASSERT_TRUE(child.Take(&childEnd));
    const uint64_t lookedInto = win32test::ProcessesLookedInto(tavro_test::kOtherUser);
    MIB_TCPROW_OWNER_PID row = RowOf(childEnd, pair.listening);
    DWORD user = 0;
    EXPECT_EQ(GetOwnerPidFromTcpEntry(&row, &user), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(row.dwOwningPid, 0u);
    EXPECT_EQ(row.dwState, static_cast<DWORD>(MIB_TCP_STATE_ESTAB));
    EXPECT_EQ(user, tavro_test::kOtherUser);
    const auto rows = Table(TCP_TABLE_OWNER_PID_CONNECTIONS);
    const auto* listed = Find(rows, childEnd, &pair.listening);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->dwOwningPid, 0u);
    EXPECT_EQ(win32test::ProcessesLookedInto(tavro_test::kOtherUser), lookedInto);
    const int accepted = accept4(pair.listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted >= 0) close(accepted);
  }
}

// An owner found that has ended is not given for its socket: a child of this
// user connects and is found, leaves its socket to another child and ends;
// the socket's owner is then the child that holds it.
TEST(TcpTableTest, AnOwnerThatEndedIsNotGivenForTheSocketItLeft) {
  LoopbackPair pair;
  ASSERT_GE(pair.server, 0);
  int carrier[2], go[2], told[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, carrier), 0);
  ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(told, O_CLOEXEC), 0);
  HeldChild<char> heir([&](char*) { return tavro_test::ReceiveDescriptor(carrier[1]) >= 0; });  // held until let go
  const pid_t first = fork();
  ASSERT_GE(first, 0);
  if (first == 0) {  // connects, tells its end, and once told leaves its socket to the heir and ends
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in end{};
    socklen_t length = sizeof end;
    char byte;
    const bool done = connect(fd, reinterpret_cast<const sockaddr*>(&pair.listening), sizeof pair.listening) == 0 &&
                      getsockname(fd, reinterpret_cast<sockaddr*>(&end), &length) == 0 &&
                      write(told[1], &end, sizeof end) == static_cast<ssize_t>(sizeof end) &&
                      read(go[0], &byte, 1) == 1 && tavro_test::SendInFlight(carrier[0], &fd, 1);
    _exit(done ? 0 : 1);
  }
  sockaddr_in end{};
  ASSERT_EQ(read(told[0], &end, sizeof end), static_cast<ssize_t>(sizeof end));
  MIB_TCPROW_OWNER_PID row = RowOf(end, pair.listening);
  ASSERT_EQ(GetOwnerPidFromTcpEntry(&row), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(row.dwOwningPid, static_cast<DWORD>(first));
  ASSERT_EQ(write(go[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, 0), first);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  char received = 0;
  ASSERT_TRUE(heir.Take(&received));
  ASSERT_EQ(GetOwnerPidFromTcpEntry(&row), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(row.dwOwningPid, static_cast<DWORD>(heir.pid()));
  const int accepted = accept4(pair.listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (accepted >= 0) close(accepted);
  for (int fd : {carrier[0], carrier[1], go[0], go[1], told[0], told[1]}) close(fd);
}

// The owners remembered go with the processes that ended: a process of this
// user holding thousands of sockets is found as an owner, another process
// becomes the likeliest owner, and the first ends; within a few asks the
// look-ups keep no more owners than there are sockets open.
TEST(TcpTableTest, TheSocketsOfAnOwnerThatEndedAreForgottenWithinAFewAsks) {
  constexpr int kHeld = 2000;
  constexpr int kAsks = 8;
  constexpr size_t kLastLooked = 4;
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_max < kHeld + 64)
    GTEST_SKIP() << "a child holds " << kHeld << " sockets, above the hard open-file limit of " << limit.rlim_max;
  LoopbackPair pair;
  ASSERT_GE(pair.server, 0);
  const size_t before = win32test::RememberedSocketOwners();
  std::optional<HeldChild<sockaddr_in>> holder(std::in_place, [&](sockaddr_in* end) {
    rlimit most{};
    getrlimit(RLIMIT_NOFILE, &most);
    most.rlim_cur = most.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &most) != 0) return false;
    for (int i = 0; i < kHeld; ++i) {
      if (socket(AF_INET, SOCK_STREAM, 0) < 0) return false;
    }
    return ConnectTo(pair.listening, end);
  });
  sockaddr_in holderEnd{};
  ASSERT_TRUE(holder->Take(&holderEnd));
  const pid_t holderPid = holder->pid();
  MIB_TCPROW_OWNER_PID row = RowOf(holderEnd, pair.listening);
  ASSERT_EQ(GetOwnerPidFromTcpEntry(&row), static_cast<DWORD>(NO_ERROR));
  ASSERT_EQ(row.dwOwningPid, static_cast<DWORD>(holderPid));
  EXPECT_GE(win32test::RememberedSocketOwners(), static_cast<size_t>(kHeld));  // its other sockets, as a likely owner's
  HeldChild<sockaddr_in> likeliest([&](sockaddr_in* end) { return ConnectTo(pair.listening, end); });
  sockaddr_in likeliestEnd{};
  ASSERT_TRUE(likeliest.Take(&likeliestEnd));
  MIB_TCPROW_OWNER_PID likeliestRow = RowOf(likeliestEnd, pair.listening);
  ASSERT_EQ(GetOwnerPidFromTcpEntry(&likeliestRow), static_cast<DWORD>(NO_ERROR));
  ASSERT_EQ(likeliestRow.dwOwningPid, static_cast<DWORD>(likeliest.pid()));
  holder.reset();  // ends, waited for
  const auto bound = [&] { return before + SocketsOpenIn(getpid()) + SocketsOpenIn(likeliest.pid()) + kLastLooked; };
  int asks = 0;
  while (asks < kAsks && win32test::RememberedSocketOwners() > bound()) {
    ASSERT_EQ(GetOwnerPidFromTcpEntry(&likeliestRow), static_cast<DWORD>(NO_ERROR));
    ++asks;
  }
  EXPECT_LE(win32test::RememberedSocketOwners(), bound()) << "after " << asks << " asks";
}

// A caller waits for a walk through the processes a bounded time from its
// own ask, however long before that the walk began: one that asks while
// a long walk runs gets the owner the walk finds within that time. (The walk
// here waits until the second ask, as one that takes long would.)
TEST(TcpTableTest, EachCallerWaitsForTheWalkFromItsOwnAsk) {
  LoopbackPair pair;
  ASSERT_GE(pair.server, 0);
  HeldChild<sockaddr_in> child([&](sockaddr_in* end) { return ConnectTo(pair.listening, end); });
  sockaddr_in childEnd{};
  ASSERT_TRUE(child.Take(&childEnd));
  struct HeldWalk {
    HeldWalk() { win32test::HoldNextOwnerWalk(2); }
    ~HeldWalk() { win32test::HoldNextOwnerWalk(0); }
  } held;
  MIB_TCPROW_OWNER_PID row = RowOf(childEnd, pair.listening);
  ASSERT_EQ(GetOwnerPidFromTcpEntry(&row), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(row.dwOwningPid, 0u);  // the first caller's time ran out
  ASSERT_EQ(GetOwnerPidFromTcpEntry(&row), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(row.dwOwningPid, static_cast<DWORD>(child.pid()));
}

// An owner is remembered while its socket lives: after a thousand
// connections, each looked up by its ends and then closed, the look-ups keep
// no more owners than there are sockets open, whether this process held the
// connections or a child of this user did.
TEST(TcpTableTest, TheOwnersOfClosedSocketsAreForgotten) {
  constexpr int kConnections = 1100;  // more than the cache keeps before it forgets by age
  constexpr size_t kLastLooked = 4;   // the last connection's ends, closed since the last look
  LoopbackPair pair;
  ASSERT_GE(pair.server, 0);
  const size_t before = win32test::RememberedSocketOwners();
  // This process's connections.
  for (int i = 0; i < kConnections; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in end{};
    socklen_t length = sizeof end;
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&pair.listening), sizeof pair.listening), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&end), &length), 0);
    const int accepted = accept4(pair.listener, nullptr, nullptr, SOCK_CLOEXEC);
    MIB_TCPROW_OWNER_PID row = RowOf(end, pair.listening);
    ASSERT_EQ(GetOwnerPidFromTcpEntry(&row), static_cast<DWORD>(NO_ERROR));
    ASSERT_EQ(row.dwOwningPid, GetCurrentProcessId()) << i;
    close(accepted);
    close(fd);
  }
  EXPECT_LE(win32test::RememberedSocketOwners(), before + SocketsOpenIn(getpid()) + kLastLooked);
  // A child's, one after another: it tells its end, and closes it once told.
  struct Churn {
    int ends[2] = {-1, -1}, told[2] = {-1, -1};
    pid_t pid = -1;
    ~Churn() {  // its reads end: it ends
      for (int fd : {ends[0], ends[1], told[0], told[1]})
        if (fd >= 0) close(fd);
      if (pid > 0) waitpid(pid, nullptr, 0);
    }
  } churn;
  ASSERT_EQ(pipe(churn.ends), 0);
  ASSERT_EQ(pipe(churn.told), 0);
  churn.pid = fork();
  ASSERT_GE(churn.pid, 0);
  if (churn.pid == 0) {
    close(churn.ends[0]);
    close(churn.told[1]);
    char go;
    for (int i = 0; i < kConnections; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in end{};
      socklen_t length = sizeof end;
      if (connect(fd, reinterpret_cast<sockaddr*>(&pair.listening), sizeof pair.listening) != 0 ||
          getsockname(fd, reinterpret_cast<sockaddr*>(&end), &length) != 0 ||
          write(churn.ends[1], &end, sizeof end) != static_cast<ssize_t>(sizeof end) ||
          read(churn.told[0], &go, 1) != 1)
        _exit(1);
      close(fd);
    }
    _exit(read(churn.told[0], &go, 1) == 0 ? 0 : 1);  // until let go
  }
  close(std::exchange(churn.ends[1], -1));
  close(std::exchange(churn.told[0], -1));
  for (int i = 0; i < kConnections; ++i) {
    sockaddr_in end{};
    ASSERT_EQ(read(churn.ends[0], &end, sizeof end), static_cast<ssize_t>(sizeof end));
    const int accepted = accept4(pair.listener, nullptr, nullptr, SOCK_CLOEXEC);
    MIB_TCPROW_OWNER_PID row = RowOf(end, pair.listening);
    ASSERT_EQ(GetOwnerPidFromTcpEntry(&row), static_cast<DWORD>(NO_ERROR));
    ASSERT_EQ(row.dwOwningPid, static_cast<DWORD>(churn.pid)) << i;
    close(accepted);
    ASSERT_EQ(write(churn.told[1], "c", 1), 1);
  }
  EXPECT_LE(win32test::RememberedSocketOwners(),
            before + SocketsOpenIn(getpid()) + SocketsOpenIn(churn.pid) + kLastLooked);
}

// An owner is remembered with its socket's user, which is asked first: a
// socket whose owner was found, a child of this user, and that was then made
// another user's (as an inode number that comes again for another user's
// socket would be) names no owner and says it is another user's, whether
// this process acts as an ordinary user (who may not look into another
// user's processes) or as root (whose look among the processes of the
// socket's new user finds none holding it).
TEST(TcpTableTest, AnOwnerFoundForASocketOfThisUserIsNotTakenForAnotherUsers) {
  if (!tavro_test::CanActAsOtherUser()) GTEST_SKIP() << tavro_test::WhyNoOtherUser();
  for (const bool ordinary : {false, true}) {
    SCOPED_TRACE(ordinary ? "as an ordinary user" : "as root");
    LoopbackPair pair;
    ASSERT_GE(pair.server, 0);
    std::optional<tavro_test::ActAsOrdinaryUser> acting;
    if (ordinary) acting.emplace();
    ASSERT_TRUE(!acting || acting->Acting());
    struct Connected {
      sockaddr_in end;
      int fd;
    };
    HeldChild<Connected> child([&](Connected* connected) {
      socklen_t length = sizeof connected->end;
      return tavro_test::BecomeChildUser(tavro_test::ChildUser::kSame) &&
             (connected->fd = socket(AF_INET, SOCK_STREAM, 0)) >= 0 &&
             connect(connected->fd, reinterpret_cast<const sockaddr*>(&pair.listening), sizeof pair.listening) == 0 &&
             getsockname(connected->fd, reinterpret_cast<sockaddr*>(&connected->end), &length) == 0;
    });
    Connected connected{};
    ASSERT_TRUE(child.Take(&connected));
    MIB_TCPROW_OWNER_PID row = RowOf(connected.end, pair.listening);
    ASSERT_EQ(GetOwnerPidFromTcpEntry(&row), static_cast<DWORD>(NO_ERROR));
    ASSERT_EQ(row.dwOwningPid, static_cast<DWORD>(child.pid()));
    ASSERT_TRUE(GiveToAnotherUser(child.pid(), connected.fd));
    EXPECT_EQ(GetOwnerPidFromTcpEntry(&row), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(row.dwOwningPid, 0u);
    const int accepted = accept4(pair.listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted >= 0) close(accepted);
  }
}

TEST(TcpTableTest, TokensTellWhetherTwoProcessesRunAsOneUser) {
  std::vector<BYTE> own = UserOf(GetCurrentProcess());
  ASSERT_FALSE(own.empty());
  HANDLE self = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId());
  std::vector<BYTE> again = UserOf(self);
  CloseHandle(self);
  ASSERT_FALSE(again.empty());
  EXPECT_TRUE(EqualSid(SidOf(own), SidOf(again)));
  if (!tavro_test::CanActAsOtherUser()) GTEST_SKIP() << tavro_test::WhyNoOtherUser();
  HeldChild<char> child([](char*) {
    return setgid(tavro_test::kOtherUser) == 0 && setuid(tavro_test::kOtherUser) == 0;
  });
  char ready = 0;
  ASSERT_TRUE(child.Take(&ready));
  HANDLE other = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(child.pid()));
  ASSERT_NE(other, nullptr);
  std::vector<BYTE> otherUser = UserOf(other);
  CloseHandle(other);
  ASSERT_FALSE(otherUser.empty());
  EXPECT_FALSE(EqualSid(SidOf(own), SidOf(otherUser)));
}
