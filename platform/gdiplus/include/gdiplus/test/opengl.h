// Test side of the OpenGL contexts: the driver's strings, failures on
// demand, and the count of contexts made.
#pragma once
#include <string>

namespace gdiplustest {
struct OpenGlDriver {
  std::string vendor, renderer, version;  // "" makes glGetString give null
};
void SetOpenGlDriver(const OpenGlDriver& driver);
void UseSoftwareOpenGlDriver();
// ChoosePixelFormat answers 0.
void FailPixelFormat(bool fail);
// glGetString throws std::runtime_error, as a broken driver's call may.
void ThrowInGlGetString(bool fail);
int OpenGlContextsCreated();
}  // namespace gdiplustest
