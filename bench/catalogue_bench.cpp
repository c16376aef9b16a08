// Indexing an unpacked key-mapping catalogue of 2,000 plans (two list files of
// 1,000 entries, notices, common infos and 20 customised plans) against cJSON
// doing the same: reading and parsing the same four list files into a map of
// the same fields per entry, and listing the same customised plans. Then one
// environment request on that catalogue answered by a fresh build (cold) and
// from the cache (warm).
#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "keyboard/PackageConfigs.h"
#include "keyboard/PackageConfigsTestPeer.h"

namespace fs = std::filesystem;

namespace {

using Peer = PackageConfigsTestPeer;

// Plans are counted per extension, so .kmp and .jmp together give 2 * 1000 = 2000, the total both
// index benchmarks check.
constexpr int kPlansPerKind = 1000;
constexpr size_t kCustomPlans = 20;

// The temporary stream closes at the end of the statement, so the file is complete before anything
// reads it. The parent folder must already exist.
void Write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Builds a plan with twelve key points, key codes 65 to 76. The plan number only shifts x: plan
// 49's last point (k = 11) lies at x = 1000 + 407 + 49 = 1456, y = 2000 + 583 = 2583.
std::string PlanFile(int i) {
  std::string mappings;
  for (int k = 0; k < 12; ++k) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "%s{\"class\":\"ClassKeyboardPoint\",\"data\":{\"key\":%d,\"point\":{\"x\":%d,\"y\":%d},"
                  "\"description\":\"key %d\"}}",
                  k ? "," : "", 65 + k, 1000 + 37 * k + i % 50, 2000 + 53 * k, k);
    mappings += buf;
  }
  return "{\"keyboardConfig\":{\"mouseCenter\":{\"x\":5000,\"y\":5000}},\"mappings\":[" + mappings + "]}";
}

// One element of a list file; every entry but number 0 brings its own leading comma, so entries
// can be appended in order. The remainders vary the fields: entry 40 gets version 4, pattern
// com.studio3.game40, resolutionType 1 and priority 0. Text beyond the buffer would be cut off and
// break the JSON.
std::string Entry(int i, const char* ext) {
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "%s{\"fileName\":\"plan_%04d.%s\",\"version\":%d,\"versionMessage\":\"v%d\",\"packageNameType\":1,"
                "\"packageNamePattern\":\"com.studio%d.game%d\",\"resolutionType\":%d,"
                "\"resolutionPattern\":{\"width\":1920,\"height\":1080},\"priority\":%d,\"search\":\"game %d\","
                "\"keyboardConfig\":{\"advertising\":true,\"advertiseDuration\":3000}}",
                i ? "," : "", i, ext, i % 9, i, i % 37, i, i % 3, i % 5, i);
  return buf;
}

// The unpacked catalogue, made once per process.
struct Catalogue {
  fs::path folder;
  fs::path custom;
  std::vector<fs::path> plans;

  Catalogue() {
    // The process id keeps benchmark processes running at the same time out of each other's files.
    const fs::path root = fs::temp_directory_path() / ("tavro_catalogue_bench_" + std::to_string(getpid()));
    // Both folders sit directly under root, which the destructor relies on when it removes the
    // parent of this one.
    folder = root / "package_configs_1005_";
    custom = root / "customizeConfigs";
    fs::create_directories(folder);
    fs::create_directories(custom);
    std::string kmps, jmps;
    for (int i = 0; i < kPlansPerKind; ++i) {
      kmps += Entry(i, "kmp");
      jmps += Entry(i, "jmp");
      for (const char* ext : {"kmp", "jmp"}) {
        char name[32];
        std::snprintf(name, sizeof name, "plan_%04d.%s", i, ext);
        plans.push_back(folder / name);
        Write(plans.back(), PlanFile(i));
      }
    }
    Write(folder / "dir_kmps.dir", "{\"kmps\":[" + kmps + "]}");
    Write(folder / "dir_jmps.dir", "{\"jmps\":[" + jmps + "]}");
    Write(folder / "dir_noices.dir", R"({"noices":[{"fileName":"n1","packageNameType":1,"packageNamePattern":"x"}]})");
    Write(folder / "dir_commons.dir", R"({"commons":[{"fileName":"c1","packageNameType":1,"packageNamePattern":"x"}]})");
    // The part before the underscore is the package name. Number 1 gives com.studio1.game1, the
    // package the environment requests ask for.
    for (int i = 0; i < static_cast<int>(kCustomPlans); ++i) Write(custom / ("com.studio1.game" + std::to_string(i) + "_mine.kmp"), PlanFile(i));
  }
  ~Catalogue() { fs::remove_all(folder.parent_path()); }

