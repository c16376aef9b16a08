// Requests addressed to a phone by an address block (its ip and control
// port): input replays, function keys, screenshots, preview pictures and the
// phone's answers, which come back on threads of the library.
#include <algorithm>
#include <cstring>

#include "core_internal.h"

using namespace core::detail;

namespace {

// A request's block as the library keeps it until its callback: the texts
// are copied, the context is handed back as it came.
struct BlockCopy {
  // Copies the whole block and then its four texts. The text pointers inside addr still point into
  // the caller's memory after this, so addr must only be handed out through Block(), which
  // replaces them.
  explicit BlockCopy(const CoreDeviceAddr& a) : addr(a) {
    // Remembers a null text apart from an empty one, since both leave the std::string empty and
    // the callback must see the same difference the requester made.
    auto keep = [](const char* s, std::string& to, bool& has) {
      has = s != nullptr;
      if (s) to = s;
    };
    keep(a.deviceId, deviceId, hasDeviceId);
    keep(a.ip, ip, hasIp);
    keep(a.userId, userId, hasUserId);
    keep(a.token, token, hasToken);
  }
  // Points the block at the copied texts on demand rather than in the constructor. The object is
  // moved into a lambda after construction, and a short std::string keeps its characters inside
  // itself, so a pointer taken earlier could dangle after the move. The result is valid only while
  // this BlockCopy lives and stays where it is.
  CoreDeviceAddr* Block() {
    addr.deviceId = hasDeviceId ? deviceId.c_str() : nullptr;
    addr.ip = hasIp ? ip.c_str() : nullptr;
    addr.userId = hasUserId ? userId.c_str() : nullptr;
    addr.token = hasToken ? token.c_str() : nullptr;
    return &addr;
  }
  CoreDeviceAddr addr;
  std::string deviceId, ip, userId, token;
  bool hasDeviceId = false, hasIp = false, hasUserId = false, hasToken = false;
};

// Calls back later on a thread of the library; a scripted answer of the
// function replaces the simulated one.
void Answer(const char* function, const CoreDeviceAddr& addr, qv_core_data_cb callback, int code, std::string data) {
  // Without a callback nobody can receive an answer, so neither the script is asked nor a thread
  // started.
  if (!callback) return;
  // Runs on the requester's thread and may overwrite both code and data before the lambda captures
  // them.
  ScriptedAnswer(function, &code, &data);
  // The lambda is mutable because Block() writes to the copied block and the callback gets a
  // writable data pointer.
  StartLibraryThread([block = BlockCopy(addr), callback, code, data = std::move(data), name = std::string(function)]() mutable {
    // The wait sits on the new thread, so held answers delay the callback but never the function
    // that made the request.
    WaitWhileAnswersHeld(name);
    // Empty data arrives as a null pointer with size 0. The block and the data belong to the
    // lambda, so a callback that needs them after it returns has to copy them.
    callback(block.Block(), nullptr, code, data.empty() ? nullptr : data.data(), static_cast<int>(data.size()));
  });
}

// Reads four bytes with the lowest first: 05 01 00 00 gives 5 + 1 * 256 = 261. There is no bounds
// check, so the caller must know that data holds at + 4 bytes.
int32_t ReadInt(const char* data, int at) {
  uint32_t v = 0;
  // The step through unsigned char stops sign extension; a char of 0xFF would otherwise fill the
  // upper bytes with ones.
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(data[at + i])) << (8 * i);
  return static_cast<int32_t>(v);
}

// Journals an input on the active phone the block addresses; -2 when no such
// phone is connected.
int Deliver(const CoreDeviceAddr* addr, const std::function<PhoneInput(const Phone&)>& make) {
  // The delay comes before the lock is taken, otherwise every other user of the simulation would
  // stall with it.
  WaitReplayDelay(addr);
  std::lock_guard<std::mutex> g(Sims().lock);
  auto p = PhoneByAddressLocked(addr->ip, addr->port);
  if (!p) return -2;
  // make runs with the simulation's lock held, so it sees the phone exactly as it is when the
  // input is journalled. It must not take that std::mutex itself, which would deadlock.
  PhoneInput in = make(*p);
  in.replayed = true;
  JournalInputLocked(*p, in);
  return 0;
}

