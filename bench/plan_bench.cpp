// Key-mapping plans per second through the plan reader and the plan writer
// (parse, visitor pass into a writer, the writer's text), against cJSON
// parsing and printing the same plan documents.
#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>

#include <cstdio>
#include <string>
#include <vector>

#include "keyboard/KeyboardMappingWriter.h"
#include "keyboard/PackageConfigsMp.h"

namespace {

// One mapping element of each class, filled with values that vary with i.
std::string Element(int i) {
  // snprintf cuts off whatever does not fit, which would leave the JSON without its closing
  // braces, so a longer template below may need a larger buffer.
  char data[640];
  // Both coordinates stay within 500 to 9499 and change with every i. For i = 30, x is 500 + 11190
  // % 9000 = 2690 and y is 500 + 18570 % 9000 = 1070.
  const int x = 500 + (i * 373) % 9000, y = 500 + (i * 619) % 9000;
  // Fourteen slots for twelve classes: ClassKeyboardPoint takes three of them, so 28 consecutive
  // values of i give six of it and two of each other class.
  switch (i % 14) {
    case 0:
      std::snprintf(data, sizeof data,
                    R"({"key":2,"type":1,"castMode":0,"waitRelease":true,"noDirection":false,"origin":{"x":%d,"y":%d},)"
                    R"("radius":1200,"indicatorRadius":2400,"description":"walk","moreDescription":"","extraData":"",)"
                    R"("hintVisible":true,"hintOffset":{"x":0,"y":-300}})",
                    x, y);
      // The number after the prefix is i itself, so no two elements across the plans share a ucid.
      return std::string(R"({"ucid":"md)") + std::to_string(i) + R"(","class":"ClassMouseMDisc","data":)" + data + "}";
    case 1:
      std::snprintf(data, sizeof data,
                    R"({"key":4,"origin":{"x":%d,"y":%d},"sensitivity":8,"description":"look","moreDescription":"",)"
                    R"("hintVisible":true,"extraData":"","hintOffset":{"x":0,"y":0}})",
                    x, y);
      return std::string(R"({"ucid":"od)") + std::to_string(i) + R"(","class":"ClassMouseODisc","data":)" + data + "}";
    case 2:
      std::snprintf(data, sizeof data,
                    R"({"key":%d,"type":0,"castMode":1,"waitRelease":false,"noDirection":false,"syntropyMove":false,)"
                    R"("synchronousMove":true,"origin":{"x":%d,"y":%d},"radius":700,"indicatorRadius":3000,)"
                    R"("description":"\u6280\u80fd","moreDescription":"","hintVisible":true,"hintOffset":{"x":0,"y":0},)"
                    R"("extraData":""})",
                    81 + i % 5, x, y);
      return std::string(R"({"ucid":"sd)") + std::to_string(i) + R"(","class":"ClassMouseDisc","data":)" + data + "}";
    case 3:
      // The only element with fractional numbers, which takes the parser and the writer through
      // their non-integer path.
      std::snprintf(data, sizeof data,
                    R"({"key":2,"mode":0,"origin":{"x":%d,"y":%d},"sensitivity":5,"sensitivity_y":5,)"
                    R"("sensitivityex_x":0.42,"sensitivityex_y":0.42,"description":"","moreDescription":"",)"
                    R"("extraData":"","hintVisible":true,"hintOffset":{"x":0,"y":0}})",
                    x, y);
      return std::string(R"({"ucid":"dr)") + std::to_string(i) + R"(","class":"ClassMouseDrag","data":)" + data + "}";
    case 4:
      std::snprintf(data, sizeof data,
                    R"({"point":{"x":%d,"y":%d},"description":"fire","moreDescription":"","hintVisible":true,)"
                    R"("hintOffset":{"x":0,"y":0},"extraData":""})",
                    x, y);
      return std::string(R"({"ucid":"tr)") + std::to_string(i) + R"(","class":"ClassMouseTrigger","data":)" + data + "}";
    case 5:
      // The arguments must follow the template: the key, then an x and y pair for each of the four
      // points. For i = 5 the key is 70 and the points are (2365,3595), (2465,3595), (2565,3645)
      // and (2665,3695).
      std::snprintf(data, sizeof data,
                    R"({"key":%d,"secondKey":0,"curve":[{"x":%d,"y":%d,"timing":0},{"x":%d,"y":%d,"timing":16},)"
                    R"({"x":%d,"y":%d,"timing":33},{"x":%d,"y":%d,"timing":50}],"extraData":"","description":"swipe",)"
                    R"("moreDescription":"","hintVisible":true,"hintOffset":{"x":0,"y":0}})",
                    65 + i % 26, x, y, x + 100, y, x + 200, y + 50, x + 300, y + 100);
      return std::string(R"({"ucid":"cu)") + std::to_string(i) + R"(","class":"ClassKeyboardCurve","data":)" + data +
             "}";
    case 6:
    case 7:
    case 8:
      // Keys run from 48 to 90 with i, for example 54 for i = 6.
      std::snprintf(data, sizeof data,
                    R"({"key":%d,"secondKey":0,"point":{"x":%d,"y":%d},"type":0,"downDuration":0,"upDuration":0,)"
                    R"("downDurationEx":0,"upDurationEx":0,"description":"\u8df3","moreDescription":"",)"
                    R"("hintVisible":true,"hintOffset":{"x":0,"y":-250},"extraData":""})",
                    48 + i % 43, x, y);
      return std::string(R"({"ucid":"kp)") + std::to_string(i) + R"(","class":"ClassKeyboardPoint","data":)" + data +
             "}";
    case 9:
      std::snprintf(data, sizeof data,
                    R"({"origin":{"x":%d,"y":%d},"sensitivity":5,"leftKey":37,"upKey":38,"rightKey":39,"downKey":40,)"
                    R"("description":"","moreDescription":"","hintVisible":true,"extraData":"",)"
                    R"("hintOffset":{"x":0,"y":0}})",
                    x, y);
      return std::string(R"({"ucid":"kd)") + std::to_string(i) + R"(","class":"ClassKeyboardDrag","data":)" + data + "}";
    case 10:
      std::snprintf(data, sizeof data,
                    R"({"type":0,"origin":{"x":%d,"y":%d},"radius":1500,"leftKey":65,"upKey":87,"rightKey":68,)"
                    R"("downKey":83,"description":"","moreDescription":"","extraData":"","hintVisible":true,)"
                    R"("hintOffset":{"x":0,"y":0}})",
                    x, y);
      return std::string(R"({"ucid":"ks)") + std::to_string(i) + R"(","class":"ClassKeyboardDisc","data":)" + data + "}";
    case 11:
      // The \n in the macro text is a backslash and an n here, because of the raw string. That is
      // the JSON escape for a line break; a real line break inside the string would be invalid
      // JSON.
      std::snprintf(data, sizeof data,
                    R"({"key":%d,"secondKey":17,"origin":{"x":%d,"y":%d},"macros":"tap 1 %d\nwait 50\ntap 2",)"
                    R"("description":"combo","moreDescription":"","extraData":"","hintVisible":true,)"
                    R"("hintOffset":{"x":0,"y":0}})",
                    49 + i % 9, x, y, i);
      return std::string(R"({"ucid":"ma)") + std::to_string(i) + R"(","class":"ClassKeyboardMacros","data":)" + data +
             "}";
    case 12:
      // This class has a different shape from the others: a center and a size in place of an
      // origin or point, and no description or hint fields.
      std::snprintf(data, sizeof data,
                    R"({"key":9,"center":{"x":%d,"y":%d},"size":{"x":800,"y":1200},"simpleText":"\u80cc\u5305",)"
                    R"("extraData":"","resourceFile":"bag.png"})",
                    x, y);
      return std::string(R"({"ucid":"wi)") + std::to_string(i) + R"(","class":"ClassKeyboardWidget","data":)" + data +
             "}";
    // Reached for i % 14 == 13. The record is JSON text inside a JSON string, so its quotes are
    // escaped here, must be unescaped on parsing and escaped again when the text is written.
    default:
      std::snprintf(data, sizeof data,
                    R"({"key":82,"secondKey":0,"origin":{"x":%d,"y":%d},"recordData":"{\"steps\":[%d,2,3]}",)"
                    R"("description":"","moreDescription":"","extraData":"","hintVisible":true,)"
                    R"("hintOffset":{"x":0,"y":0}})",
                    x, y, i);
      return std::string(R"({"ucid":"re)") + std::to_string(i) + R"(","class":"ClassKeyboardRecord","data":)" + data +
             "}";
  }
}

// 32 plans of 28 mappings (two of each class), about 9 KB each.
const std::vector<std::string>& Plans() {
  // Built on the first call and kept for the whole run. Both benchmarks call this before their
  // loops, so building the texts is not timed, and both work on the same strings.
  static const std::vector<std::string> plans = [] {
    std::vector<std::string> out;
    for (int p = 0; p < 32; ++p) {
      std::string text =
          R"({"keyboardConfig":{"mouseCenter":{"x":5000,"y":5000},"mouseScrollType":0,"discType":0,)"
          R"("advertising":true,"advertiseDuration":5000,"advertiseText":"","cancelPoint":{"x":0,"y":0},)"
          R"("cancelKey":0,"cancelMode":0,"cursor":"lolCursor","extraData":""},"keyboardMappings":[)";
      for (int i = 0; i < 28; ++i) {
        // The comma goes before every element but the first, so the array has no trailing comma.
        if (i) text += ',';
        // Numbering runs on across the plans, from 0 to 895. As 28 is a multiple of 14, each plan
        // has the same mix of classes and only the values differ.
        text += Element(p * 28 + i);
      }
      // Closes the mapping array and the outer object, both opened in the text above.
      out.push_back(text + "]}");
    }
    return out;
  }();
  return plans;
}

void BM_PlanReadWrite_Ours(benchmark::State& state) {
  const auto& plans = Plans();
  // Empty, and made outside the loop so that it adds nothing to the timing.
  const std::vector<uint32_t> noRestriction;
  size_t next = 0, bytes = 0;
  for (auto _ : state) {
    // Walks through the 32 plans and starts over, so the figure is spread over all of them instead
    // of resting on one text.
    const std::string& text = plans[next++ % plans.size()];
    // A new document and a new writer in each iteration: their construction and destruction are
    // part of the measured time, as allocating and freeing the tree is for cJSON.
    neb::CJsonObject doc;
    doc.Parse(text);
    KeyboardMappingWriter writer(KeyboardEnv(), L"", 1280, 720);
    zeph::IKeyboardMapping* visitor = &writer;
    // The reader walks the parsed document and calls the writer through the visitor interface. It
    // is given the same 1280 x 720 as the writer; change the two together.
    readKeyboardMappings(doc, visitor, 1280, 720, noRestriction, false);
    std::string out = writer.getText();
    // Keeps the compiler from dropping the work whose result is otherwise unused.
    benchmark::DoNotOptimize(out.data());
    writer.clear();
    bytes += text.size();
  }
  // One iteration handles one plan, so items per second reads as plans per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  // Counts the input text only, not the text written. The anchor counts the same way, which keeps
  // the two rates comparable.
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["goal_ratio"] = 3;
}

// Parses and prints the same texts in the same order, starting from the first plan, but with a
// generic JSON tree: nothing here interprets the mappings.
void BM_PlanReadWrite_Anchor(benchmark::State& state) {
  const auto& plans = Plans();
  size_t next = 0, bytes = 0;
  for (auto _ : state) {
    const std::string& text = plans[next++ % plans.size()];
    cJSON* json = cJSON_Parse(text.c_str());
    // Prints without indentation or line breaks, so no time goes into layout.
    char* out = cJSON_PrintUnformatted(json);
    benchmark::DoNotOptimize(out);
    // The printed text is a separate allocation from the tree, so both must be released in every
    // iteration.
    cJSON_free(out);
    cJSON_Delete(json);
    bytes += text.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// No iteration count or manual time is set, so the library chooses how many plans to run and times
// the loops itself.
BENCHMARK(BM_PlanReadWrite_Ours);
BENCHMARK(BM_PlanReadWrite_Anchor);

}  // namespace
