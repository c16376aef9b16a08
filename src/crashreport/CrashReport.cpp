/*
 * Writes a crash report from inside the crashing process and starts the reporter that shows and
 * sends it. The work has two halves: SetUpCrashReport gathers in ordinary code whatever needs
 * allocation or system queries, and the exception filter later uses only those results, fixed
 * buffers and the crashsafe calls. The halves share g_prepared, g_crashInfo and the published file
 * snapshot. In a crash, control passes from the filter through CrashHandlerThread, which walks the
 * stack, to ReportCrash, which writes text, dump and ini before it launches the reporter. A lock
 * lets one thread at a time through, since the buffers exist once.
 */
#include "crashreport/CrashReport.h"

#include <shlobj.h>
#include <win32/crashsafe.h>
#include <win32/dpapi.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

#include "common/commonfun/ClientVersion.h"
#include "common/ProcessLifetime.h"
#include "common/commonfun/StrConvert.h"
#include "common/json/CJsonObject.h"
#include "common/path_mgr/PathMgr.h"
#include "common/system/SystemInfo.h"
#include "common/task/HeldLock.h"
#include "common/xlog/XLog.h"
#include "crashreport/CrashDump.h"
#include "crashreport/CrashText.h"
#include "upload/uploadlogs.h"

namespace cs = win32::crashsafe;

// Set-up fills in the product, version, process id, program path and the call stack buffer; the
// crash fields are written by the filter and CrashHandlerThread while they hold the crash lock.
CrashInfo g_crashInfo;
// Null until the first set-up; until then PublishFiles does nothing and added files wait in the
// set.
HANDLE g_crashHeap = nullptr;

