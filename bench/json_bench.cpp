// Parse and compact print of a ~2 KB bridge message and a ~200 KB catalogue:
// our JSON object against cJSON (cJSON_Parse + cJSON_PrintUnformatted).
#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/json/CJsonObject.h"

namespace {

// Builds len hex digits from a linear congruential generator, so a given seed yields the same text
// on each run and the documents stay identical between runs. Unsigned arithmetic wraps by
// definition. The digit comes from bits 16 to 19 because the low bits of such a generator repeat
// quickly. Seed 0 steps to 12345, whose bits 16 and up are zero, then to 3554416254, so the string
// starts "0c".
std::string Hex(unsigned seed, int len) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < len; ++i) {
    seed = seed * 1103515245u + 12345u;
    out += kDigits[(seed >> 16) & 15];
  }
  return out;
}

// A "cloudphone-open" style message with six phones, about 2 KB.
std::string BridgeMessage() {
  std::string devices;
  for (int i = 0; i < 6; ++i) {
    char buf[512];
    // The comma goes before each record except the first, which keeps the array valid JSON. A
    // longer record must still fit buf: snprintf would cut it off silently and leave the document
    // unparsable. The Hex temporaries live until the call ends, so their c_str() pointers stay
    // valid.
    std::snprintf(buf, sizeof buf,
                  "%s{\"deviceId\":%d,\"ucid\":\"uc-%s\",\"ip\":\"10.12.%d.%d\",\"port\":%d,"
                  "\"authParams\":\"%s\",\"cardType\":%d,\"name\":\"\xE4\xBA\x91\xE6\x89\x8B\xE6\x9C\xBA %d\","
                  "\"userId\":%d,\"token\":\"%s\",\"useStatus\":%d,\"quality\":%d,\"sync\":%s,\"macro\":false,"
                  "\"wndId\":%d,\"ratio\":0.5625}",
                  i ? "," : "", 100200 + i, Hex(i, 12).c_str(), i, 20 + i, 9100 + i, Hex(i + 7, 32).c_str(), i % 3,
                  i + 1, 55501, Hex(i + 99, 48).c_str(), i % 2, 3, i % 2 ? "true" : "false", 1000 + i);
    devices += buf;
  }
  return "{\"type\":\"cloudphone-open\",\"id\":\"req-20240501-0042\",\"data\":{\"groupId\":12,\"devices\":[" + devices +
         "],\"layout\":{\"mode\":2,\"columns\":3,\"scale\":1.25}}}";
}

// A key-mapping catalogue: packages with recommended plans, about 200 KB.
std::string Catalogue() {
  std::string packages;
  for (int i = 0; i < 525; ++i) {
    char buf[1024];
    // Four backslashes in the source become two in the document and one after parsing, so the file
    // paths exercise escape handling in both directions. updatedAt exceeds 32 bits and needs the
    // LL constant with %lld; package 1 gets 1715000000977.
    std::snprintf(
        buf, sizeof buf,
        "%s{\"package\":\"com.studio%d.game%d\",\"name\":\"\xE6\xB8\xB8\xE6\x88\x8F %d\",\"recommend\":%d,"
        "\"updatedAt\":%lld,\"enabled\":%s,\"plans\":[{\"name\":\"default\",\"file\":\"plans\\\\%d\\\\a.kmp\","
        "\"md5\":\"%s\",\"size\":%d,\"score\":4.5,\"keys\":[\"W\",\"A\",\"S\",\"D\",\"Space\"]},"
        "{\"name\":\"pad\",\"file\":\"plans\\\\%d\\\\b.jmp\",\"md5\":\"%s\",\"size\":%d,\"score\":3.75,"
        "\"keys\":[]}]}",
        i ? "," : "", i % 37, i, i, i % 2, 1715000000000LL + i * 977, i % 5 ? "true" : "false", i, Hex(i, 32).c_str(),
        12000 + i * 3, i, Hex(i + 5000, 32).c_str(), 8000 + i);
    packages += buf;
  }
  // The count is written by hand and has to follow the loop bound above.
  return "{\"version\":\"2024.05.1\",\"count\":525,\"packages\":[" + packages + "]}";
}

