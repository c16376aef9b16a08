// The unhandled-exception filter over fatal signals. The handler runs on an
// alternate stack, so a thread whose stack overflowed still reaches the
// filter; it maps the signal onto the exception code, takes the registers
// from the signal's context and calls the filter.
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_filter{nullptr};
std::atomic<bool> g_installed{false};

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT};
constexpr size_t kCrashStackSize = 256 * 1024;
// A fault this close to the stack pointer is taken for a stack overflow.
constexpr uintptr_t kOverflowReach = 64 * 1024;

DWORD ExceptionCodeOf(int sig, const siginfo_t* info, uintptr_t sp) {
  switch (sig) {
    case SIGSEGV: {
      const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
      const uintptr_t distance = address > sp ? address - sp : sp - address;
      return distance < kOverflowReach ? EXCEPTION_STACK_OVERFLOW : EXCEPTION_ACCESS_VIOLATION;
    }
    case SIGBUS:
      return info->si_code == BUS_ADRALN ? EXCEPTION_DATATYPE_MISALIGNMENT : EXCEPTION_IN_PAGE_ERROR;
    case SIGILL:
      return info->si_code == ILL_PRVOPC || info->si_code == ILL_PRVREG ? EXCEPTION_PRIV_INSTRUCTION
                                                                          : EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
      switch (info->si_code) {
        case FPE_INTDIV: return EXCEPTION_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF: return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV: return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND: return EXCEPTION_FLT_UNDERFLOW;
        case FPE_FLTRES: return EXCEPTION_FLT_INEXACT_RESULT;
        case FPE_FLTSUB: return EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
        default: return EXCEPTION_FLT_INVALID_OPERATION;
      }
    case SIGTRAP:
      return info->si_code == TRAP_TRACE ? EXCEPTION_SINGLE_STEP : EXCEPTION_BREAKPOINT;
    default:
      return STATUS_FATAL_APP_EXIT;
  }
}

void FillContext(const ucontext_t* uc, CONTEXT* ctx) {
#if defined(__x86_64__)
  const greg_t* r = uc->uc_mcontext.gregs;
  ctx->Rax = r[REG_RAX];
  ctx->Rcx = r[REG_RCX];
  ctx->Rdx = r[REG_RDX];
  ctx->Rbx = r[REG_RBX];
  ctx->Rsp = r[REG_RSP];
  ctx->Rbp = r[REG_RBP];
  ctx->Rsi = r[REG_RSI];
  ctx->Rdi = r[REG_RDI];
  ctx->R8 = r[REG_R8];
  ctx->R9 = r[REG_R9];
  ctx->R10 = r[REG_R10];
  ctx->R11 = r[REG_R11];
  ctx->R12 = r[REG_R12];
  ctx->R13 = r[REG_R13];
  ctx->R14 = r[REG_R14];
  ctx->R15 = r[REG_R15];
  ctx->Rip = r[REG_RIP];
  ctx->EFlags = static_cast<DWORD>(r[REG_EFL]);
#elif defined(__aarch64__)
  const auto& m = uc->uc_mcontext;
  ctx->Rax = m.regs[0];
  ctx->Rcx = m.regs[1];
  ctx->Rdx = m.regs[2];
  ctx->Rbx = m.regs[3];
  ctx->Rsp = m.sp;
  ctx->Rbp = m.regs[29];
  ctx->Rip = m.pc;
#else
  (void)uc;
  (void)ctx;
#endif
}

// The system's default handling: the signal's own action ends the process.
// A fault signal comes again when the handler returns to the faulting code;
// one that was sent (abort) is raised again.
void DefaultAction(int sig) {
  signal(sig, SIG_DFL);
  raise(sig);
}

void OnFatalSignal(int sig, siginfo_t* info, void* ucontext) {
  const int savedErrno = errno;
  LPTOP_LEVEL_EXCEPTION_FILTER filter = g_filter.load();
  if (!filter) return DefaultAction(sig);
  // Static: a stack that overflowed has no room, and the filter's lock lets
  // only one crash through at a time.
  static thread_local EXCEPTION_RECORD record;
  static thread_local CONTEXT context;
  record = EXCEPTION_RECORD{};
  context = CONTEXT{};
  FillContext(static_cast<const ucontext_t*>(ucontext), &context);
  record.ExceptionCode = ExceptionCodeOf(sig, info, static_cast<uintptr_t>(context.Rsp));
  record.ExceptionAddress = reinterpret_cast<PVOID>(context.Rip);
  if (sig == SIGSEGV || sig == SIGBUS) {
    record.NumberParameters = 2;
    record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info->si_addr);
  }
  EXCEPTION_POINTERS pointers{&record, &context};
  const LONG verdict = filter(&pointers);
  errno = savedErrno;
  if (verdict == EXCEPTION_CONTINUE_EXECUTION) return;
  if (verdict == EXCEPTION_EXECUTE_HANDLER) _exit(128 + sig);
  DefaultAction(sig);
}

void InstallHandlers() {
  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int sig : kSignals) sigaction(sig, &action, nullptr);
}

}  // namespace

thread_local void* t_ownStack = nullptr;  // the stack this thread got here

void win32::PrepareCrashStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_size >= kCrashStackSize)
    return;
  void* memory = mmap(nullptr, kCrashStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kCrashStackSize;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(memory, kCrashStackSize);
    return;
  }
  t_ownStack = memory;
}

void win32::ReleaseCrashStack() {
  if (!t_ownStack) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
  munmap(t_ownStack, kCrashStackSize);
  t_ownStack = nullptr;
}

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
  if (filter && !g_installed.exchange(true)) {
    win32::PrepareCrashStack();
    InstallHandlers();
  }
  return g_filter.exchange(filter);
}
