// Indexing an unpacked key-mapping catalogue of 2,000 plan files (list files,
// customised plans, notices and common infos) against reading and parsing
// the same 2,000 plan files with cJSON alone; one environment request on that
// catalogue answered by a fresh build (cold) and from the cache (warm).
#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "keyboard/PackageConfigsDir.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPlansPerKind = 1000;

void Write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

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
    const fs::path root = fs::temp_directory_path() / ("tavro_catalogue_bench_" + std::to_string(getpid()));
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
    for (int i = 0; i < 20; ++i) Write(custom / ("com.studio1.game" + std::to_string(i) + "_mine.kmp"), PlanFile(i));
  }
  ~Catalogue() { fs::remove_all(folder.parent_path()); }

  static std::wstring Win(const fs::path& p) {
    std::wstring w = L"Z:";
    for (char c : p.string()) w += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
    return w;
  }
};

Catalogue& TheCatalogue() {
  static Catalogue catalogue;
  return catalogue;
}

void Ours_IndexCatalogue(benchmark::State& state) {
  Catalogue& c = TheCatalogue();
  const std::wstring folder = Catalogue::Win(c.folder);
  const std::wstring custom = Catalogue::Win(c.custom) + L"\\";
  for (auto _ : state) {
    PackageConfigs configs;
    configs.readMappingConfigs(folder);
    configs.scanCustomConfigs(custom);
    configs.readCommonConfigs(folder);
    if (configs.mappingConfigs.size() != 2 * kPlansPerKind) state.SkipWithError("catalogue not indexed");
    benchmark::DoNotOptimize(configs.mappingConfigs.size());
  }
  state.SetLabel(std::to_string(2 * kPlansPerKind) + " plans");
}

void CJson_ReadAndParsePlanFiles(benchmark::State& state) {
  Catalogue& c = TheCatalogue();
  for (auto _ : state) {
    size_t parsed = 0;
    for (const fs::path& p : c.plans) {
      std::ifstream in(p, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      cJSON* doc = cJSON_Parse(s.str().c_str());
      parsed += doc != nullptr;
      cJSON_Delete(doc);
    }
    if (parsed != c.plans.size()) state.SkipWithError("plan files not parsed");
    benchmark::DoNotOptimize(parsed);
  }
  state.SetLabel(std::to_string(c.plans.size()) + " files");
}

// The indexed catalogue, ready for requests.
PackageConfigs& ReadyConfigs() {
  static PackageConfigs* configs = [] {
    Catalogue& c = TheCatalogue();
    // Settings files are looked up under the bench's own folder.
    setenv("XDG_DATA_HOME", c.folder.parent_path().c_str(), 1);
    auto* made = new PackageConfigs();
    made->readMappingConfigs(Catalogue::Win(c.folder));
    made->scanCustomConfigs(Catalogue::Win(c.custom) + L"\\");
    made->readCommonConfigs(Catalogue::Win(c.folder));
    PackageConfigs::Lock lock(*made);
    made->ready = true;
    return made;
  }();
  return *configs;
}

KeyboardEnv BenchRequest(size_t& answered) {
  KeyboardEnv env;
  env.packageName = "com.studio1.game1";
  env.width = 1920;
  env.height = 1080;
  env.deviceId = 1;
  env.callback = [&answered](zeph::EnvironmentCache a) { answered += a.keyboardRecommends.size(); };
  return env;
}

void Ours_EnvironmentRequestCold(benchmark::State& state) {
  PackageConfigs& configs = ReadyConfigs();
  size_t answered = 0;
  const KeyboardEnv env = BenchRequest(answered);
  for (auto _ : state) {
    state.PauseTiming();
    {
      PackageConfigs::Lock lock(configs);
      configs.cacheList.clear();
    }
    state.ResumeTiming();
    configs.requestEnvironment(env);
  }
  if (answered == 0) state.SkipWithError("no plan recommended");
}

void Ours_EnvironmentRequestWarm(benchmark::State& state) {
  PackageConfigs& configs = ReadyConfigs();
  size_t answered = 0;
  const KeyboardEnv env = BenchRequest(answered);
  configs.requestEnvironment(env);
  for (auto _ : state) configs.requestEnvironment(env);
  if (answered == 0) state.SkipWithError("no plan recommended");
}

}  // namespace


BENCHMARK(Ours_IndexCatalogue)->Unit(benchmark::kMillisecond);
BENCHMARK(CJson_ReadAndParsePlanFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_EnvironmentRequestCold)->Unit(benchmark::kMicrosecond);
BENCHMARK(Ours_EnvironmentRequestWarm)->Unit(benchmark::kMicrosecond);
