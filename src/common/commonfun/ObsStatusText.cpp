/*
 * Maps a numeric status code to a fixed Chinese message by scanning a small constant table.
 */
#include "common/commonfun/ObsStatusText.h"

namespace {

struct StatusText {
  int status;
  const char* text;
};

// The codes have gaps, so a status is matched against the field and is not an index. The order of
// entries does not matter while each code appears once.
constexpr StatusText kObsStatusTexts[] = {
    {0, "请求成功。"},
    {1, "初始化curl失败。"},
    {2, "内部错误。"},
    {3, "本地环境内存不足。"},
    {6, "初始化请求失败。"},
    {23, "xml解析失败。"},
    {33, "域名解析失败。"},
    {34, "无法连接到服务端。"},
    {36, "网络连接失败。"},
    {38, "网络传输。"},
    {39, "参数非法。"},
    {40, "当前并发数已经超过最大并发数（默认值1000），通过set_online_request_max_count函数去调整最大并发数。"},
    {41, "打开文件失败。"},
    {43, "请求被拒绝。"},
    {82, "请求policy格式不正确。"},
    {84, "请求xml格式不正确。"},
    {88, "请求方法不允许。"},
    {112, "签名不匹配，检查ak、sk、token是否对应或有误。"},
    {113, "服务端异常。"},
    {114, "请求频率过快。"},
};

}  // namespace

std::string GetObsStatusText(int status) {
  for (const auto& entry : kObsStatusTexts) {
    if (entry.status == status) return entry.text;
  }
  return std::string();
}
