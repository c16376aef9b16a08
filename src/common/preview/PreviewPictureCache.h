// The last preview picture of each phone, kept in memory for the local HTTP
// server's "/screenshot" route. Filled by the batch-preview result handler
// while "use-httpserver-get-prev-pic" is on; read by the server's workers.
#pragma once
#include <string>

// A copy of the bytes kept for the device (id in base 10), or an empty string
// when there are none. Takes the cache's own lock; raises nothing.
std::string GetCachedPreviewPicture(const std::string& deviceId);

// Keeps picture as the device's latest, replacing the one before.
void CachePreviewPicture(const std::string& deviceId, std::string picture);
