// What the framework did, for the test side: loads, scripts, process
// messages and developer-tools windows.
#pragma once
#include <cstdint>
#include <vector>

#include "include/test/page_driver.h"

namespace cefimpl::journal {

// The journal is kept only while a test asks for it (ceftest::KeepJournal):
// the product keeps none. Callers check Kept() before making a record.
void Keep(bool keep);
bool Kept();

// Returns the record's key for FinishLoad.
uint64_t AddLoad(const ceftest::LoadRecord& record);
void FinishLoad(uint64_t key, ceftest::LoadRecord::State state, int errorCode = 0, int httpStatus = 0);
// The record's state; Pending also when it was cleared away.
ceftest::LoadRecord::State LoadState(uint64_t key);
// Key of the newest load of a browser's main frame, 0 when none.
uint64_t NewestMainLoad(int browserId);
void AddScript(const ceftest::ScriptRecord& record);
void AddProcessMessage(const ceftest::ProcessMessageRecord& record);
void AddDevTools(const ceftest::DevToolsRecord& record);

std::vector<ceftest::LoadRecord> Loads();
std::vector<ceftest::ScriptRecord> Scripts();
std::vector<ceftest::ProcessMessageRecord> ProcessMessages();
std::vector<ceftest::DevToolsRecord> DevTools();
void Clear();

}  // namespace cefimpl::journal
