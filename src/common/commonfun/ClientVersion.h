#pragma once

// This client's version: stored under "client-version", sent in requests,
// looked up in the service's version list and written into crash reports.
inline constexpr char kClientVersion[] = "1.0.10";
