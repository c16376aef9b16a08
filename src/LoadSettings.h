// Start-up load of the settings: opens this instance's store, writes the
// facts that identify the client, the machine and its channel, and fills the
// store's cached settings from the database.
#pragma once

#include "common/commonfun/ServiceAddresses.h"

// 1 when the store is open and loaded, 0 when it cannot be opened. Runs once,
// on the main thread, before the main window exists.
int LoadSettings();
// Writes "pc-channelid" and "pc-pchannelid" from "channel.backup" in the data
// root or, without it, from the executable's file name.
void LoadChannelId();
