// The plan writer: turns a plan's records back into plan text and saves it.
#pragma once
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>

#include "common/json/CJsonObject.h"
#include "keyboard/KeyboardEnv.h"
#include "keyboard/PackageConfigsMp.h"

// Told about a plan file the writer has just saved; the catalogue installs
// it. Without one a saved plan is not registered.
using SavedPlanRegistrar =
    std::function<void(const KeyboardEnv& env, const std::wstring& planId, const zeph::ConfigInfo& header)>;
void SetSavedPlanRegistrar(SavedPlanRegistrar registrar);

// Turns visitor calls back into plan text (the core library's and the plan
// file's). Deleted without clear, a writer that holds mappings saves its plan.
class KeyboardMappingWriter final : public zeph::IKeyboardMapping {
 public:
  KeyboardMappingWriter(KeyboardEnv env, std::wstring path, double width, double height);
  ~KeyboardMappingWriter();
  KeyboardMappingWriter(const KeyboardMappingWriter&) = delete;
  KeyboardMappingWriter& operator=(const KeyboardMappingWriter&) = delete;

  void setKeyboardConfig(KeyboardConfigInfo config) override;
  void addMouseMDisc(uint16_t key, MouseDiscInfo info) override;
  void addMouseODisc(uint16_t key, MouseODiscInfo info) override;
  void addMouseDisc(uint16_t key, MouseDiscInfo info) override;
  void addMouseDrag(uint16_t key, MouseDragInfo info) override;
  void addMouseTrigger(MouseTriggerInfo info) override;
  void addKeyboardCurve(KeyPair keys, const KeyboardCurveInfo& info) override;
  void addKeyboardPoint(KeyPair keys, const KeyboardPointInfo& info) override;
  void addKeyboardDrag(const KeyboardDragInfo& info) override;
  void addKeyboardDisc(const KeyboardDiscInfo& info) override;
  void addKeyboardMacros(KeyPair keys, const KeyboardMacrosInfo& info) override;
  void addKeyboardRecord(KeyPair keys, const KeyboardRecordInfo& info) override;
  void addKeyboardWidget(uint16_t key, KeyboardWidgetInfo info) override;
  void addKeyboardGravity(const KeyboardDragInfo& info) override;
  void clear() override;

  void appendMapping(const std::string& className, const std::string& ucid, const neb::CJsonObject& data);
  std::string getText() const;
  void getMappings(std::map<KeyPair, KeyboardPointInfo>& out) const;
  static zeph::ConfigInfo defaultConfigInfo(const KeyboardEnv& env);

  KeyboardDiscInfo lastKeyboardDisc;

 private:
  std::wstring planPath;
  PointTransform pointTransform;
  neb::CJsonObject document;
  KeyboardEnv environment;
  std::map<KeyPair, KeyboardPointInfo> keyPoints;
  MouseTriggerInfo lastMouseTrigger;
  std::map<uint16_t, MouseODiscInfo> observeDiscs;
  std::map<uint16_t, MouseDragInfo> mouseDrags;
  std::list<KeyboardDragInfo> keyboardDrags;
  std::map<uint16_t, MouseDiscInfo> skillDiscs;
  MouseDiscInfo lastWalkDisc;
};
