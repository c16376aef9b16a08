// Linked into every test program: its cases read the texts, pictures and
// debug lines the drawing stand-in drew, which it keeps only on request.
#include <gdiplus/test/surface.h>

namespace {
[[maybe_unused]] const bool g_drawingJournalKept = (gdiplustest::KeepJournal(true), true);
}  // namespace
