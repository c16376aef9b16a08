#include <core/test/core_test.h>
#include <qv_core.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

struct CoreState {
  std::mutex lock;
  std::vector<coretest::Call> journal;
  int h264 = 1;  // a PC with working decoders
  int h265 = 1;
  unsigned decoderDelayMs = 0;
  int functionKeyResult = 0;
  bool proxy = false;
  std::string logFolder;
};

CoreState& State() {
  static CoreState* s = new CoreState;  // library threads may outlive static destruction
  return *s;
}

std::string Text(const char* s) { return s ? std::string(s) : std::string("null"); }

void Record(const char* fn, std::vector<std::string> args) {
  auto& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  s.journal.push_back({fn, std::move(args)});
}

// The library keeps a log of the day in the folder it was given.
void WriteDayLog(const std::string& folder, const std::string& line) {
  if (folder.empty()) return;
  SYSTEMTIME st;
  GetLocalTime(&st);
  char name[64];
  snprintf(name, sizeof(name), "qv-sdk-core_%04d-%02d-%02d.log", st.wYear, st.wMonth, st.wDay);
  std::string path = folder + name;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  SetFilePointer(h, 0, nullptr, FILE_END);
  std::string text = line + "\r\n";
  DWORD written = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(h);
}

// One push as the library sends it: WM_COPYDATA with dwData = code.
LRESULT SendCopyData(HWND render, int code, const std::string& payload) {
  COPYDATASTRUCT cds{};
  cds.dwData = static_cast<ULONG_PTR>(code);
  cds.cbData = static_cast<DWORD>(payload.size());
  cds.lpData = payload.empty() ? nullptr : const_cast<char*>(payload.data());
  return SendMessageW(render, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
}

}  // namespace

extern "C" {

int qv_core_init(const char* logFolder) {
  Record("qv_core_init", {Text(logFolder)});
  std::string folder = logFolder ? logFolder : "";
  {
    std::lock_guard<std::mutex> g(State().lock);
    State().logFolder = folder;
  }
  WriteDayLog(folder, "core init");
  return 0;
}

int qv_core_enable_global_tcp_proxy(int on) {
  Record("qv_core_enable_global_tcp_proxy", {std::to_string(on)});
  std::lock_guard<std::mutex> g(State().lock);
  State().proxy = on != 0;
  return 0;
}

static int ProbeDecoder(const char* fn, const char* path, int CoreState::*which) {
  Record(fn, {Text(path)});
  unsigned delay;
  int result;
  {
    std::lock_guard<std::mutex> g(State().lock);
    delay = State().decoderDelayMs;
    result = State().*which;
  }
  if (delay) Sleep(delay);
  return result;
}

int qv_core_detection_h265decoder(const char* path) {
  return ProbeDecoder("qv_core_detection_h265decoder", path, &CoreState::h265);
}
int qv_core_detection_h264decoder(const char* path) {
  return ProbeDecoder("qv_core_detection_h264decoder", path, &CoreState::h264);
}

int qv_core_startCamera(const char* ip, int port, const uint8_t* data, int length, int facing, int width, int height,
                        int reserved) {
  Record("qv_core_startCamera",
         {Text(ip), std::to_string(port), data ? "data" : "null", std::to_string(length), std::to_string(facing),
          std::to_string(width), std::to_string(height), std::to_string(reserved)});
  return 0;
}

int qv_core_startRecord(const char* ip, int port, const uint8_t* data, int length, int sampleRate, int channels,
                        int bitsPerSample, int deviceType) {
  Record("qv_core_startRecord",
         {Text(ip), std::to_string(port), data ? "data" : "null", std::to_string(length), std::to_string(sampleRate),
          std::to_string(channels), std::to_string(bitsPerSample), std::to_string(deviceType)});
  return 0;
}

int qv_core_stopCamera(const char* ip, int port) {
  Record("qv_core_stopCamera", {Text(ip), std::to_string(port)});
  return 0;
}

int qv_core_stopRecord(const char* ip, int port) {
  Record("qv_core_stopRecord", {Text(ip), std::to_string(port)});
  return 0;
}

int qv_core_send_function_key(CoreDeviceAddr* addr, int keyCode, qv_core_result_cb callback) {
  if (!addr) return -1;
  Record("qv_core_send_function_key",
         {Text(addr->ip), std::to_string(addr->port), std::to_string(keyCode), callback ? "callback" : "null"});
  if (callback) {
    // The phone acknowledges later, on a thread of the library, with a copy
    // of the request's block.
    CoreDeviceAddr copy = *addr;
    int code;
    {
      std::lock_guard<std::mutex> g(State().lock);
      code = State().functionKeyResult;
    }
    std::thread([copy, callback, code]() mutable { callback(&copy, nullptr, code); }).detach();
  }
  return 0;
}

int qv_core_send_adb_command_msg(CoreDeviceAddr* addr, const char* command, int reserved1, int reserved2) {
  if (!addr) return -1;
  Record("qv_core_send_adb_command_msg", {Text(addr->deviceId), Text(addr->ip), std::to_string(addr->port),
                                          Text(command), std::to_string(reserved1), std::to_string(reserved2)});
  return 0;
}

int qv_core_send_text_event(const CoreDeviceAddr* addr, const char* text, int length, int reserved) {
  if (!addr || !text || length < 0) return -1;
  Record("qv_core_send_text_event", {Text(addr->deviceId), Text(addr->ip), std::to_string(addr->port),
                                     std::string(text, static_cast<size_t>(length)), std::to_string(length),
                                     std::to_string(reserved)});
  return 0;
}

}  // extern "C"

