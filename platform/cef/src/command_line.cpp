/*
 * Parses an argument vector into a program, switches and plain arguments, and keeps two views in
 * step: an ordered vector with the program first, then the switches, then the arguments, and a map
 * for switch lookups. Parsing and later appends go through one routine that updates both views and
 * the boundary between them. After construction a mutex guards the vector, the boundary and the
 * map, and a read-only object silently ignores changes. The free functions at the end build such
 * objects, copy them read-only or turn them back into plain strings.
 */
#include <map>
#include <mutex>

#include "command_line_impl.h"
#include "runtime.h"

namespace cefimpl {
namespace {

// Windows takes "--", "-" and "/" as switch prefixes.
size_t PrefixLength(const std::wstring& s) {
  if (s.rfind(L"--", 0) == 0) return 2;
  if (!s.empty() && (s[0] == L'-' || s[0] == L'/')) return 1;
  return 0;
}

// Changes A to Z only, so the result does not depend on the locale and other letters keep their
// case.
std::wstring LowerAscii(std::wstring s) {
  for (auto& c : s)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return s;
}

std::wstring Quoted(const std::wstring& arg) {
  // An empty argument is quoted as well, or it would vanish from the joined line.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (wchar_t c : arg) {
    if (c == L'"') out += L'\\';
    out += c;
  }
  return out + L"\"";
}

class CommandLineImpl final : public CefCommandLine {
 public:
  // Given app, file, --X=1, --, -y, the vector becomes app, --x=1, file, -y with beginArgs_ at 2:
  // the switch moves ahead of file, the bare -- is dropped, and -y after it stays an argument.
  CommandLineImpl(const std::vector<std::wstring>& argv, bool readOnly) {
    if (!argv.empty()) argv_[0] = argv[0];
    bool switches = true;
    for (size_t i = 1; i < argv.size(); ++i) {
      const std::wstring& a = argv[i];
      if (switches && a == L"--") {
        switches = false;
        continue;
      }
      size_t p = PrefixLength(a);
      // A lone - or / is all prefix and no name, so it is kept as an argument.
      if (switches && p > 0 && p < a.size()) {
        size_t eq = a.find(L'=');
        AddSwitch(a.substr(0, eq), eq == std::wstring::npos ? std::wstring() : a.substr(eq + 1));
      } else {
        argv_.push_back(a);
      }
    }
    readOnly_ = readOnly;
  }

