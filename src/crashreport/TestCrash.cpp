// The client's test-only fault: with "--test-crash=<kind>" on its command
// line one of its threads faults once start-up is done, so a test can follow
// a real crash from the fault to the reporter. The faults are kept out of the
// sanitizers' sight: the signal itself is what is tested.
#include <windows.h>

#include "common/xlog/XLog.h"
#include "crashreport/CrashReport.h"
#include "common/task/ThreadStarter.h"

namespace {

enum class TestFault { None, NullWrite, Abort, StackOverflow, DivideByZero };

volatile int g_zero = 0;
int* volatile g_nowhere = nullptr;
// Where the quotient goes: a store the optimiser must keep, so the division
// is done whatever becomes of the caller's result.
volatile int g_quotient = 0;

__attribute__((noinline, no_sanitize("address", "undefined"))) void WriteThroughNull() { *g_nowhere = 1; }

__attribute__((noinline, no_sanitize("address", "undefined"))) void DivideByZero() { g_quotient = 100 / g_zero; }

// Each call keeps a frame of its own; the result keeps the call from being
// turned into a loop.
volatile bool g_keepGoing = true;

__attribute__((noinline, no_sanitize("address", "undefined"))) int Recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (!g_keepGoing) return frame[0];
  return Recurse(depth + 1) + frame[0];
}

DWORD FaultThread(TestFault fault) {
  switch (fault) {
    case TestFault::NullWrite: WriteThroughNull(); break;
    case TestFault::Abort: abort();
    case TestFault::StackOverflow: return static_cast<DWORD>(Recurse(0));
    case TestFault::DivideByZero: DivideByZero(); break;
    case TestFault::None: break;
  }
  return 0;
}

TestFault FaultNamed(const std::wstring& commandLine) {
  constexpr wchar_t kSwitch[] = L"--test-crash=";
  const size_t at = commandLine.find(kSwitch);
  if (at == std::wstring::npos) return TestFault::None;
  const std::wstring rest = commandLine.substr(at + wcslen(kSwitch));
  const std::wstring kind = rest.substr(0, rest.find_first_of(L" \t\""));
  if (kind == L"null") return TestFault::NullWrite;
  if (kind == L"abort") return TestFault::Abort;
  if (kind == L"stack") return TestFault::StackOverflow;
  if (kind == L"divide") return TestFault::DivideByZero;
  return TestFault::None;
}

}  // namespace

void StartTestCrash(const std::wstring& commandLine) {
  const TestFault fault = FaultNamed(commandLine);
  if (fault == TestFault::None) return;
  XLOG(LV_INFO, L"test crash: a thread faults now");
  StartDetachedThread(L"test crash", [fault] { FaultThread(fault); });
}
