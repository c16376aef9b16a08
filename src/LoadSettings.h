// Start-up load of the settings: opens this instance's store, writes the
// facts that identify the client, the machine and its channel, and fills the
// store's cached settings from the database.
#pragma once

#include "common/commonfun/ServiceAddresses.h"

// The Windows version code (100 Windows 10, 110 and above Windows 11), set
// once by LoadSettings; 0 before it. Windows read it to choose between
// system-rounded and self-clipped corners, the close sequence how to end.
extern int g_osVersionCode;

// 1 when the store is open and loaded, 0 when it cannot be opened. Runs once,
// on the main thread, before the main window exists.
int LoadSettings();
// Writes "pc-channelid" and "pc-pchannelid" from "channel.backup" in the data
// root or, without it, from the executable's file name.
void LoadChannelId();