namespace {
// The id of the thread whose crash is handled, 0 otherwise. An atomic, since
// the crash path runs inside a signal handler where no lock of the system may
// be taken.
std::atomic<DWORD> g_crashLock{0};

constexpr size_t kPathBytes = 1024;  // file-system paths of the crash path
// Bounds both a snapshot and the reporter's argv. Of more files, the first 32 in sorted order are
// passed on.
constexpr int kMaxExtraFiles = 32;
constexpr int kMaxModules = 512;
constexpr size_t kReportBytes = 64 * 1024;
// Each entry is appended to the application data folder, hence the leading backslash. There are
// six, the size of Prepared::cacheNative; a longer list needs a larger array there.
constexpr const char* kCacheFolders[] = {"\\Orvandel2\\cache", "\\Orvandel\\cache", "\\mornvel\\cache",
                                         "\\mornvel64\\cache", "\\Telmora\\cache", "\\Telmora64\\cache"};

// The extra files as the crash path reads them: ANSI slots for the block and
// ready reporter arguments. Made whole before it is published; old ones are
// kept, since a crash may be reading one.
struct FileSnapshot {
  // Number of slots in both arrays; with 0 both pointers stay null.
  int count;
  char (*paths)[MAX_PATH];
  char (*arguments)[MAX_PATH + 16];
};
// Null before the first publication, which readers take as no extra files.
std::atomic<const FileSnapshot*> g_files{nullptr};

// What the crash path needs, made by the set-up.
struct Prepared {
  // An empty first byte also switches off the writing of crash files, as ReportCrash tests it.
  char logFolder[MAX_PATH];        // ANSI Windows form, with its trailing backslash; may be empty
  char logFolderNative[kPathBytes];
  char iniNative[kPathBytes];
  char iniTempNative[kPathBytes];
  char cacheNative[6][kPathBytes];
  int cacheCount;
  char userName[1024];
  char computerName[1024];
  char osVersion[512];
  DWORD processors, processorType, architecture;
  UINT driveType;
  char systemLines[8192];  // the lines from GetSystemInfoJson, each ending in CR LF
  // When false, the report leaves out systemLines.
  bool systemParsed;
  // The reporter's command.
  char exeNative[kPathBytes];
  // The arguments are stored ready made, so the crash path only has to collect pointers to them.
  char instanceArg[64];
  char pidArg[64];
  char reportArg[MAX_PATH + 32];
  char answerArg[128];
  // Five fixed arguments, up to 32 files, the optional test answer and the closing null need 39 of
  // these 40 places. A further argument beyond one more needs a larger array.
  char* argv[8 + kMaxExtraFiles];
};
Prepared g_prepared;
// Static buffers, so that the crash path neither allocates nor puts large arrays on the signal's
// stack. The crash lock keeps them to one thread.
char g_report[kReportBytes];
char g_base[MAX_PATH + 8];
char g_baseNative[kPathBytes];
// Holds the .txt path while a report is written; g_pathNative2 holds the .dmp path.
char g_pathNative[kPathBytes];
char g_pathNative2[kPathBytes];
cs::Module g_modules[kMaxModules];

// Cuts the text to fit and always ends it with a zero. size must be at least 1, since size - 1
// would wrap at 0. Example: size 8 keeps the first 7 bytes of a longer text.
void CopyCut(char* out, size_t size, const std::string& text) {
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

// Publishes the set's paths for the crash path, from the crash heap.
void PublishFiles(const std::set<std::wstring>& files) {
  if (!g_crashHeap) return;
  const int count = static_cast<int>(std::min<size_t>(files.size(), kMaxExtraFiles));
  auto* snapshot = static_cast<FileSnapshot*>(HeapAlloc(g_crashHeap, HEAP_ZERO_MEMORY, sizeof(FileSnapshot)));
  if (!snapshot) return;
  snapshot->count = count;
  if (count > 0) {
    snapshot->paths = static_cast<char(*)[MAX_PATH]>(HeapAlloc(g_crashHeap, HEAP_ZERO_MEMORY, count * MAX_PATH));
    snapshot->arguments =
        static_cast<char(*)[MAX_PATH + 16]>(HeapAlloc(g_crashHeap, HEAP_ZERO_MEMORY, count * (MAX_PATH + 16)));
    // Leaves without publishing, so the crash path goes on using the former snapshot instead of
    // one with missing arrays.
    if (!snapshot->paths || !snapshot->arguments) return;
    int i = 0;
    for (const std::wstring& path : files) {
      if (i == count) break;
      CopyCut(snapshot->paths[i], MAX_PATH, WideToAnsi(path));
      // Built from the slot, not from path, so both arrays hold the same cut text. The prefix has
      // 13 characters and the slot at most 259, which with the zero is 273 and fits the 276 bytes.
      CopyCut(snapshot->arguments[i], MAX_PATH + 16, std::string("--crash-file=") + snapshot->paths[i]);
      ++i;
    }
  }
  // The last step: a crash on another thread sees either the old snapshot or this one complete.
  g_files.store(snapshot);
}

// The further files a crash report packs (sorted, no duplicates); every
// change is published for the crash path at once. Made once and never
// destroyed: a crash late in the exit still finds it.
class CrashReportFileSet {
 public:
  static CrashReportFileSet& Instance() {
    static auto* set = new CrashReportFileSet;
    return *set;
  }
  void Publish() {
    // Publishing happens under the same lock as the change, so an older state of the set cannot
    // replace a newer one.
    std::lock_guard<CheckedMutex> lock(m_lock);
    PublishFiles(m_files);
  }
  void Add(const wchar_t* path) {
    std::lock_guard<CheckedMutex> lock(m_lock);
    // A path already in the set causes no new snapshot. This matters because replaced snapshots
    // are not freed.
    if (m_files.insert(path).second) PublishFiles(m_files);
  }
  std::vector<std::wstring> Paths() {
    std::lock_guard<CheckedMutex> lock(m_lock);
    // Returns a copy, which the caller can use without the lock.
    return {m_files.begin(), m_files.end()};
  }

 private:
  CheckedMutex m_lock;
  std::set<std::wstring> m_files;  // under m_lock
};

// Gives the text after name in the last argument that begins with it, or an empty string when none
// does or the line cannot be split. Counting starts at 1 to pass over the program's own path.
std::string ArgumentValue(const std::wstring& commandLine, const wchar_t* name) {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(commandLine.c_str(), &count);
  std::string value;
  for (int i = 1; args && i < count; ++i) {
    const std::wstring arg = args[i];
    if (arg.rfind(name, 0) == 0) value = WideToUtf8(arg.substr(wcslen(name)));
  }
  if (args) LocalFree(args);
  return value;
}

// Turns the system information into finished text, so no JSON is touched during a crash. Members
// that are absent give no line.
void PrepareSystemLines() {
  CrashText lines(g_prepared.systemLines, sizeof g_prepared.systemLines);
  neb::CJsonObject json;
  g_prepared.systemParsed = json.Parse(GetSystemInfoJson(nullptr));
  if (!g_prepared.systemParsed) return;
  const std::pair<const char*, const char*> members[] = {
      {"System=", "systemVersion"},  {"Cpu=", "cpuInfo"},         {"Motherboard=", "motherboardInfo"},
      {"Memory=", "memoryInfo"},     {"Screen=", "screenInfo"},   {"Graphics=", "graphicsCardinfo"},
      {"OpenGL=", "openGLVersion"}};
  for (const auto& [prefix, member] : members)
    if (json.KeyExist(member)) lines.Add(prefix).Add(json.GetString(member).c_str()).Line();
}

// Asks for these facts ahead of time, because the system calls behind them are not meant for a
// signal handler. A name that cannot be read becomes an empty string.
void PrepareSummaryFacts() {
  DWORD size = sizeof g_prepared.userName;
  if (!GetUserNameA(g_prepared.userName, &size)) g_prepared.userName[0] = 0;
  // The call before has written a length into size, so it is set again to the size of this buffer.
  size = sizeof g_prepared.computerName;
  if (!GetComputerNameA(g_prepared.computerName, &size)) g_prepared.computerName[0] = 0;
  CopyCut(g_prepared.osVersion, sizeof g_prepared.osVersion, GetOsVersionText());
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  g_prepared.processors = system.dwNumberOfProcessors;
  g_prepared.processorType = system.dwProcessorType;
  g_prepared.architecture = system.wProcessorArchitecture;
  // A null root stands for the root of the current directory.
  g_prepared.driveType = GetDriveTypeA(nullptr);
}

void PrepareFolders() {
  const std::wstring logPath = PathMgr::Instance()->GetLogPath();
  CopyCut(g_prepared.logFolder, MAX_PATH, WideToAnsi(logPath));
  // If one of the three paths cannot be made, the log folder is emptied. A crash then writes no
  // report, dump or ini, but still starts the reporter with an empty report path.
  if (logPath.empty() || !cs::NativePath(logPath, g_prepared.logFolderNative, kPathBytes) ||
      !cs::NativePath(logPath + kDumpIniName, g_prepared.iniNative, kPathBytes) ||
      !cs::NativePath(logPath + kDumpIniName + L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp",
                      g_prepared.iniTempNative, kPathBytes)) {
    g_prepared.logFolder[0] = 0;
  }
  wchar_t appData[MAX_PATH] = {};
  g_prepared.cacheCount = 0;
  if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, appData))) {
    for (const char* folder : kCacheFolders)
      if (cs::NativePath(appData + AnsiToWide(folder), g_prepared.cacheNative[g_prepared.cacheCount], kPathBytes))
        ++g_prepared.cacheCount;
  }
}

