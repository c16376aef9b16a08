// Test side of the TCP table's owner look-ups.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace win32test {
// How many sockets' owning processes the look-ups keep now.
size_t RememberedSocketOwners();
// The next walk through the processes for sockets' owners, once begun, waits
// before it looks until asks more callers have asked for owners from this
// call on (ten seconds at most), as a walk does where it takes long; 0 holds
// none.
void HoldNextOwnerWalk(int asks);
// How many times the look-ups have read the descriptors of a process of user
// uid (the owner of its /proc folder) since this process began.
uint64_t ProcessesLookedInto(uint32_t uid);
// Each row look-up (GetOwnerPidFromTcpEntry) that names an owner runs
// then(pid) on its caller's thread before it returns, until an empty function
// is set: what a test has the owner do then comes between the look-up and
// the caller's next step (a read of the owner's user), as it may on a loaded
// machine.
void WhenOwnerFound(std::function<void(DWORD pid)> then);
}  // namespace win32test
