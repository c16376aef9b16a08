/*
 * Puts a file into object storage through the OBS SDK and supplies the steps that other puts
 * reuse. PutArchiveFile checks its arguments, fetches a credential, fills the options and opens
 * the file before it calls put_object. The SDK then works through the caller's callbacks, which
 * share one ObsPutFileData for the open file, the bytes left and the final status. The options
 * point into buffers owned by ObsPutOptions, so that object must live until put_object has
 * returned.
 */
#include "upload/ObsPut.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/commonfun/StrConvert.h"
#include "common/http_unity/HttpUnity.h"
#include "common/xlog/XLog.h"
#include "upload/PutFile.h"

namespace {
// Clearing the whole buffer supplies the terminator and removes the tail of a longer text from an
// earlier Fill.
template <size_t N>
void CopyField(char (&buffer)[N], const std::string& text) {
  std::memset(buffer, 0, N);
  std::memcpy(buffer, text.data(), std::min(text.size(), N - 1));
}
}  // namespace

ObsPutOptions::ObsPutOptions(obs_interrupt_callback* interrupt) {
  // Runs before the callback is set, since initialising afterwards could overwrite it.
  init_obs_options(&options);
  options.interrupt_callback = interrupt;
}

ObsPutOptions::~ObsPutOptions() {
  std::free(options.bucket_options.token);
  std::memset(m_sk, 0, sizeof m_sk);
}

void ObsPutOptions::Fill(const BsInfo& info) {
  CopyField(m_host, info.endPoint);
  CopyField(m_bucket, info.bucket);
  CopyField(m_ak, info.ak);
  CopyField(m_sk, info.sk);
  obs_bucket_context& bucket = options.bucket_options;
  // These pointers lead into this object's own arrays. That is why copying is deleted: a copied
  // options record would still point at the first object's buffers.
  bucket.host_name = m_host;
  bucket.bucket_name = m_bucket;
  bucket.protocol = OBS_PROTOCOL_HTTPS;
  bucket.access_key = m_ak;
  bucket.secret_access_key = m_sk;
  // Frees the token of an earlier Fill. The first Fill relies on init_obs_options having left the
  // pointer null, which free accepts.
  std::free(bucket.token);
  bucket.token = info.token.empty() ? nullptr : strdup(info.token.c_str());
}

void PreparePutProperties(obs_put_properties& properties) {
  init_put_properties(&properties);
  properties.canned_acl = OBS_CANNED_ACL_PRIVATE;
  properties.storage_class = OBS_STORAGE_CLASS_STANDARD;
}

void LogMissingPutProperties(const uint64_t* remaining) {
  XLOG(LV_ERR, L"error! obs_response_properties is null!");
  if (remaining)
    XLOG(LV_ERR, L"server_callback,len is {0}").Arg(static_cast<int64_t>(*remaining));
  else
    XLOG(LV_ERR, L"error! obs_sever_callback_data is null!");
}

void BreakPutBody(FILE*& file, uint64_t& remaining) {
  XLOG(LV_INFO, L"put file cb has break");
  if (file) std::fclose(file);
  file = nullptr;
  remaining = 0;
}

// With a buffer of 65536 and 70000 bytes remaining, the calls return 65536, 4464 and then 0. The
// count falls by what fread delivered, not by what was asked for.
int ReadPutBody(FILE* file, uint64_t& remaining, int bufferSize, char* buffer) {
  if (remaining == 0 || bufferSize <= 0 || !file) return 0;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(bufferSize), remaining));
  const size_t got = std::fread(buffer, 1, want, file);
  remaining -= got;
  return static_cast<int>(got);
}

obs_status ArchivePutPropertiesCallback(const obs_response_properties* properties, void* data) {
  // A missing record is only logged; the status returned is OK either way, so this callback does
  // not end the put.
  if (!properties) LogMissingPutProperties(data ? &static_cast<ObsPutFileData*>(data)->remaining : nullptr);
  return OBS_STATUS_OK;
}

int LogArchivePutProgress(ObsPutFileData& put, uint64_t transferred, uint64_t total) {
  if (total == 0) return -1;
  // 1500 of 4000 bytes gives 37, and 1510 gives 37 again, which is not logged. In a zeroed record
  // lastPercent is 0, so 0% is not logged either.
  const int percent = static_cast<int>(transferred * 100 / total);
  if (percent == put.lastPercent) return -1;
  put.lastPercent = percent;
  XLOG(LV_INFO, L"upload log {0}% complete").Arg(static_cast<int64_t>(percent));
  return percent;
}

bool PutArchiveFile(const std::string& pathUtf8, int64_t size, const std::string& key,
                    obs_interrupt_callback* interrupt, obs_put_object_handler handler) {
  if (pathUtf8.empty()) {
    XLOG(LV_ERR, L"upload log fail, the file path is null");
    return false;
  }
  if (size <= 0) {
    XLOG(LV_ERR, L"upload log fail, the file path is null or fileSize <=0 {0},{1}").Arg(pathUtf8).Arg(size);
    return false;
  }
  // The buffer needs one byte for the terminator: a key of 255 bytes fits, one of 256 is refused.
  if (key.size() >= kArchiveKeyBuffer) {
    XLOG(LV_ERR, L"upload log fail, object key too long:{0}").Arg(pathUtf8);
    return false;
  }
  char keyBuffer[kArchiveKeyBuffer] = {};
  std::memcpy(keyBuffer, key.data(), key.size());

  ObsPutOptions put(interrupt);
  BsInfo info;
  if (!HttpUnity().GetBsInfo(info, "userFile")) {
    XLOG(LV_ERR, L"get obs info error");
    return false;
  }
  put.Fill(info);
  obs_put_properties properties;
  PreparePutProperties(properties);

  ObsPutFileData data{};
  const std::wstring widePath = Utf8ToWide(pathUtf8);
  if (!open_file_and_get_length(widePath, data.file)) {
    XLOG(LV_ERR, L"put object err, open file fail path:{0}").Arg(widePath);
    return false;
  }
  // The same size goes to put_object as the body's length, so the two must stay equal.
  data.remaining = static_cast<uint64_t>(size);
  obs_encryption_params encryption{};
  put_object(&put.options, keyBuffer, static_cast<uint64_t>(size), &properties, &encryption, &handler, &data);
  // The outcome is read from data.status alone, so the caller's handler has to store the final
  // status there.
  const bool stored = data.status == OBS_STATUS_OK;
  if (stored)
    XLOG(LV_INFO, L"put object from file successfully. {0}").Arg(widePath);
  else
    XLOG(LV_ERR, L"put object failed({0}),{1}")
        .Arg(obs_get_status_name(static_cast<obs_status>(data.status)))
        .Arg(widePath);
  // Null when a callback has ended the body through BreakPutBody, which has already closed the
  // file.
  if (data.file) std::fclose(data.file);
  return stored;
}
