// A phone's control channel: the core library's per-phone requests go one
// port above the stream port that the page and the phone's record give (the
// connection and macro execution use the stream port itself), and the phone
// takes commands and text there once the user is logged in and its input
// method is the one that accepts them.
#pragma once
#include <qv_core.h>

#include <optional>
#include <string>

constexpr int ControlPortOf(int streamPort) { return streamPort + 1; }
constexpr int StreamPortOf(int controlPort) { return controlPort - 1; }

// The block for a phone's address and control port, every other field clear;
// it points into ip, which must outlive it.
CoreDeviceAddr ControlBlock(const std::string& ip, int controlPort);
// The same for the stream port the page or the phone's record gives.
inline CoreDeviceAddr PhoneControlBlock(const std::string& ip, int streamPort) {
  return ControlBlock(ip, ControlPortOf(streamPort));
}

struct PhoneLogin {
  std::string uid;
  std::string token;
};
// The client user's stored login ("login-useruid", "login-usertoken"), or
// none unless both are set.
std::optional<PhoneLogin> StoredPhoneLogin();
// Logs in with login when there is one, then switches the phone's input
// method to the one that takes text and commands from the core library.
void ReadyForCommands(CoreDeviceAddr& block, const std::optional<PhoneLogin>& login);