void PrepareReporterCommand() {
  CopyCut(g_prepared.instanceArg, sizeof g_prepared.instanceArg,
          "--crash-instance=" + WideToUtf8(g_instanceSuffix));
  CopyCut(g_prepared.pidArg, sizeof g_prepared.pidArg, "--crash-pid=" + std::to_string(GetCurrentProcessId()));
  // A test answer on this process's own command line is handed on to the reporter; without one the
  // argument stays empty and is left out.
  const std::string answer = ArgumentValue(GetCommandLineW(), L"--test-crash-answer=");
  CopyCut(g_prepared.answerArg, sizeof g_prepared.answerArg,
          answer.empty() ? std::string() : "--test-crash-answer=" + answer);
  if (!cs::NativePath(PathMgr::Instance()->GetModulePath(), g_prepared.exeNative, kPathBytes))
    g_prepared.exeNative[0] = 0;
}

// ---- the crash path: from here on only what is safe in a signal handler ----

const char* FileNameOf(const char* path) {
  // Moves past each backslash and so ends behind the last: "C:\app\core.dll" gives "core.dll", and
  // text without one is returned whole. The result points into path, nothing is copied.
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\') name = p + 1;
  return name;
}

// The crash path's counterpart to CopyCut: plain characters, no std::string. It cuts to size - 1
// characters, needs a size of at least 1 and leaves the bytes after the zero as they were.
void CopyText(char* out, size_t size, const char* text) {
  size_t n = 0;
  for (; text[n] && n + 1 < size; ++n) out[n] = text[n];
  out[n] = 0;
}

// Any of the three outputs may be null. path needs room for MAX_PATH characters, and nothing is
// written when no module holds the address.
bool FindModuleByAddress(uintptr_t address, char* path, uintptr_t* base, size_t* size) {
  cs::Module module;
  if (!cs::FindModule(address, &module)) return false;
  if (path) CopyText(path, MAX_PATH, module.path);
  if (base) *base = module.base;
  if (size) *size = module.size;
  return true;
}

