// The crash dump this client writes in place of a minidump: a header, the
// crashed thread's registers, the loaded modules and the bytes of its stack
// from the stack pointer up (at most kCrashDumpStackBytes). Fields are in the
// machine's byte order.
#pragma once
#include <cstdint>

inline constexpr char kCrashDumpMagic[8] = {'T', 'V', 'D', 'U', 'M', 'P', '0', '1'};
inline constexpr uint64_t kCrashDumpStackBytes = 64 * 1024;

struct CrashDumpHeader {
  char magic[8];
  uint32_t dumpType;  // the flags asked for (0x164, or 0 for the plain form)
  uint32_t processId;
  uint32_t threadId;
  uint32_t exceptionCode;
  uint64_t exceptionAddress;  // the instruction that faulted
  uint64_t faultAddress;      // the address it touched, for access faults
  uint32_t registerCount;
  uint32_t moduleCount;
  uint64_t stackStart;  // address of the first stack byte kept
  uint64_t stackSize;   // stack bytes that follow the modules
};
static_assert(sizeof(CrashDumpHeader) == 64);

struct CrashDumpRegister {
  char name[8];  // "rip", "rsp", ... zero-padded
  uint64_t value;
};
static_assert(sizeof(CrashDumpRegister) == 16);

struct CrashDumpModule {
  uint64_t base;
  uint64_t size;
  char path[264];  // Windows form, zero-terminated
};
static_assert(sizeof(CrashDumpModule) == 280);