  bool IsValid() override { return true; }
  bool IsReadOnly() override { return readOnly_; }
  CefRefPtr<CefCommandLine> Copy() override { return CopyAs(false); }
  CefRefPtr<CommandLineImpl> CopyAs(bool readOnly) {
    std::lock_guard<std::mutex> g(mu_);
    // The copy's own mutex is not taken, as no other thread can know the new object yet.
    CefRefPtr<CommandLineImpl> c = new CommandLineImpl({}, readOnly);
    c->argv_ = argv_;
    c->beginArgs_ = beginArgs_;
    c->switches_ = switches_;
    return c;
  }
  void Reset() override {
    std::lock_guard<std::mutex> g(mu_);
    if (readOnly_) return;
    // The program stays, since GetProgram and SetProgram rely on element 0 being there.
    argv_.resize(1);
    beginArgs_ = 1;
    switches_.clear();
  }
  void GetArgv(std::vector<CefString>& argv) override {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& a : argv_) argv.push_back(a);
  }
  CefString GetCommandLineString() override {
    std::lock_guard<std::mutex> g(mu_);
    std::wstring out;
    // Quoted never returns an empty text, so out is empty only before the program and each later
    // entry gets its space.
    for (auto& a : argv_) out += (out.empty() ? L"" : L" ") + Quoted(a);
    return out;
  }
  CefString GetProgram() override {
    std::lock_guard<std::mutex> g(mu_);
    return argv_[0];
  }
  void SetProgram(const CefString& program) override {
    std::lock_guard<std::mutex> g(mu_);
    if (!readOnly_) argv_[0] = program.ToWString();
  }
  bool HasSwitches() override {
    std::lock_guard<std::mutex> g(mu_);
    return !switches_.empty();
  }
  bool HasSwitch(const CefString& name) override {
    std::lock_guard<std::mutex> g(mu_);
    // Case is ignored but a prefix is not stripped here: the map's keys have none, so callers pass
    // the bare name.
    return switches_.count(LowerAscii(name.ToWString())) > 0;
  }
  CefString GetSwitchValue(const CefString& name) override {
    std::lock_guard<std::mutex> g(mu_);
    auto it = switches_.find(LowerAscii(name.ToWString()));
    return it == switches_.end() ? CefString() : CefString(it->second);
  }
  void GetSwitches(SwitchMap& switches) override {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& [k, v] : switches_) switches[k] = v;
  }
  void AppendSwitch(const CefString& name) override { AppendSwitchWithValue(name, CefString()); }
  void AppendSwitchWithValue(const CefString& name, const CefString& value) override {
    std::lock_guard<std::mutex> g(mu_);
    if (!readOnly_) AddSwitch(name.ToWString(), value.ToWString());
  }
  bool HasArguments() override {
    std::lock_guard<std::mutex> g(mu_);
    return argv_.size() > beginArgs_;
  }
  void GetArguments(ArgumentList& arguments) override {
    std::lock_guard<std::mutex> g(mu_);
    for (size_t i = beginArgs_; i < argv_.size(); ++i) arguments.push_back(argv_[i]);
  }
  void AppendArgument(const CefString& argument) override {
    std::lock_guard<std::mutex> g(mu_);
    if (!readOnly_) argv_.push_back(argument.ToWString());
  }

 private:
  // The name is kept lower-case without its prefix; the argument vector gets
  // the switch as given (lower-cased, "--" added when it had no prefix), in
  // front of the arguments. A repeated name takes the newest value.
  void AddSwitch(const std::wstring& name, const std::wstring& value) {
    // Takes no lock, so callers hold mu_ once the object is shared. For /Foo=Bar the map gets foo
    // with Bar and the vector gets /foo=Bar; the value keeps its case. A repeated name replaces
    // the map's value but adds a second vector entry.
    std::wstring lower = LowerAscii(name);
    size_t p = PrefixLength(lower);
    switches_[lower.substr(p)] = value;
    std::wstring entry = p == 0 ? L"--" + lower : lower;
    if (!value.empty()) entry += L"=" + value;
    argv_.insert(argv_.begin() + static_cast<long>(beginArgs_), entry);
    ++beginArgs_;
  }

  std::mutex mu_;
  std::vector<std::wstring> argv_{L""};
  // Index in argv_ of the first argument, equal to argv_.size() when there are none. It moves up
  // by one with each switch inserted before it.
  size_t beginArgs_ = 1;
  std::map<std::wstring, std::wstring> switches_;
  bool readOnly_ = false;
  IMPLEMENT_REFCOUNTING(CommandLineImpl);
};

}  // namespace

CefRefPtr<CefCommandLine> MakeCommandLine(const std::vector<std::wstring>& argv, bool readOnly) {
  return new CommandLineImpl(argv, readOnly);
}

CefRefPtr<CefCommandLine> ReadOnlyCopy(CefRefPtr<CefCommandLine> commandLine) {
  // The cast gives null for a null pointer and for another implementation of the interface, and
  // both then yield null.
  auto* impl = dynamic_cast<CommandLineImpl*>(commandLine.get());
  return impl ? impl->CopyAs(true) : nullptr;
}

std::vector<std::wstring> Argv(CefRefPtr<CefCommandLine> commandLine) {
  std::vector<std::wstring> out;
  if (!commandLine) return out;
  std::vector<CefString> argv;
  commandLine->GetArgv(argv);
  for (auto& a : argv) out.push_back(a.ToWString());
  return out;
}

}  // namespace cefimpl

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() { return cefimpl::MakeCommandLine({}, false); }

CefRefPtr<CefCommandLine> CefCommandLine::GetGlobalCommandLine() { return cefimpl::GlobalCommandLine(); }