// Maps a coordinate between picture sizes, rounding down: 540 of 1080 becomes 360 of 720. The
// result is kept within 0..to-1, so 1080 of 1080 gives 719 and a negative value gives 0. When
// either size is not positive, the value passes through unscaled.
int ScaleTo(int v, int from, int to) {
  if (from <= 0 || to <= 0) return v;
  // Multiplying in long long keeps large coordinates from overflowing int before the division.
  return static_cast<int>(std::clamp<long long>(static_cast<long long>(v) * to / from, 0, to - 1));
}

// Shared by the move and the up/down export. Returns -1 for a payload that does not parse or
// carries an action of the other export, and otherwise what Deliver returns.
int ReplayTouch(const CoreDeviceAddr* addr, const char* data, int length, bool move) {
  coretest::TouchRecord r;
  if (!data || length < 0 || !coretest::ParseTouch(std::string(data, static_cast<size_t>(length)), &r)) return -1;
  // Action 0 is down, 1 is up and 2 is a move.
  if (move ? r.action != 2 : (r.action != 0 && r.action != 1)) return -1;
  return Deliver(addr, [&](const Phone& p) {
    PhoneInput in;
    in.kind = move ? PhoneInput::TouchMove : (r.action == 0 ? PhoneInput::TouchDown : PhoneInput::TouchUp);
    // The payload carries the picture size the sender worked with; the phone's own picture may
    // differ, so the point is converted to the phone's pixels.
    in.x = ScaleTo(r.x, r.width, p.PictureWidth());
    in.y = ScaleTo(r.y, r.height, p.PictureHeight());
    return in;
  });
}

// Takes a snapshot under the lock and returns it by value, so that callers can render the PNG
// after the lock is released.
FrameInfo FrameOfAddress(const CoreDeviceAddr& addr, int* width, int* height) {
  std::lock_guard<std::mutex> g(Sims().lock);
  if (auto p = PhoneByAddressLocked(addr.ip, addr.port)) {
    *width = p->PictureWidth();
    *height = p->PictureHeight();
    return {p->deviceId, p->frames, p->landscape, p->state};
  }
  // A phone that nobody streams still shows its screen.
  PhoneScript standard;
  *width = standard.width;
  *height = standard.height;
  FrameInfo info;
  // A missing or non-numeric id becomes device 0.
  info.deviceId = addr.deviceId ? atoi(addr.deviceId) : 0;
  return info;
}

}  // namespace

