// Linked into every test program with the browser framework: its cases read
// the loads, scripts and process messages, which the stand-in keeps only on
// request.
#include "include/test/page_driver.h"

namespace {
[[maybe_unused]] const bool g_cefJournalKept = (ceftest::KeepJournal(true), true);
}  // namespace
