#include "upload/ObsPut.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/http_unity/HttpUnity.h"
#include "common/xlog/XLog.h"

namespace {
template <size_t N>
void CopyField(char (&buffer)[N], const std::string& text) {
  std::memset(buffer, 0, N);
  std::memcpy(buffer, text.data(), std::min(text.size(), N - 1));
}
}  // namespace

ObsPutOptions::ObsPutOptions(obs_interrupt_callback* interrupt) {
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
  bucket.host_name = m_host;
  bucket.bucket_name = m_bucket;
  bucket.protocol = OBS_PROTOCOL_HTTPS;
  bucket.access_key = m_ak;
  bucket.secret_access_key = m_sk;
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

int ReadPutBody(FILE* file, uint64_t& remaining, int bufferSize, char* buffer) {
  if (remaining == 0 || bufferSize <= 0 || !file) return 0;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(bufferSize), remaining));
  const size_t got = std::fread(buffer, 1, want, file);
  remaining -= got;
  return static_cast<int>(got);
}