// Both documents are built on the first call, whichever is asked for, and live until exit, so
// callers may keep the reference. Zero selects the bridge message, any other value the catalogue.
const std::string& Document(int which) {
  static const std::string bridge = BridgeMessage();
  static const std::string catalogue = Catalogue();
  return which == 0 ? bridge : catalogue;
}

// Runs body on the document once per iteration and reports its throughput.
template <typename Body>
void Run(benchmark::State& state, int which, Body body) {
  // Fetched before the loop so that building the documents is not timed.
  const std::string& text = Document(which);
  for (auto _ : state) body(text);
  // Throughput is based on the input size even when only printing is timed, which gives both
  // libraries the same byte count per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

std::string OursPrint(const neb::CJsonObject& json) { return json.ToString(); }

void CJsonPrint(const cJSON* json) {
  char* out = cJSON_PrintUnformatted(json);
  benchmark::DoNotOptimize(out);
  // cJSON hands over ownership of the buffer. std::free matches its default allocator; installing
  // other hooks would require changing this call too.
  std::free(out);
}

void BM_ParsePrint_Ours(benchmark::State& state, int which) {
  Run(state, which, [&](const std::string& text) {
    // A new object per iteration puts construction and destruction inside the timing, as
    // cJSON_Delete does for the anchor.
    neb::CJsonObject json;
    if (!json.Parse(text)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(OursPrint(json).data());
  });
  // A fixed target reported beside the timings, not a measured ratio.
  state.counters["goal_ratio"] = 1;  // no slower than cJSON
}

void BM_ParsePrint_Anchor(benchmark::State& state, int which) {
  Run(state, which, [&](const std::string& text) {
    cJSON* json = cJSON_Parse(text.c_str());
    if (!json) state.SkipWithError("parse failed");
    CJsonPrint(json);
    cJSON_Delete(json);
  });
}

void BM_Parse_Ours(benchmark::State& state, int which) {
  Run(state, which, [](const std::string& text) {
    neb::CJsonObject json;
    benchmark::DoNotOptimize(json.Parse(text));
  });
}

void BM_Parse_Anchor(benchmark::State& state, int which) {
  Run(state, which, [](const std::string& text) {
    cJSON* json = cJSON_Parse(text.c_str());
    benchmark::DoNotOptimize(json);
    cJSON_Delete(json);
  });
}

void BM_Print_Ours(benchmark::State& state, int which) {
  // Parsed once ahead of the loop, so the iterations time printing alone and ignore the text
  // passed to them.
  const neb::CJsonObject json(Document(which).c_str());
  Run(state, which, [&](const std::string&) { benchmark::DoNotOptimize(OursPrint(json).data()); });
}

void BM_Print_Anchor(benchmark::State& state, int which) {
  cJSON* json = cJSON_Parse(Document(which).c_str());
  Run(state, which, [&](const std::string&) { CJsonPrint(json); });
  // The tree is shared by all iterations and can be released only after Run returns.
  cJSON_Delete(json);
}

}  // namespace

// The last argument is passed on as which, so it must agree with the label: 0 for bridge, 1 for
// catalogue.
BENCHMARK_CAPTURE(BM_ParsePrint_Ours, bridge, 0);
BENCHMARK_CAPTURE(BM_ParsePrint_Anchor, bridge, 0);
BENCHMARK_CAPTURE(BM_ParsePrint_Ours, catalogue, 1);
BENCHMARK_CAPTURE(BM_ParsePrint_Anchor, catalogue, 1);
BENCHMARK_CAPTURE(BM_Parse_Ours, bridge, 0);
BENCHMARK_CAPTURE(BM_Parse_Anchor, bridge, 0);
BENCHMARK_CAPTURE(BM_Parse_Ours, catalogue, 1);
BENCHMARK_CAPTURE(BM_Parse_Anchor, catalogue, 1);
BENCHMARK_CAPTURE(BM_Print_Ours, bridge, 0);
BENCHMARK_CAPTURE(BM_Print_Anchor, bridge, 0);
BENCHMARK_CAPTURE(BM_Print_Ours, catalogue, 1);
BENCHMARK_CAPTURE(BM_Print_Anchor, catalogue, 1);
