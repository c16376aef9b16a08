// Start-up load of the settings: opens this instance's store, writes the
// facts that identify the client, the machine and its channel, and fills the
// store's cached settings from the database.
#pragma once

// Used when the setting "server-url-prefix" is empty: the base address of the
// service's REST endpoints (no path, no trailing slash).
inline constexpr char kDefaultServerUrlPrefix[] = "https://api.tavro.com";

// 1 when the store is open and loaded, 0 when it cannot be opened. Runs once,
// on the main thread, before the main window exists.
int LoadSettings();
// Writes "pc-channelid" and "pc-pchannelid" from "channel.backup" in the data
// root or, without it, from the executable's file name.
void LoadChannelId();
