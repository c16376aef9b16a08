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

}  // extern "C"
