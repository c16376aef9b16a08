// Linked into every test program: its cases read the core library's call
// journal and its phones' inputs, which the stand-in keeps only on request.
#include <core/test/core_test.h>

namespace {
[[maybe_unused]] const bool g_coreJournalKept = (coretest::KeepJournal(true), true);
}  // namespace
