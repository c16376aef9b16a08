// The preview operations that the push path calls; key mapping's are in
// PreviewBaseDlgKeyboard.cpp.
#include <string>

#include "PreviewBaseDlg.h"
#include "common/xlog/XLog.h"

bool CPreviewBaseDlg::GetDevProvider(int* out) {
  std::shared_ptr<DEVICEINFO> device = Device();
  if (!device) {
    XLOG(LV_ERR, L"get dev provider fail, the prev info ptr is null");
    return false;
  }
  std::string id = std::to_string(device->deviceId);
  if (id.empty()) {
    XLOG(LV_ERR, L"get dev provider fail, the prev info id is null");
    return false;
  }
  switch (id[0]) {
    case '3':
    case '4':
      *out = 1;
      break;
    case '6':
      *out = 3;
      break;
    case '7':
      *out = 2;
      break;
    case '1':
    case '2':
    case '5':
      *out = 0;
      break;
    default: {
      int card = device->cardType;
      *out = card == 31 || card == 32 || card == 52 || card == 53 || card == 54 ? 1 : 0;
    }
  }
  return true;
}

void CPreviewBaseDlg::SetHintText(std::wstring text) {
  std::lock_guard<CheckedMutex> guard(m_hintLock);
  m_hintText.swap(text);
}

std::wstring CPreviewBaseDlg::GetHintText() const {
  std::lock_guard<CheckedMutex> guard(m_hintLock);
  return m_hintText;
}