// Follows the chain of frame pointers: the word at frame is the caller's frame, the next word the
// return address. With frame 0x7000 the caller's frame is read at 0x7000 and the return address at
// 0x7008. Code that uses rbp for something else ends the walk early or misleads it.
void WalkCallStack(DWORD, const CONTEXT* context) {
  CrashText text(g_crashInfo.callStack, g_crashInfo.callStack ? kCallStackBytes : 0);
  uintptr_t low = 0, high = 0;
  if (context && g_crashInfo.callStack && cs::StackRange(context->Rsp, &low, &high)) {
    uintptr_t address = context->Rip;
    uintptr_t frame = context->Rbp;
    char path[MAX_PATH];
    char lineBuffer[MAX_PATH + 64];
    for (int depth = 0; depth < 4096; ++depth) {
      uintptr_t base = 0;
      // An address outside the loaded modules cannot be named, so the walk stops there.
      if (!FindModuleByAddress(address, path, &base, nullptr)) break;
      CrashText line(lineBuffer, sizeof lineBuffer);
      // Gives the offset in the module beside the address. At 0x10002345 in a module loaded at
      // 0x10000000 the offset is 0x2345, which stays the same wherever the module is loaded.
      line.Left(FileNameOf(path), 20).Add(" 0x").Hex(address, 8).Add("[0x").Hex(address - base, 8).Add("]").Line();
      if (line.size() > text.room()) break;  // the text ends with the last whole line
      text.Add(line.c_str());
      // Stops at a frame outside the stack. With low 0x7000 and high 0x8000, frame 0x7FF0 is still
      // read, as its two words end at 0x8000, while 0x7FF8 is not.
      if (frame < low || frame + 2 * sizeof(uintptr_t) > high) break;
      const uintptr_t saved = *reinterpret_cast<const uintptr_t*>(frame);
      // Stacks grow downward, so a caller's frame must lie higher. Demanding that also keeps a
      // damaged chain from running in a circle.
      if (saved % sizeof(uintptr_t) != 0 || saved <= frame) break;
      const uintptr_t ret = *reinterpret_cast<const uintptr_t*>(frame + sizeof(uintptr_t));
      if (ret == 0) break;
      address = ret;
      frame = saved;
    }
  }
  // The length counts the closing zero, so an empty call stack has length 1.
  g_crashInfo.callStackLength = static_cast<int>(text.size()) + 1;
}

void DeleteDirectoryTree(const char* nativePath) { cs::DeleteTreeNoFollow(nativePath); }

// Memory figures are read at the moment of the crash, the other values come from set-up. Bytes are
// divided by 1048576, so 157286400 becomes 150.
void BuildCrashSummary(CrashText& text) {
  constexpr double kMB = 1048576.0;
  cs::MemoryFacts memory;
  cs::ReadMemoryFacts(&memory);
  text.Add("WorkingSetSize=").Fixed2(memory.workingSet / kMB).Add("M").Line();
  text.Add("PagefileUsage=").Fixed2(memory.pagefileUsage / kMB).Add("M").Line();
  text.Add("UserName=").Add(g_prepared.userName).Line();
  text.Add("ComputerName=").Add(g_prepared.computerName).Line();
  text.Add("OSVer=").Add(g_prepared.osVersion).Line();
  text.Add("CPU=").Dec(g_prepared.processors).Add(" processor(s), type ").Dec(g_prepared.processorType);
  text.Add(" arch ").Dec(g_prepared.architecture).Line();
  text.Add("MemoryLoad=").Dec(memory.memoryLoad).Line();
  text.Add("TotalPhys=").Fixed2(memory.totalPhys / kMB).Add("M").Line();
  text.Add("AvailPhys=").Fixed2(memory.availPhys / kMB).Add("M").Line();
  text.Add("TotalVirtual=").Fixed2(memory.totalVirtual / kMB).Add("M").Line();
  text.Add("AvailVirtual=").Fixed2(memory.availVirtual / kMB).Add("M").Line();
  text.Add("DriveType=").Dec(g_prepared.driveType).Line();
}

// Puts the report together in its fixed order. The call stack is only copied from info here, so
// WalkCallStack has to run first. Without exception pointers the code and register lines are left
// out.
void BuildReportText(const CrashInfo* info, CrashText& text) {
  SYSTEMTIME now;
  cs::LocalTime(&now);
  text.Dec(now.wYear, 4).Add("-").Dec(now.wMonth, 2).Add("-").Dec(now.wDay, 2).Add(" ");
  text.Dec(now.wHour, 2).Add(".").Dec(now.wMinute, 2).Add(".").Dec(now.wSecond, 2).Line();
  text.Line().Add("Exception:").Line();
  text.Add("Module=").Add(FileNameOf(info->crashModulePath)).Line();
  const EXCEPTION_POINTERS* pointers = info->exceptionPointers;
  if (pointers && pointers->ExceptionRecord && pointers->ContextRecord) {
    const DWORD code = pointers->ExceptionRecord->ExceptionCode;
    const CONTEXT& c = *pointers->ContextRecord;
    text.Add("ExceptionCode=0x").Hex(code, 8).Add(", ").Add(GetExceptionName(code)).Line();
    // The labels are the 32-bit register names, but the values come from the 64-bit registers.
    const std::pair<const char*, DWORD64> registers[] = {{"eip", c.Rip}, {"ebp", c.Rbp}, {"esp", c.Rsp},
                                                         {"eax", c.Rax}, {"ebx", c.Rbx}, {"ecx", c.Rcx},
                                                         {"edx", c.Rdx}, {"esi", c.Rsi}, {"edi", c.Rdi}};
    bool first = true;
    for (const auto& [name, value] : registers) {
      if (!first) text.Add(", ");
      first = false;
      text.Add(name).Add("=0x").Hex(value, 8);
    }
    text.Line();
  }
  text.Line().Add("Summary:").Line();
  BuildCrashSummary(text);
  text.Add("ProductVer=").Add(info->version).Line();
  if (g_prepared.systemParsed) text.Add(g_prepared.systemLines);
  text.Line().Add("Call Stack:").Line();
  if (info->callStack) text.Add(info->callStack);
}

