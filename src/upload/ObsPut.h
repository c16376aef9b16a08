// What every put into object storage shares: the options filled from the
// storage credential, the put properties, and the body's callbacks' common
// steps.
#pragma once
#include <obs_sdk.h>

#include <cstdint>
#include <cstdio>
#include <string>

struct BsInfo;

// Options of one put. Host, bucket and keys are copied into zeroed 128-byte
// buffers (longer texts cut to 127 bytes), the token into a heap copy (null
// when empty); the token is freed and the secret key wiped when the object
// goes.
class ObsPutOptions {
 public:
  // init_obs_options, with the caller's interrupt check.
  explicit ObsPutOptions(obs_interrupt_callback* interrupt);
  ~ObsPutOptions();
  ObsPutOptions(const ObsPutOptions&) = delete;
  ObsPutOptions& operator=(const ObsPutOptions&) = delete;

  void Fill(const BsInfo& info);

  obs_options options;

 private:
  static constexpr size_t kBuffer = 128;
  char m_host[kBuffer] = {};
  char m_bucket[kBuffer] = {};
  char m_ak[kBuffer] = {};
  char m_sk[kBuffer] = {};
};

// init_put_properties, then a private object of the standard storage class.
void PreparePutProperties(obs_put_properties& properties);

// The properties callback's report of a missing properties record, with the
// bytes still to send when the callback data is there.
void LogMissingPutProperties(const uint64_t* remaining);

// Ends the body early: closes the file, so that its owner does not close it
// again, and leaves nothing to send.
void BreakPutBody(FILE*& file, uint64_t& remaining);

// Reads the next block of the body, min(bufferSize, remaining) bytes; 0 ends it.
int ReadPutBody(FILE* file, uint64_t& remaining, int bufferSize, char* buffer);

// The callback data of an archive's put (the log archive, a crash report).
struct ObsPutFileData {
  FILE* file;
  uint64_t remaining;
  int status;
  int lastPercent;
};

// The properties callback of an archive's put.
obs_status ArchivePutPropertiesCallback(const obs_response_properties* properties, void* data);
// Logs the progress of an archive's put when its whole percent has changed
// since the last call; the new percent, -1 when it has not changed or total
// is 0.
int LogArchivePutProgress(ObsPutFileData& put, uint64_t transferred, uint64_t total);

// The key buffer of an archive's put, with its terminator.
constexpr size_t kArchiveKeyBuffer = 256;

// Puts size bytes of the file at pathUtf8 as the object key with the
// credential of "userFile", the interrupt check and the handler, whose
// callbacks get a zeroed ObsPutFileData. A missing path, size or credential,
// a key too long or a file that does not open is an LV_ERR line and false;
// true when the SDK stored the object.
bool PutArchiveFile(const std::string& pathUtf8, int64_t size, const std::string& key,
                    obs_interrupt_callback* interrupt, obs_put_object_handler handler);