  // Turns /tmp/a into Z:\tmp\a. Each byte becomes one wide character, so the path should be ASCII;
  // the cast through unsigned char keeps high bytes from being sign-extended.
  static std::wstring Win(const fs::path& p) {
    std::wstring w = L"Z:";
    for (char c : p.string()) w += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
    return w;
  }
};

Catalogue& TheCatalogue() {
  // Built on the first call. The index benchmarks call this ahead of their loops, so writing the
  // files is not timed.
  static Catalogue catalogue;
  return catalogue;
}

void BM_IndexCatalogue_Ours(benchmark::State& state) {
  Catalogue& c = TheCatalogue();
  const std::wstring folder = Catalogue::Win(c.folder);
  // The custom folder is passed with a trailing backslash, the catalogue folder without one.
  const std::wstring custom = Catalogue::Win(c.custom) + L"\\";
  for (auto _ : state) {
    // A new object each iteration makes every pass index from empty; its construction and
    // destruction are part of the measured time.
    PackageConfigs configs;
    configs.readMappingConfigs(folder);
    configs.scanCustomConfigs(custom);
    configs.readCommonConfigs(folder);
    if (Peer::MappingCount(configs) != 2 * kPlansPerKind || Peer::CustomCount(configs) != kCustomPlans)
      state.SkipWithError("catalogue not indexed");
    benchmark::DoNotOptimize(Peer::MappingCount(configs));
  }
  state.counters["goal_ratio"] = 2;
}

// What the index keeps of an entry, as cJSON reads it.
struct AnchorEntry {
  int version = 0, packageNameType = 0, resolutionType = 0, width = 0, height = 0, priority = 0;
  std::string versionMessage, packageNamePattern, search;
  long long keyboardAdvertise = 0, joystickAdvertise = 0;
};

// A missing member or one of another type reads as 0. cJSON's lookup and type checks accept null,
// so a missing parent object needs no check by the caller.
int IntMember(const cJSON* object, const char* key) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  return cJSON_IsNumber(item) ? item->valueint : 0;
}

// Returns a copy, which stays valid after the document is deleted.
std::string StringMember(const cJSON* object, const char* key) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  return cJSON_IsString(item) ? item->valuestring : "";
}

// Gives 0 unless "advertising" is true. Otherwise the duration is scaled in 64 bits: 3000 becomes
// 30,000,000, and int arithmetic would overflow from 214,749 upwards.
long long Advertise(const cJSON* entry, const char* key) {
  const cJSON* block = cJSON_GetObjectItemCaseSensitive(entry, key);
  if (!cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(block, "advertising"))) return 0;
  return IntMember(block, "advertiseDuration") * 10000LL;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Sized from the file up front, which fits the bytes read because the stream is binary. A
  // missing file makes file_size throw.
  std::string text(fs::file_size(p), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

// Parses one list file and adds its entries by file name.
void AnchorReadList(const fs::path& file, const char* member, std::map<std::string, AnchorEntry>& out) {
  // Text that does not parse gives null; the loop then runs zero times and cJSON_Delete accepts
  // null, so the map just gains nothing.
  cJSON* doc = cJSON_Parse(ReadFile(file).c_str());
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, cJSON_GetObjectItemCaseSensitive(doc, member)) {
    const std::string name = StringMember(entry, "fileName");
    if (name.empty()) continue;
    AnchorEntry e;
    e.version = IntMember(entry, "version");
    e.versionMessage = StringMember(entry, "versionMessage");
    e.packageNameType = IntMember(entry, "packageNameType");
    e.packageNamePattern = StringMember(entry, "packageNamePattern");
    e.resolutionType = IntMember(entry, "resolutionType");
    const cJSON* size = cJSON_GetObjectItemCaseSensitive(entry, "resolutionPattern");
    e.width = IntMember(size, "width");
    e.height = IntMember(size, "height");
    e.priority = IntMember(entry, "priority");
    e.search = StringMember(entry, "search");
    e.keyboardAdvertise = Advertise(entry, "keyboardConfig");
    e.joystickAdvertise = Advertise(entry, "joystickConfig");
    // A repeated name overwrites the earlier entry. Both plan lists go into one map, where only
    // the extension keeps plan_0001.kmp and plan_0001.jmp apart.
    out[name] = std::move(e);
  }
  cJSON_Delete(doc);
}