// Writes the parts in the order a reader needs: header, registers, modules, stack bytes. The
// counts and the stack size stand in the header, so they are settled before the first write.
// Returns false if the file cannot be made or a write fails.
bool WriteMiniDump(const char* nativePath, DWORD processId, DWORD threadId, const EXCEPTION_POINTERS* pointers,
                   DWORD dumpType) {
  const int fd = cs::CreateFileAnew(nativePath);
  if (fd < 0) return false;
  CrashDumpHeader header{};
  std::memcpy(header.magic, kCrashDumpMagic, sizeof header.magic);
  header.dumpType = dumpType;
  header.processId = processId;
  header.threadId = threadId;
  // Without a context record this stays zero: the registers are written as zeros and no stack is
  // added.
  CONTEXT context{};
  if (pointers && pointers->ContextRecord) context = *pointers->ContextRecord;
  if (pointers && pointers->ExceptionRecord) {
    header.exceptionCode = pointers->ExceptionRecord->ExceptionCode;
    header.exceptionAddress = reinterpret_cast<uintptr_t>(pointers->ExceptionRecord->ExceptionAddress);
    header.faultAddress = pointers->ExceptionRecord->ExceptionInformation[1];
  }
  const std::pair<const char*, DWORD64> registers[] = {
      {"rip", context.Rip}, {"rsp", context.Rsp}, {"rbp", context.Rbp}, {"rax", context.Rax},
      {"rbx", context.Rbx}, {"rcx", context.Rcx}, {"rdx", context.Rdx}, {"rsi", context.Rsi},
      {"rdi", context.Rdi}, {"r8", context.R8},   {"r9", context.R9},   {"r10", context.R10},
      {"r11", context.R11}, {"r12", context.R12}, {"r13", context.R13}, {"r14", context.R14},
      {"r15", context.R15}, {"eflags", context.EFlags}};
  header.registerCount = sizeof registers / sizeof registers[0];
  header.moduleCount = static_cast<uint32_t>(cs::ListModules(g_modules, kMaxModules));
  uintptr_t low = 0, high = 0;
  // The kept part begins at the stack pointer and is capped. With rsp 0x10000 and high 0x30000
  // there are 131072 bytes, of which the first 65536 are written.
  if (context.Rsp && cs::StackRange(context.Rsp, &low, &high)) {
    header.stackStart = std::max<uintptr_t>(low, context.Rsp);
    header.stackSize = std::min<uint64_t>(high - header.stackStart, kCrashDumpStackBytes);
  }
  bool ok = cs::WriteAll(fd, &header, sizeof header);
  for (const auto& [name, value] : registers) {
    // Zeroed for each entry, so the bytes after a short name are zeros and not leftovers.
    CrashDumpRegister r{};
    CopyText(r.name, sizeof r.name, name);
    r.value = value;
    // After a failed write ok stays false and the later writes are skipped, but the file is still
    // closed below.
    ok = ok && cs::WriteAll(fd, &r, sizeof r);
  }
  for (uint32_t i = 0; i < header.moduleCount; ++i) {
    CrashDumpModule m{};
    m.base = g_modules[i].base;
    m.size = g_modules[i].size;
    CopyText(m.path, sizeof m.path, g_modules[i].path);
    ok = ok && cs::WriteAll(fd, &m, sizeof m);
  }
  if (header.stackSize) ok = ok && cs::WriteMemory(fd, header.stackStart, header.stackSize);
  cs::CloseFile(fd);
  return ok;
}

// The dump ini holds this one section: written whole into a new file
// that replaces the old one, so a reader never sees half of it.
void WriteDumpIni(const char* txtPath, const char* dmpPath) {
  char content[3 * MAX_PATH + 64];
  CrashText ini(content, sizeof content);
  ini.Add("[").Add(kDumpIniSection).Add("]").Line();
  ini.Add("log_path=").Add(txtPath).Line();
  ini.Add("dump_path=").Add(dmpPath).Line();
  const int fd = cs::CreateFileAnew(g_prepared.iniTempNative);
  if (fd < 0) return;
  const bool ok = cs::WriteAll(fd, ini.c_str(), ini.size());
  cs::CloseFile(fd);
  // Only a completely written file replaces the ini; after a failed write the former one stays in
  // place.
  if (ok) cs::ReplaceFile(g_prepared.iniTempNative, g_prepared.iniNative);
}

