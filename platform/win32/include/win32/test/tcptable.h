// Test side of the TCP table's owner look-ups.
#pragma once
#include <cstddef>

namespace win32test {
// How many sockets' owning processes the look-ups keep now.
size_t RememberedSocketOwners();
// The next walk through the processes for sockets' owners, once begun, waits
// before it looks until asks more callers have asked for owners from this
// call on (ten seconds at most), as a walk does where it takes long; 0 holds
// none.
void HoldNextOwnerWalk(int asks);
}  // namespace win32test
