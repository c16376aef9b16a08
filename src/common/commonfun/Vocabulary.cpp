/*
 * Turns numeric codes into display text and answers two small questions about requests and card
 * types. The lookups walk constant tables from the start and return the first match, or an empty
 * string or false when there is none. The functions keep no state, so they can be called from
 * several threads at once.
 */
#include "common/commonfun/Vocabulary.h"

#include "common/commonfun/SharedConstants.h"

namespace {

// Codes are largely Windows virtual-key codes; 154 and 155 stand for wheel down and wheel up.
// Captions are not unique: 13 and 108 are both "Enter", so a caption cannot be turned back into
// its code.
struct KeyCaption {
  int code;
  const wchar_t* caption;
};

// Letters and digits are their own captions and are not listed here.
constexpr KeyCaption kKeyCaptions[] = {
    {1, L"鼠标左键"}, {2, L"鼠标右键"}, {3, L"鼠标滚轮"}, {8, L"Back"},     {9, L"Tab"},      {12, L"Clear"},
    {13, L"Enter"},   {16, L"Shift"},   {17, L"Ctrl"},    {18, L"Alt"},     {20, L"CapLk"},   {27, L"Esc"},
    {32, L"Space"},   {33, L"PU"},      {34, L"PD"},      {35, L"End"},     {36, L"Home"},    {37, L"←"},
    {38, L"↑"},       {39, L"→"},       {40, L"↓"},       {45, L"Ins"},     {46, L"Del"},     {96, L"Num0"},
    {97, L"Num1"},    {98, L"Num2"},    {99, L"Num3"},    {100, L"Num4"},   {101, L"Num5"},   {102, L"Num6"},
    {103, L"Num7"},   {104, L"Num8"},   {105, L"Num9"},   {106, L"*"},      {107, L"+"},      {108, L"Enter"},
    {109, L"-"},      {110, L"Num."},   {111, L"/"},      {112, L"F1"},     {113, L"F2"},     {114, L"F3"},
    {115, L"F4"},     {116, L"F5"},     {117, L"F6"},     {118, L"F7"},     {119, L"F8"},     {120, L"F9"},
    {121, L"F10"},    {122, L"F11"},    {123, L"F12"},    {154, L"滚轮下"}, {155, L"滚轮上"}, {186, L";"},
    {187, L"="},      {188, L","},      {189, L"-"},      {190, L"."},      {191, L"/"},      {192, L"`"},
    {219, L"["},      {220, L"\\"},     {221, L"]"},      {222, L"'"},
};

struct StatusText {
  int status;
  const char* text;
};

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

constexpr int kHighDefinitionCardTypes[] = {1, 14, 15, 18, 19, 32, 51, 52, 71, 72};

}  // namespace

std::wstring GetKeyName(int keyCode) {
  // Only capitals are accepted, since virtual-key codes of letters equal the capitals: 65 gives
  // "A", while 97, the character code of "a", is the keypad's "Num1" in the table.
  if ((keyCode >= 'A' && keyCode <= 'Z') || (keyCode >= '0' && keyCode <= '9')) {
    return std::wstring(1, static_cast<wchar_t>(keyCode));
  }
  for (const auto& entry : kKeyCaptions) {
    if (entry.code == keyCode) return entry.caption;
  }
  return std::wstring();
}

std::string GetObsStatusText(int status) {
  for (const auto& entry : kObsStatusTexts) {
    if (entry.status == status) return entry.text;
  }
  // Statuses without a row, such as 4, give an empty string, so a caller that shows the text needs
  // its own fallback.
  return std::string();
}

bool SupportsHighDefinition(int cardType) {
  for (int type : kHighDefinitionCardTypes) {
    if (type == cardType) return true;
  }
  return false;
}

void AddCommonHeaders(const std::string& userId, const std::string& token,
                      std::map<std::string, std::string>& headers) {
  // Assignment replaces values already in the map. An empty user id or token, however, leaves an
  // existing "X-Uid" or "X-Token" as it was, which matters when a map is reused.
  headers["X-Client-Type"] = "PC";
  headers["X-Client-Version"] = kClientVersion;
  if (!userId.empty()) headers["X-Uid"] = userId;
  if (!token.empty()) headers["X-Token"] = token;
}