// Builds the command that ParseCrashReporterCommand reads, so option names must match on both
// sides. An empty base still gives "--crash-report=", which the reporter reads as no report.
void StartCrashReporter(const char* base) {
  if (!g_prepared.exeNative[0]) return;
  CrashText report(g_prepared.reportArg, sizeof g_prepared.reportArg);
  report.Add("--crash-report=").Add(base);
  int n = 0;
  char** argv = g_prepared.argv;
  // The first entry is the program itself, which the parser skips.
  argv[n++] = g_prepared.exeNative;
  argv[n++] = const_cast<char*>("--crash-reporter");
  argv[n++] = g_prepared.instanceArg;
  argv[n++] = g_prepared.pidArg;
  argv[n++] = g_prepared.reportArg;
  if (const FileSnapshot* files = g_files.load())
    for (int i = 0; i < files->count && files->arguments; ++i) argv[n++] = files->arguments[i];
  if (g_prepared.answerArg[0]) argv[n++] = g_prepared.answerArg;
  // The list has to end with a null pointer. The array is reused, so the end is set on each call.
  argv[n] = nullptr;
  cs::StartProcess(argv);
}

}  // namespace

// Returns string literals, so the crash path can call it without allocating. Example: 0xC0000005
// gives "EXCEPTION_ACCESS_VIOLATION".
const char* GetExceptionName(DWORD code) {
  switch (code) {
    case EXCEPTION_GUARD_PAGE: return "EXCEPTION_GUARD_PAGE";
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "EXCEPTION_DATATYPE_MISALIGNMENT";
    case EXCEPTION_BREAKPOINT: return "EXCEPTION_BREAKPOINT";
    case EXCEPTION_SINGLE_STEP: return "EXCEPTION_SINGLE_STEP";
    case EXCEPTION_ACCESS_VIOLATION: return "EXCEPTION_ACCESS_VIOLATION";
    case EXCEPTION_IN_PAGE_ERROR: return "EXCEPTION_IN_PAGE_ERROR";
    case EXCEPTION_INVALID_HANDLE: return "EXCEPTION_INVALID_HANDLE";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case EXCEPTION_NONCONTINUABLE_EXCEPTION: return "EXCEPTION_NONCONTINUABLE_EXCEPTION";
    case EXCEPTION_INVALID_DISPOSITION: return "EXCEPTION_INVALID_DISPOSITION";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
    case EXCEPTION_FLT_DENORMAL_OPERAND: return "EXCEPTION_FLT_DENORMAL_OPERAND";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO: return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
    case EXCEPTION_FLT_INEXACT_RESULT: return "EXCEPTION_FLT_INEXACT_RESULT";
    case EXCEPTION_FLT_INVALID_OPERATION: return "EXCEPTION_FLT_INVALID_OPERATION";
    case EXCEPTION_FLT_OVERFLOW: return "EXCEPTION_FLT_OVERFLOW";
    case EXCEPTION_FLT_STACK_CHECK: return "EXCEPTION_FLT_STACK_CHECK";
    case EXCEPTION_FLT_UNDERFLOW: return "EXCEPTION_FLT_UNDERFLOW";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case EXCEPTION_INT_OVERFLOW: return "EXCEPTION_INT_OVERFLOW";
    case EXCEPTION_PRIV_INSTRUCTION: return "EXCEPTION_PRIV_INSTRUCTION";
    case EXCEPTION_STACK_OVERFLOW: return "EXCEPTION_STACK_OVERFLOW";
    default: return "Unknown exception";
  }
}

const char* GetWindowsVersionName(DWORD platformId, DWORD major, DWORD minor, DWORD build, BYTE productType,
                                  bool serverR2) {
  // Windows 9x keeps the version in the high half of the build number. Example: 0x040A07CE becomes
  // 0x07CE, which is 1998 and so "Windows 98".
  build &= 0xFFFF;
  if (platformId == VER_PLATFORM_WIN32_WINDOWS && major == 4) {
    if (minor < 10) {
      if (build == 950) return "Windows 95";
      if (build > 950 && build <= 1080) return "Windows 95 SP1";
      if (build > 1080) return "Windows 95 OSR2";
    } else if (minor == 10) {
      if (build == 1998) return "Windows 98";
      if (build > 1998 && build < 2183) return "Windows 98 SP1";
      if (build >= 2183) return "Windows 98 SE";
    } else if (minor == 90) {
      return "Windows ME";
    }
  } else if (platformId == VER_PLATFORM_WIN32_NT) {
    // Used for 6.0 and 6.1, where a client and a server system share the same version number.
    const bool workstation = productType == VER_NT_WORKSTATION;
    if (major == 3 && minor == 51) return "Windows NT 3.51";
    if (major == 4 && minor == 0) return "Windows NT 4";
    if (major == 5 && minor == 0) return "Windows 2000";
    if (major == 5 && minor == 1) return "Windows XP";
    if (major == 5 && minor == 2) return serverR2 ? "Windows 2003 Server R2" : "Windows 2003 Server";
    if (major == 6 && minor == 0) return workstation ? "Windows Vista" : "Windows Server 2008";
    if (major == 6 && minor == 1) return workstation ? "Windows 7" : "Windows Server 2008 R2";
  } else if (platformId == 3) {  // VER_PLATFORM_WIN32_CE
    return "Windows CE";
  }
  // Reached by each combination not listed above, such as 10.0; GetOsVersionText prints the
  // version numbers beside this text.
  return "unknown Windows version";
}

