// Internal: the processes that own sockets of this process's user, for the
// TCP table's rows (tcptable.cpp). Another user's socket is not looked for:
// whichever of that user's processes holds it, the row says whose it is.
#pragma once
#include <vector>

#include "tcp_diag.h"

namespace win32::detail {

// The owner of the row's socket, looked up alone (GetOwnerPidFromTcpEntry),
// known within two seconds of this call; 0 when none is seen: another user's
// socket, no process of this user holds it (one in flight, passed in a
// message), or the look through this user's processes has not found it by
// then.
DWORD RowOwner(const TcpRow& row);

// The owners of a table's rows, after the looks for them ended; 0 for another
// user's socket.
void PlaceRowOwners(std::vector<TcpRow>& rows);

}  // namespace win32::detail
