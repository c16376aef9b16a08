// The put of one file: one attempt's entry in the process-wide map, the
// worker thread that runs the SDK put, and its callbacks.
#pragma once
#include <obs_sdk.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "upload/uploadFiles.h"

struct PutItem {
  std::string path;  // UTF-8
  std::string md5;
  std::string fileName;  // ANSI code page
  std::string message;   // UTF-8 failure text, empty after a success
  int64_t size = 0;
  bool isPackage = false;
  bool isIcon = false;
  HANDLE thread = nullptr;
  bool success = false;
  bool isMacro = false;
  // UTF-8, the object key's suffix: the extension the reported address
  // carries, which the ANSI name may not hold.
  std::string extension;
};

struct PutCallbackData {
  FILE* file;
  uint64_t remaining;
  int status;
  char* uuid;  // null for an icon put
  int lastPercent;
  bool isMacro;
  // The uuid whose stop ends a stalled put, also an icon put's: read by the
  // interrupt check only.
  const char* stopUuid;
};

// The process-wide put map (one entry per uuid whose attempt runs) is kept
// in PutFile.cpp; these reach it, each under its lock, from any thread.
bool GetPutItem(const std::string& uuid, PutItem& out);
// Kept though nothing calls it: a stop ends a put through the stop set its
// callbacks test, never by ending its worker from outside.
HANDLE GetPutThread(const std::string& uuid);
void SetPutResult(const std::string& uuid, bool success, const std::string& message);
// How many attempts are in the map now.
size_t RunningPuts();
bool open_file_and_get_length(const std::wstring& path, FILE*& file);

// The object key of a file, or empty when it does not fit the key buffer.
std::string MakeObjectKey(const std::string& md5, const std::string& extension, bool isIcon, bool isPackage,
                          bool isMacro);

DWORD WINAPI PutFileThread(LPVOID uuidCopy);

obs_status PutPropertiesCallback(const obs_response_properties* properties, void* data);
void PutCompleteCallback(obs_status status, const obs_error_details* error, void* data);
int PutDataCallback(int bufferSize, char* buffer, void* data);
void PutProgressCallback(uint64_t transferred, uint64_t total, void* data);
int PutInterruptCallback(void* data);