extern "C" {

// Returns 0 for any block, whether or not Deliver found a phone. The code passed to the callback
// comes from FunctionKeyResult, not from the delivery.
int qv_core_send_function_key(CoreDeviceAddr* addr, int keyCode, qv_core_result_cb callback) {
  if (!addr) return -1;
  Record("qv_core_send_function_key",
         {Text(addr->ip), std::to_string(addr->port), std::to_string(keyCode), callback ? "callback" : "null"});
  Deliver(addr, [&](const Phone&) {
    PhoneInput in;
    in.kind = PhoneInput::FunctionKey;
    in.key = keyCode;
    return in;
  });
  if (callback) {
    // The phone acknowledges later, on a thread of the library, with a copy
    // of the request's block.
    int code = FunctionKeyResult();
    // Starts the thread directly instead of through Answer, because this callback type carries no
    // data. Scripted and held answers therefore do not apply to function keys.
    StartLibraryThread(
        [block = BlockCopy(*addr), callback, code]() mutable { callback(block.Block(), nullptr, code); });
  }
  return 0;
}

// Leaves only a journal entry; no phone input is made and there is no answer.
int qv_core_send_adb_command_msg(CoreDeviceAddr* addr, const char* command, int reserved1, int reserved2) {
  if (!addr) return -1;
  Record("qv_core_send_adb_command_msg", {Text(addr->deviceId), Text(addr->ip), std::to_string(addr->port),
                                          Text(command), std::to_string(reserved1), std::to_string(reserved2)});
  return 0;
}

// The text is length bytes and needs no terminating zero; zeros inside it are kept. Bad arguments
// are refused before Record, so they leave no journal entry, unlike bad touch and key payloads. A
// phone that is not connected still gives 0.
int qv_core_send_text_event(const CoreDeviceAddr* addr, const char* text, int length, int reserved) {
  if (!addr || !text || length < 0) return -1;
  Record("qv_core_send_text_event",
         {Text(addr->deviceId), Text(addr->ip), std::to_string(addr->port),
          std::string(text, static_cast<size_t>(length)), std::to_string(length), std::to_string(reserved)});
  Deliver(addr, [&](const Phone&) {
    PhoneInput in;
    in.kind = PhoneInput::Text;
    in.text.assign(text, static_cast<size_t>(length));
    return in;
  });
  return 0;
}

// Journals the address and the user id only; the two unnamed arguments are ignored.
int qv_core_send_user_login_data(CoreDeviceAddr* addr, const char* userId, const char*, int) {
  if (!addr) return -1;
  Record("qv_core_send_user_login_data", {Text(addr->ip), std::to_string(addr->port), Text(userId)});
  return 0;
}

int qv_core_send_screencap_msg(CoreDeviceAddr* addr, qv_core_data_cb callback) {
  if (!addr) return -1;
  Record("qv_core_send_screencap_msg", {Text(addr->ip), std::to_string(addr->port)});
  int w = 0, h = 0;
  // The picture is rendered on the requester's thread, so it shows the phone at the time of the
  // request even if the answer is held back.
  FrameInfo info = FrameOfAddress(*addr, &w, &h);
  std::string png = FramePng(info, w, h);
  // A failed rendering is answered with code -1 and an error text in place of the PNG, so a
  // callback has to check the code before decoding the data.
  Answer("qv_core_send_screencap_msg", *addr, callback, png.empty() ? -1 : 0,
         png.empty() ? std::string("screencap failed") : png);
  return 0;
}

int qv_core_send_preview_msg(CoreDeviceAddr* addr, int scale, int quality, qv_core_data_cb callback) {
  if (!addr) return -1;
  Record("qv_core_send_preview_msg",
         {Text(addr->ip), std::to_string(addr->port), std::to_string(scale), std::to_string(quality)});
  int w = 0, h = 0;
  FrameInfo info = FrameOfAddress(*addr, &w, &h);
  // scale is a percentage of the picture; anything else gives a quarter.
  const int percent = scale >= 1 && scale <= 100 ? scale : 25;
  // Integer division can reach zero, as 1 percent of 80 does, so each side is kept at one pixel or
  // more.
  std::string png = FramePng(info, std::max(1, w * percent / 100), std::max(1, h * percent / 100));
  // A landscape picture succeeds with 0x100 rather than 0, so callers must not take every non-zero
  // code for a failure.
  const int code = png.empty() ? -1 : (info.landscape ? 0x100 : 0);
  Answer("qv_core_send_preview_msg", *addr, callback, code, png.empty() ? std::string("preview failed") : png);
  return 0;
}

int qv_core_send_touch_move_msg(const CoreDeviceAddr* addr, const char* data, int length, int) {
  if (!addr) return -1;
  // Recorded before the payload is checked, so refused payloads show up in the journal too.
  Record("qv_core_send_touch_move_msg", {Text(addr->ip), std::to_string(addr->port), std::to_string(length)});
  return ReplayTouch(addr, data, length, true);
}

int qv_core_send_touch_updown_msg(const CoreDeviceAddr* addr, const char* data, int length, int) {
  if (!addr) return -1;
  Record("qv_core_send_touch_updown_msg", {Text(addr->ip), std::to_string(addr->port), std::to_string(length)});
  return ReplayTouch(addr, data, length, false);
}

int qv_core_send_key_event(const CoreDeviceAddr* addr, const char* data, int length, int) {
  if (!addr) return -1;
  Record("qv_core_send_key_event", {Text(addr->ip), std::to_string(addr->port), std::to_string(length)});
  // The payload is the action followed by the key, four bytes each, as KeyPayload builds it. Bytes
  // after the first eight are ignored.
  if (!data || length < 8) return -1;
  const int action = ReadInt(data, 0), key = ReadInt(data, 4);
  if (action != 0 && action != 1) return -1;
  return Deliver(addr, [&](const Phone&) {
    PhoneInput in;
    in.kind = action == 0 ? PhoneInput::KeyDown : PhoneInput::KeyUp;
    in.key = key;
    return in;
  });
}

int qv_core_execute_macro(CoreDeviceAddr* addr, int operation, const char* path, int pathLength, int reserved) {
  if (!addr) return -1;
  // The token is a secret: the journal says only whether one came.
  Record("qv_core_execute_macro",
         {Text(addr->deviceId), Text(addr->ip), std::to_string(addr->port), Text(addr->userId),
          addr->token && *addr->token ? "token" : "null", std::to_string(operation), Text(path),
          std::to_string(pathLength), std::to_string(reserved)});
  return 0;
}

int qv_core_send_authorize_cancel_msg(CoreDeviceAddr* addr, int) {
  if (!addr) return -1;
  // The token is a secret: only its length is journalled.
  Record("qv_core_send_authorize_cancel_msg", {Text(addr->deviceId), Text(addr->ip), std::to_string(addr->port),
                                               Text(addr->userId), std::to_string(addr->token ? strlen(addr->token) : 0)});
  // The phone's stream ends with the news that it is no longer authorised.
  std::lock_guard<std::mutex> g(Sims().lock);
  if (auto p = PhoneByAddressLocked(addr->ip, addr->port)) {
    // The push is queued first and the stream ended second, both under one hold of the lock, so no
    // other thread holding it finds the phone between the two steps.
    QueuePushLocked(*p, 4, IntBytes(20));
    EndStreamLocked(*p, PhoneState::AuthCancelled);
  }
  return 0;
}

int qv_core_send_transfer_file_msg(CoreDeviceAddr* addr, int flag, const char* url, qv_core_data_cb callback) {
  if (!addr) return -1;
  Record("qv_core_send_transfer_file_msg",
         {Text(addr->ip), std::to_string(addr->port), std::to_string(flag), Text(url)});
  // Nothing is transferred; the url is only journalled, and the answer is "ok" unless a script
  // replaces it.
  Answer("qv_core_send_transfer_file_msg", *addr, callback, 0, "ok");
  return 0;
}

int qv_core_send_get_installed_package_msg(CoreDeviceAddr* addr, qv_core_data_cb callback, int reserved) {
  if (!addr) return -1;
  Record("qv_core_send_get_installed_package_msg",
         {Text(addr->ip), std::to_string(addr->port), std::to_string(reserved)});
  // The same two packages are reported for every address.
  Answer("qv_core_send_get_installed_package_msg", *addr, callback, 0,
         "[{\"packageName\":\"com.android.settings\",\"appName\":\"Settings\",\"versionName\":\"12\"},"
         "{\"packageName\":\"com.android.chrome\",\"appName\":\"Chrome\",\"versionName\":\"120.0\"}]");
  return 0;
}

int qv_core_get_device_status(CoreDeviceAddr* addr, qv_core_data_cb callback) {
  if (!addr) return -1;
  Record("qv_core_get_device_status", {Text(addr->ip), std::to_string(addr->port)});
  bool streaming;
  {
    // The lock covers only the lookup and is released before Answer. The flag therefore tells
    // whether the phone was connected when asked, not when the callback runs.
    std::lock_guard<std::mutex> g(Sims().lock);
    streaming = PhoneByAddressLocked(addr->ip, addr->port) != nullptr;
  }
  Answer("qv_core_get_device_status", *addr, callback, 0,
         std::string("{\"online\":true,\"streaming\":") + (streaming ? "true" : "false") + "}");
  return 0;
}

int qv_core_get_network_detal(CoreDeviceAddr* addr, qv_core_data_cb callback) {
  if (!addr) return -1;
  Record("qv_core_get_network_detal", {Text(addr->ip), std::to_string(addr->port)});
  int latency;
  {
    std::lock_guard<std::mutex> g(Sims().lock);
    auto p = PhoneByAddressLocked(addr->ip, addr->port);
    // Without a connected phone the latency is the built-in default of PhoneScript, not the one
    // set through SetDefaultPhoneScript.
    latency = p ? p->script.latencyMs : PhoneScript{}.latencyMs;
  }
  Answer("qv_core_get_network_detal", *addr, callback, 0,
         "{\"latency\":" + std::to_string(latency) + ",\"lossRate\":0}");
  return 0;
}

int qv_core_get_resource_detal(CoreDeviceAddr* addr, qv_core_data_cb callback) {
  if (!addr) return -1;
  Record("qv_core_get_resource_detal", {Text(addr->ip), std::to_string(addr->port)});
  // Fixed figures, the same for every address; a scripted answer is the way to vary them.
  Answer("qv_core_get_resource_detal", *addr, callback, 0,
         "{\"cpu\":12,\"memoryUsed\":1536,\"memoryTotal\":4096,\"storageUsed\":8192,\"storageTotal\":32768}");
  return 0;
}

}  // extern "C"
