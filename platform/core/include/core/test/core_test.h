// Test side of the core library stand-in: the call journal, scripted decoder
// answers and push messages delivered from the library's own threads.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace coretest {

struct Call {
  std::string function;
  std::vector<std::string> args;  // every argument as text (pointers as text or "null")
};

std::vector<Call> Journal();
std::vector<Call> CallsOf(const std::string& function);
void ClearJournal();
void Reset();  // journal, scripted answers and proxy state back to the start

// What the decoder probes return and how long they block. Only the low byte
// tells support (1 and 0 as a bool gives them); the rest is noise a library
// may leave there. Both answer 1 after Reset.
void SetDecoders(int h264, int h265, unsigned delayMs = 0);
// Result code the library reports to a function-key callback.
void SetFunctionKeyResult(int code);

bool GlobalProxyEnabled();

// Sends a push message (WM_COPYDATA, dwData = code) to a render window from a
// thread of the library, as the real library does; returns the window
// procedure's result once it was handled.
LRESULT SendPush(HWND render, int code, const std::string& payload);

// Payload of an integer push: the value's four bytes, little-endian.
std::string IntPayload(int32_t value);

// A phone's stream of pushes: sent one after another from one thread of the
// library; beforeEach(i), when given, runs on that thread just before push i
// is sent. Returns once the last one was handled.
void SendPushes(HWND render, const std::vector<std::pair<int, std::string>>& pushes,
                const std::function<void(size_t)>& beforeEach = {});

}  // namespace coretest
