// The streaming core library's C interface (the subset the client calls).
// Stand-in: simulated phones; every call is journalled for tests
// (core/test/core_test.h).
#pragma once
#include <windows.h>

#include <cstdint>

extern "C" {

// Address block of a per-phone request that does not go through an open
// connection. Texts are UTF-8 and live for the duration of the call.
struct CoreDeviceAddr {
  const char* deviceId;  // decimal text or null
  const char* ip;
  int32_t port;
  const char* userId;
  const char* token;
  int32_t reserved5;
  int32_t reserved6;
  uint8_t reserved7;
  void* context;  // handed back to the request's completion callback

  void Clear() {
    deviceId = nullptr;
    ip = nullptr;
    port = 0;
    userId = nullptr;
    token = nullptr;
    reserved5 = 0;
    reserved6 = 0;
    reserved7 = 0;
    context = nullptr;
  }
};

// Connection block of qv_core_connect_phone_ex; its first nine fields are
// laid out as CoreDeviceAddr.
struct CoreConnectParams {
  const char* deviceId;
  const char* ip;
  int32_t port;
  const char* userId;
  const char* token;
  int32_t reserved5;
  int32_t reserved6;
  uint8_t reserved7;
  void* reserved8;
  HWND renderWnd;
  int32_t pictureLevel;
  int32_t reserved11;
  int32_t muted;
  int32_t reserved13;
  uint8_t softwareDecode;
  const char* language;
  uint8_t h265;
  int32_t reserved17;
};

// Completion callback of a request: (address block, unused, result code).
typedef void (*qv_core_result_cb)(CoreDeviceAddr* addr, void* unused, int code);
// Completion callback of a request that answers with data: (address block,
// unused, result code, data, length). code < 0 is a failure; data then holds
// the library's response text. data lives for the duration of the call.
typedef void (*qv_core_data_cb)(CoreDeviceAddr* addr, void* unused, int code, const char* data, int length);

int qv_core_init(const char* logFolder);
int qv_core_enable_global_tcp_proxy(int on);
int qv_core_detection_h265decoder(const char* path);
int qv_core_detection_h264decoder(const char* path);
int qv_core_startCamera(const char* ip, int port, const uint8_t* data, int length, int facing, int width, int height,
                        int reserved);
int qv_core_startRecord(const char* ip, int port, const uint8_t* data, int length, int sampleRate, int channels,
                        int bitsPerSample, int deviceType);
int qv_core_stopCamera(const char* ip, int port);
int qv_core_stopRecord(const char* ip, int port);
int qv_core_send_function_key(CoreDeviceAddr* addr, int keyCode, qv_core_result_cb callback);
// Runs a shell command line on the phone; the two last arguments are reserved (0).
int qv_core_send_adb_command_msg(CoreDeviceAddr* addr, const char* command, int reserved1, int reserved2);
// Types length bytes of UTF-8 text on the phone; reserved is 0.
int qv_core_send_text_event(const CoreDeviceAddr* addr, const char* text, int length, int reserved);

// ---- the streaming connection of one phone into a render window ----
// Opens the stream into params->renderWnd and returns; state arrives later as
// WM_COPYDATA pushes to that window.
int qv_core_connect_phone_ex(CoreConnectParams* params);
int qv_core_close_phone(HWND render);
int qv_core_send_function_key_by_hwnd(HWND render, int keyCode);
// Quality code 3, 2, 4 or 0; negative on failure.
int qv_core_switch_video_quality(HWND render, int quality);
int qv_core_set_forcerotation(HWND render, int landscape);
// qv_core_record_macro's operations.
enum CoreMacroOperation : int { kCoreMacroRecordEnd = 2 };
// (render, kCoreMacroRecordEnd, 0, 0) ends a macro recording; 0 is success.
int qv_core_record_macro(HWND render, int operation, int reserved1, int reserved2);

// ---- per-phone requests through an address block ----
int qv_core_send_user_login_data(CoreDeviceAddr* addr, const char* userId, const char* token, int reserved);
// The callback receives the screenshot's PNG bytes.
int qv_core_send_screencap_msg(CoreDeviceAddr* addr, qv_core_data_cb callback);
// The callback receives a preview picture; bits 8..15 of its code are the
// orientation byte (non-zero: landscape).
int qv_core_send_preview_msg(CoreDeviceAddr* addr, int scale, int quality, qv_core_data_cb callback);
// Replays an input record made on another phone (push codes 104, 105, 103).
int qv_core_send_touch_move_msg(const CoreDeviceAddr* addr, const char* data, int length, int reserved);
int qv_core_send_touch_updown_msg(const CoreDeviceAddr* addr, const char* data, int length, int reserved);
int qv_core_send_key_event(const CoreDeviceAddr* addr, const char* data, int length, int reserved);
// operation 1 plays the macro file at path (ANSI code page), 2 stops.
int qv_core_execute_macro(CoreDeviceAddr* addr, int operation, const char* path, int pathLength, int reserved);
int qv_core_send_authorize_cancel_msg(CoreDeviceAddr* addr, int reserved);
int qv_core_send_transfer_file_msg(CoreDeviceAddr* addr, int flag, const char* url, qv_core_data_cb callback);
int qv_core_send_get_installed_package_msg(CoreDeviceAddr* addr, qv_core_data_cb callback, int reserved);
int qv_core_get_device_status(CoreDeviceAddr* addr, qv_core_data_cb callback);
int qv_core_get_network_detal(CoreDeviceAddr* addr, qv_core_data_cb callback);
int qv_core_get_resource_detal(CoreDeviceAddr* addr, qv_core_data_cb callback);

// ---- key mappings of a stream window ----
// Sets the plan text (UTF-8 JSON, length bytes) as the window's key mappings;
// a null text with length 0 removes them. 0 on success.
int qv_core_set_keyboard_mappings(HWND render, const char* text, int length);

}  // extern "C"