std::string GetOsVersionText() {
  OSVERSIONINFOW basic{};
  basic.dwOSVersionInfoSize = sizeof basic;
  OSVERSIONINFOEXW extended{};
  extended.dwOSVersionInfoSize = sizeof extended;
  if (!GetVersionExW(&basic) || !GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&extended)))
    return "unknown Windows version ()";
  const char* name = GetWindowsVersionName(extended.dwPlatformId, extended.dwMajorVersion, extended.dwMinorVersion,
                                           extended.dwBuildNumber, extended.wProductType,
                                           GetSystemMetrics(SM_SERVERR2) != 0);
  BOOL wow64 = FALSE;
  const char* bits = IsWow64Process(GetCurrentProcess(), &wow64) ? (wow64 ? "osbit 64" : "osbit 32") : "osbit unknow 1";
  // Example: version 6.1 build 7601 on a workstation begins with "Windows 7 (6.1.7601", followed
  // by a tab and the bit text.
  return std::string(name) + " (" + std::to_string(extended.dwMajorVersion) + "." +
         std::to_string(extended.dwMinorVersion) + "." + std::to_string(extended.dwBuildNumber & 0xFFFF) + "\t" +
         bits + ")";
}

// Finds a free name and gives it in two forms without extension: base for the ini and the
// reporter, baseNative for file calls. size bounds both buffers. RefusedCrashCommand accepts only
// names of this shape, so a change here needs the same change in its shapes.
bool MakeCrashFileBase(const char* logFolder, const char* logFolderNative, DWORD processId, char* base,
                       char* baseNative, size_t size) {
  SYSTEMTIME now;
  cs::LocalTime(&now);
  char nameBuffer[128];
  for (DWORD n = 0; n < 100000; ++n) {
    CrashText name(nameBuffer, sizeof nameBuffer);
    name.Dec(now.wYear, 4).Add("-").Dec(now.wMonth, 2).Add("-").Dec(now.wDay, 2).Add(" crash ");
    name.Dec(processId).Add("_").Dec(n);
    const size_t length = name.size();
    // The dot belongs to the search only. Without it "crash 12_1" would count as taken once "crash
    // 12_10.txt" exists. One search covers .txt and .dmp together.
    name.Add(".");
    if (cs::AnyEntryStartingWith(logFolderNative, name.c_str())) continue;
    name.Cut(length);
    CrashText win(base, size), native(baseNative, size);
    win.Add(logFolder).Add(name.c_str());
    native.Add(logFolderNative).Add("/").Add(name.c_str());
    // A path that filled its buffer may have been cut, so it is reported as a failure instead of
    // being used.
    return !win.full() && !native.full();
  }
  return false;
}

// May run again to refresh the facts; the heap and the call stack buffer are made only the first
// time. Until the folders and the program path are prepared these are empty, so an early crash
// writes no files and starts no reporter.
void SetUpCrashReport() {
  CopyCut(g_crashInfo.productName, MAX_PATH, WideToAnsi(kCrashReportProduct));
  CopyCut(g_crashInfo.version, MAX_PATH, kClientVersion);
  g_crashInfo.processId = GetCurrentProcessId();
  static std::once_flag once;
  std::call_once(once, [] {
    g_crashHeap = HeapCreate(0, 0, 0);
    g_crashInfo.callStack = static_cast<char*>(HeapAlloc(g_crashHeap, HEAP_ZERO_MEMORY, kCallStackBytes));
  });
  SetUnhandledExceptionFilter(CrashReportExceptionFilter);
  CopyCut(g_crashInfo.exePath, MAX_PATH, WideToAnsi(PathMgr::Instance()->GetModulePath()));

  cs::PrepareLocalTime();
  PrepareFolders();
  PrepareSummaryFacts();
  PrepareSystemLines();
  PrepareReporterCommand();
  // Also brings in files that were added before the heap existed.
  CrashReportFileSet::Instance().Publish();
}