void BM_IndexCatalogue_Anchor(benchmark::State& state) {
  Catalogue& c = TheCatalogue();
  for (auto _ : state) {
    std::map<std::string, AnchorEntry> plans, custom, notices, commons;
    AnchorReadList(c.folder / "dir_kmps.dir", "kmps", plans);
    AnchorReadList(c.folder / "dir_jmps.dir", "jmps", plans);
    // Custom plans are listed but not opened; their fields come from the file name and constants.
    for (const auto& e : fs::directory_iterator(c.custom)) {
      const std::string ext = e.path().extension().string();
      if (!e.is_directory() && (ext == ".kmp" || ext == ".jmp")) {
        const std::string name = e.path().filename().string();
        AnchorEntry entry;
        entry.packageNameType = 1;
        // com.studio1.game3_mine.kmp yields com.studio1.game3. Without an underscore, find returns
        // npos and the whole name is kept.
        entry.packageNamePattern = name.substr(0, name.find('_'));
        entry.resolutionType = 2;
        custom[name] = std::move(entry);
      }
    }
    AnchorReadList(c.folder / "dir_noices.dir", "noices", notices);
    AnchorReadList(c.folder / "dir_commons.dir", "commons", commons);
    if (plans.size() != 2 * kPlansPerKind || custom.size() != kCustomPlans) state.SkipWithError("not indexed");
    benchmark::DoNotOptimize(plans.size());
  }
}

// The indexed catalogue, ready for requests.
PackageConfigs& ReadyConfigs() {
  // Held by a pointer that is never deleted, so the object is not destroyed at exit. The lambda
  // runs once, on the first call.
  static PackageConfigs* configs = [] {
    Catalogue& c = TheCatalogue();
    // Settings files are looked up under the bench's own folder.
    setenv("XDG_DATA_HOME", c.folder.parent_path().c_str(), 1);
    auto* made = new PackageConfigs();
    made->readMappingConfigs(Catalogue::Win(c.folder));
    made->scanCustomConfigs(Catalogue::Win(c.custom) + L"\\");
    made->readCommonConfigs(Catalogue::Win(c.folder));
    // Marked ready last, once all three reads have filled the index.
    Peer::SetReady(*made);
    return made;
  }();
  return *configs;
}

// The callback keeps a reference to the caller's counter, so the counter must outlive the request
// and every copy of its callback. Entry 1 of both lists and custom plan 1 carry this package name.
KeyboardEnv BenchRequest(size_t& answered) {
  KeyboardEnv env;
  env.packageName = "com.studio1.game1";
  env.width = 1920;
  env.height = 1080;
  env.deviceId = 1;
  env.callback = [&answered](zeph::EnvironmentCache a) { answered += a.keyboardRecommends.size(); };
  return env;
}

void BM_EnvironmentRequestCold_Ours(benchmark::State& state) {
  PackageConfigs& configs = ReadyConfigs();
  size_t answered = 0;
  const KeyboardEnv env = BenchRequest(answered);
  for (auto _ : state) {
    // Emptying the cache stays outside the measured time, yet must happen every iteration, or
    // later requests could be answered from the cache.
    state.PauseTiming();
    Peer::ClearCache(configs);
    state.ResumeTiming();
    configs.requestEnvironment(env);
  }
  // The sum is read right after the loop, so a callback must have run by then for the row to
  // count.
  if (answered == 0) state.SkipWithError("no plan recommended");
}

void BM_EnvironmentRequestWarm_Ours(benchmark::State& state) {
  PackageConfigs& configs = ReadyConfigs();
  size_t answered = 0;
  const KeyboardEnv env = BenchRequest(answered);
  // This untimed request fills the cache, so the result does not depend on whether the cold
  // benchmark, which shares the object, ran before.
  configs.requestEnvironment(env);
  for (auto _ : state) configs.requestEnvironment(env);
  if (answered == 0) state.SkipWithError("no plan recommended");
  state.counters["goal_max"] = 50;
}

}  // namespace


// Without UseRealTime, the library chooses the iteration counts of these four from the main
// thread's CPU time.
BENCHMARK(BM_IndexCatalogue_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexCatalogue_Anchor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnvironmentRequestCold_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnvironmentRequestWarm_Ours)->Unit(benchmark::kMicrosecond);
