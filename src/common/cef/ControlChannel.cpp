/*
 * Fills the address blocks for the core library's per-phone requests and readies a phone to take
 * commands.
 */
#include "common/cef/ControlChannel.h"

#include "common/sql/Sql.h"

CoreDeviceAddr ControlBlock(const std::string& ip, int controlPort) {
  CoreDeviceAddr block;
  // Cleared first, so that fields no caller sets hold no leftover values.
  block.Clear();
  block.ip = ip.c_str();
  block.port = controlPort;
  return block;
}

std::optional<PhoneLogin> StoredPhoneLogin() {
  PhoneLogin login;
  Sql::Instance()->Get("login-useruid", &login.uid);
  Sql::Instance()->Get("login-usertoken", &login.token);
  if (login.uid.empty() || login.token.empty()) return std::nullopt;
  return login;
}

void ReadyForCommands(CoreDeviceAddr& block, const std::optional<PhoneLogin>& login) {
  // Without a login only the input method switch is sent.
  if (login) qv_core_send_user_login_data(&block, login->uid.c_str(), login->token.c_str(), 0);
  qv_core_send_adb_command_msg(&block, "ime set com.android.adbkeyboard/.AdbIME", 0, 0);
}