void AddCrashReportFile(const wchar_t* path) {
  if (!path || !*path) return;
  CrashReportFileSet::Instance().Add(path);
}

std::vector<std::wstring> CrashReportFiles() { return CrashReportFileSet::Instance().Paths(); }

bool EnterCrashLock() {
  const DWORD self = cs::CurrentThreadId();
  // A failed exchange stores the holder's id in expected. That shows whether this thread is the
  // holder, and it is why expected goes back to 0 before the next try.
  for (DWORD expected = 0; !g_crashLock.compare_exchange_strong(expected, self); expected = 0) {
    // The holder itself has crashed again; waiting would never end.
    if (expected == self) return false;
    cs::PauseMilliseconds(10);
  }
  return true;
}

void LeaveCrashLock() { g_crashLock.store(0); }

LONG WINAPI CrashReportExceptionFilter(EXCEPTION_POINTERS* info) {
  // A second crash waits here for the first, whose report ends the process;
  // a crash inside the crash path itself ends the process at once.
  if (!EnterCrashLock()) return EXCEPTION_EXECUTE_HANDLER;
  // Written only under the lock, since a second crashing thread would otherwise overwrite the
  // facts of the first.
  g_crashInfo.crashedThreadId = cs::CurrentThreadId();
  g_crashInfo.exceptionPointers = info;
  // The handler already runs on the signal's own stack, so a stack overflow
  // needs no thread of its own.
  CrashHandlerThread(nullptr);
  const bool reported = !g_appClosing.load();
  LeaveCrashLock();
  // After a report the process ends with a non-zero code; while closing the
  // signal's default action follows.
  return reported ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH;
}

// Called directly by the filter, not started as a thread. The cache folders are deleted even while
// the client is closing, because only ReportCrash tests for that.
DWORD WINAPI CrashHandlerThread(LPVOID) {
  const EXCEPTION_POINTERS* pointers = g_crashInfo.exceptionPointers;
  const CONTEXT* context = pointers ? pointers->ContextRecord : nullptr;
  // Cleared first, so a crash outside the known modules shows an empty module name.
  g_crashInfo.crashModulePath[0] = 0;
  if (context) FindModuleByAddress(context->Rip, g_crashInfo.crashModulePath, nullptr, nullptr);
  const FileSnapshot* files = g_files.load();
  g_crashInfo.extraFileCount = files ? files->count : 0;
  g_crashInfo.extraFiles = files && files->count ? files->paths : nullptr;
  WalkCallStack(g_crashInfo.crashedThreadId, context);
  for (int i = 0; i < g_prepared.cacheCount; ++i) DeleteDirectoryTree(g_prepared.cacheNative[i]);
  ReportCrash(&g_crashInfo);
  return 1;
}

// Each file is tried on its own: if the text cannot be written, the dump still is, and the
// reporter starts in either case unless its path is missing.
void ReportCrash(CrashInfo* info) {
  if (g_appClosing.load()) return;  // no log line: the logger is not safe here
  CrashText text(g_report, sizeof g_report);
  BuildReportText(info, text);
  // Stays empty if no files can be written, which tells the reporter that there is no report.
  g_base[0] = 0;
  if (g_prepared.logFolder[0] && MakeCrashFileBase(g_prepared.logFolder, g_prepared.logFolderNative,
                                                   info->processId, g_base, g_baseNative, sizeof g_base)) {
    CrashText txt(g_pathNative, sizeof g_pathNative);
    txt.Add(g_baseNative).Add(".txt");
    const int fd = cs::CreateFileAnew(g_pathNative);
    if (fd >= 0) {
      cs::WriteAll(fd, text.c_str(), text.size());
      cs::CloseFile(fd);
    }
    CrashText dmp(g_pathNative2, sizeof g_pathNative2);
    dmp.Add(g_baseNative).Add(".dmp");
    // The second attempt creates the file anew with type 0. In WriteMiniDump the type is only
    // recorded in the header, so both attempts write the same kinds of data.
    if (!WriteMiniDump(g_pathNative2, info->processId, info->crashedThreadId, info->exceptionPointers, 0x164))
      WriteMiniDump(g_pathNative2, info->processId, info->crashedThreadId, info->exceptionPointers, 0);
    char txtPath[MAX_PATH + 8], dmpPath[MAX_PATH + 8];
    CrashText(txtPath, sizeof txtPath).Add(g_base).Add(".txt");
    CrashText(dmpPath, sizeof dmpPath).Add(g_base).Add(".dmp");
    WriteDumpIni(txtPath, dmpPath);
  }
  // Comes last, so the report files are closed and the ini is in place before the reporter looks
  // for them.
  StartCrashReporter(g_base);
}
