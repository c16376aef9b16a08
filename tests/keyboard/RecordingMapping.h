// A visitor that keeps every call it receives, in order.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "keyboard/PackageConfigsMp.h"

// Stores the payload of a call in a vector for its kind and pushes a short tag into calls, so a
// test can check both what a plan produced and the order across kinds. ReadPlan parses plan text,
// drives the recorder through readKeyboardMappings and returns it by value. Mapping builds the
// smallest such text, one element with a given class and data, so the two are made to be chained.
struct RecordingMapping : zeph::IKeyboardMapping {
  // Tags and payloads line up by position within a kind: the second "curve" here belongs to
  // curves[1]. "clear" has a tag but no payload.
  std::vector<std::string> calls;
  std::vector<KeyboardConfigInfo> configs;
  // Both lists hold the same payload type, so only the list and its tag ("mdisc" or "disc") tell
  // which method was called.
  std::vector<std::pair<uint16_t, MouseDiscInfo>> mdiscs, mouseDiscs;
  std::vector<std::pair<uint16_t, MouseODiscInfo>> odiscs;
  std::vector<std::pair<uint16_t, MouseDragInfo>> drags;
  std::vector<MouseTriggerInfo> triggers;
  std::vector<std::pair<KeyPair, KeyboardCurveInfo>> curves;
  std::vector<std::pair<KeyPair, KeyboardPointInfo>> points;
  std::vector<KeyboardDragInfo> keyDrags, gravities;
  std::vector<KeyboardDiscInfo> keyDiscs;
  std::vector<std::pair<KeyPair, KeyboardMacrosInfo>> macros;
  std::vector<std::pair<KeyPair, KeyboardRecordInfo>> records;
  std::vector<std::pair<uint16_t, KeyboardWidgetInfo>> widgets;

  void setKeyboardConfig(KeyboardConfigInfo c) override { calls.push_back("config"), configs.push_back(c); }
  void addMouseMDisc(uint16_t k, MouseDiscInfo i) override { calls.push_back("mdisc"), mdiscs.emplace_back(k, i); }
  void addMouseODisc(uint16_t k, MouseODiscInfo i) override { calls.push_back("odisc"), odiscs.emplace_back(k, i); }
  void addMouseDisc(uint16_t k, MouseDiscInfo i) override { calls.push_back("disc"), mouseDiscs.emplace_back(k, i); }
  void addMouseDrag(uint16_t k, MouseDragInfo i) override { calls.push_back("drag"), drags.emplace_back(k, i); }
  void addMouseTrigger(MouseTriggerInfo i) override { calls.push_back("trigger"), triggers.push_back(i); }
  void addKeyboardCurve(KeyPair k, const KeyboardCurveInfo& i) override {
    calls.push_back("curve"), curves.emplace_back(k, i);
  }
  void addKeyboardPoint(KeyPair k, const KeyboardPointInfo& i) override {
    calls.push_back("point"), points.emplace_back(k, i);
  }
  void addKeyboardDrag(const KeyboardDragInfo& i) override { calls.push_back("kdrag"), keyDrags.push_back(i); }
  void addKeyboardDisc(const KeyboardDiscInfo& i) override { calls.push_back("kdisc"), keyDiscs.push_back(i); }
  void addKeyboardMacros(KeyPair k, const KeyboardMacrosInfo& i) override {
    calls.push_back("macros"), macros.emplace_back(k, i);
  }
  void addKeyboardRecord(KeyPair k, const KeyboardRecordInfo& i) override {
    calls.push_back("record"), records.emplace_back(k, i);
  }
  void addKeyboardWidget(uint16_t k, KeyboardWidgetInfo i) override {
    calls.push_back("widget"), widgets.emplace_back(k, i);
  }
  void addKeyboardGravity(const KeyboardDragInfo& i) override { calls.push_back("gravity"), gravities.push_back(i); }
  // Only the tag is added and the vectors stay filled, so a test can still see what arrived before
  // the clear.
  void clear() override { calls.push_back("clear"); }
};

// Reads a plan text into a fresh recorder.
inline RecordingMapping ReadPlan(const std::string& text, double width, double height,
                                 const std::vector<uint32_t>& allowed = {}, bool sgame = false) {
  RecordingMapping rec;
  neb::CJsonObject doc;
  // The result is dropped on purpose of use: text that does not parse still goes on to the reader,
  // and the recorder shows what came of it.
  doc.Parse(text);
  zeph::IKeyboardMapping* visitor = &rec;
  readKeyboardMappings(doc, visitor, width, height, allowed, sgame);
  return rec;
}

// One "keyboardMappings" element as plan text.
inline std::string Mapping(const std::string& cls, const std::string& data, const std::string& ucid = "u1") {
  // The arguments are pasted in without escaping, so data must itself be a JSON value, and cls and
  // ucid must hold no bare quotes. Mapping("C", "{}") gives
  // {"keyboardMappings":[{"ucid":"u1","class":"C","data":{}}]}.
  return R"({"keyboardMappings":[{"ucid":")" + ucid + R"(","class":")" + cls + R"(","data":)" + data + "}]}";
}