namespace coretest {

std::vector<Call> Journal() {
  std::lock_guard<std::mutex> g(State().lock);
  return State().journal;
}

std::vector<Call> CallsOf(const std::string& function) {
  std::vector<Call> out;
  for (auto& c : Journal())
    if (c.function == function) out.push_back(c);
  return out;
}

void ClearJournal() {
  std::lock_guard<std::mutex> g(State().lock);
  State().journal.clear();
}

void Reset() {
  auto& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  s.journal.clear();
  s.h264 = s.h265 = 1;
  s.decoderDelayMs = 0;
  s.functionKeyResult = 0;
  s.proxy = false;
  s.logFolder.clear();
}

void SetDecoders(int h264, int h265, unsigned delayMs) {
  std::lock_guard<std::mutex> g(State().lock);
  State().h264 = h264;
  State().h265 = h265;
  State().decoderDelayMs = delayMs;
}

void SetFunctionKeyResult(int code) {
  std::lock_guard<std::mutex> g(State().lock);
  State().functionKeyResult = code;
}

LRESULT SendPush(HWND render, int code, const std::string& payload) {
  LRESULT result = 0;
  std::thread([&] { result = SendCopyData(render, code, payload); }).join();
  return result;
}

std::string IntPayload(int32_t value) {
  auto v = static_cast<uint32_t>(value);
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

void SendPushes(HWND render, const std::vector<std::pair<int, std::string>>& pushes,
                const std::function<void(size_t)>& beforeEach) {
  std::thread([&] {
    for (size_t i = 0; i < pushes.size(); ++i) {
      if (beforeEach) beforeEach(i);
      SendCopyData(render, pushes[i].first, pushes[i].second);
    }
  }).join();
}

bool GlobalProxyEnabled() {
  std::lock_guard<std::mutex> g(State().lock);
  return State().proxy;
}

}  // namespace coretest

// The connection and the requests below journal their calls; the simulated
// phones behind them come next.
extern "C" {

int qv_core_connect_phone_ex(CoreConnectParams* params) {
  if (!params) return -1;
  Record("qv_core_connect_phone_ex", {Text(params->deviceId), Text(params->ip), std::to_string(params->port)});
  return 0;
}
int qv_core_close_phone(HWND) {
  Record("qv_core_close_phone", {});
  return 0;
}
int qv_core_send_function_key_by_hwnd(HWND, int keyCode) {
  Record("qv_core_send_function_key_by_hwnd", {std::to_string(keyCode)});
  return 0;
}
int qv_core_switch_video_quality(HWND, int quality) {
  Record("qv_core_switch_video_quality", {std::to_string(quality)});
  return 0;
}
int qv_core_set_forcerotation(HWND, int landscape) {
  Record("qv_core_set_forcerotation", {std::to_string(landscape)});
  return 0;
}
int qv_core_record_macro(HWND, int operation, int, int) {
  Record("qv_core_record_macro", {std::to_string(operation)});
  return 0;
}
int qv_core_send_user_login_data(CoreDeviceAddr* addr, const char* userId, const char*, int) {
  if (!addr) return -1;
  Record("qv_core_send_user_login_data", {Text(addr->ip), std::to_string(addr->port), Text(userId)});
  return 0;
}
int qv_core_send_screencap_msg(CoreDeviceAddr* addr, qv_core_data_cb) {
  if (!addr) return -1;
  Record("qv_core_send_screencap_msg", {Text(addr->ip), std::to_string(addr->port)});
  return 0;
}
int qv_core_send_preview_msg(CoreDeviceAddr* addr, int scale, int quality, qv_core_data_cb) {
  if (!addr) return -1;
  Record("qv_core_send_preview_msg",
         {Text(addr->ip), std::to_string(addr->port), std::to_string(scale), std::to_string(quality)});
  return 0;
}
int qv_core_send_touch_move_msg(const CoreDeviceAddr* addr, const char*, int length, int) {
  if (!addr) return -1;
  Record("qv_core_send_touch_move_msg", {Text(addr->ip), std::to_string(addr->port), std::to_string(length)});
  return 0;
}
int qv_core_send_touch_updown_msg(const CoreDeviceAddr* addr, const char*, int length, int) {
  if (!addr) return -1;
  Record("qv_core_send_touch_updown_msg", {Text(addr->ip), std::to_string(addr->port), std::to_string(length)});
  return 0;
}
int qv_core_send_key_event(const CoreDeviceAddr* addr, const char*, int length, int) {
  if (!addr) return -1;
  Record("qv_core_send_key_event", {Text(addr->ip), std::to_string(addr->port), std::to_string(length)});
  return 0;
}
int qv_core_execute_macro(CoreDeviceAddr* addr, int operation, const char* path, int, int) {
  if (!addr) return -1;
  Record("qv_core_execute_macro", {Text(addr->deviceId), std::to_string(operation), Text(path)});
  return 0;
}
int qv_core_send_authorize_cancel_msg(CoreDeviceAddr* addr, int) {
  if (!addr) return -1;
  Record("qv_core_send_authorize_cancel_msg", {Text(addr->deviceId), Text(addr->ip), std::to_string(addr->port)});
  return 0;
}
int qv_core_send_transfer_file_msg(CoreDeviceAddr* addr, int flag, const char* url, qv_core_data_cb) {
  if (!addr) return -1;
  Record("qv_core_send_transfer_file_msg", {Text(addr->ip), std::to_string(addr->port), std::to_string(flag), Text(url)});
  return 0;
}
int qv_core_send_get_installed_package_msg(CoreDeviceAddr* addr, qv_core_data_cb, int reserved) {
  if (!addr) return -1;
  Record("qv_core_send_get_installed_package_msg",
         {Text(addr->ip), std::to_string(addr->port), std::to_string(reserved)});
  return 0;
}
int qv_core_get_device_status(CoreDeviceAddr* addr, qv_core_data_cb) {
  if (!addr) return -1;
  Record("qv_core_get_device_status", {Text(addr->ip), std::to_string(addr->port)});
  return 0;
}
int qv_core_get_network_detal(CoreDeviceAddr* addr, qv_core_data_cb) {
  if (!addr) return -1;
  Record("qv_core_get_network_detal", {Text(addr->ip), std::to_string(addr->port)});
  return 0;
}
int qv_core_get_resource_detal(CoreDeviceAddr* addr, qv_core_data_cb) {
  if (!addr) return -1;
  Record("qv_core_get_resource_detal", {Text(addr->ip), std::to_string(addr->port)});
  return 0;
}

}  // extern "C"
