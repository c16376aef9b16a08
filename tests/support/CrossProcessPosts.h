// Posts to windows of another process, each with what it should come to:
// taken, or refused with a given error.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace tavro_test {

inline constexpr DWORD kPostTaken = 0;
// A parameter that points nowhere in the receiver.
inline constexpr LPARAM kStrayParameter = 0x41414141;

struct CrossProcessPost {
  const char* what;
  HWND to;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD error;  // kPostTaken, or the error of the refusal
};

// Makes the posts in turn; one line for each that came to something else.
inline std::string PostsThatDiffer(const std::vector<CrossProcessPost>& posts) {
  std::string out;
  for (const CrossProcessPost& p : posts) {
    SetLastError(0);
    const BOOL taken = PostMessageW(p.to, p.message, p.wParam, p.lParam);
    const DWORD error = taken ? kPostTaken : GetLastError();
    if (error != p.error || (!taken && error == kPostTaken))
      out += std::string(p.what) + ": " + (taken ? "taken" : "refused with " + std::to_string(error)) + "\n";
  }
  return out;
}

}  // namespace tavro_test
