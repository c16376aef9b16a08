// OpenGL contexts over the software drawing layer (cairo): one pixel format
// per DC, contexts that only report the renderer's strings.
#include <cairo.h>
#include <gdiplus/test/opengl.h>
#include <gl/GL.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

#include "gdi_internal.h"

// Plays the part of an OpenGL driver that can be asked for its strings but draws nothing. A DC
// must get its pixel format before a context can be created for it, and a context must be made
// current before glGetString answers from it. The formats, the live contexts and the test switches
// sit in one locked state, while the current context belongs to each thread. The gdiplustest
// functions replace the reported strings or force failures.
struct HGLRC__ {
  std::string vendor, renderer, version;
};

namespace {
// The lock guards all the other fields; each function here takes it before touching them.
struct State {
  std::mutex lock;
  bool fake = false;
  gdiplustest::OpenGlDriver driver;
  bool failFormat = false;
  bool throwInGetString = false;
  std::map<HDC, int> formats;
  std::set<HGLRC> contexts;
  int made = 0;
};
State& St() {
  static auto* s = new State;  // outlives statics
  return *s;
}
thread_local HGLRC t_current = nullptr;

gdiplustest::OpenGlDriver SoftwareDriver() {
  return {"Tavro", std::string("cairo ") + cairo_version_string() + " software rasterizer", "1.1.0"};
}
}  // namespace

// Lets the same handle value start again without a format.
void gdi::detail::ForgetPixelFormat(HDC hdc) {
  std::lock_guard<std::mutex> g(St().lock);
  St().formats.erase(hdc);
}

int ChoosePixelFormat(HDC hdc, const PIXELFORMATDESCRIPTOR* pfd) {
  std::lock_guard<std::mutex> g(St().lock);
  if (!hdc || !pfd || St().failFormat) return 0;
  return 1;
}

BOOL SetPixelFormat(HDC hdc, int format, const PIXELFORMATDESCRIPTOR*) {
  if (!hdc || format != 1) return FALSE;
  std::lock_guard<std::mutex> g(St().lock);
  // emplace leaves an existing entry alone, and only format 1 gets this far, so setting it again
  // also succeeds.
  auto [it, added] = St().formats.emplace(hdc, format);
  return added || it->second == format;  // a DC's format is set once
}

HGLRC wglCreateContext(HDC hdc) {
  std::lock_guard<std::mutex> g(St().lock);
  auto& s = St();
  if (!s.formats.count(hdc)) return nullptr;
  // The strings are copied into the context, so a later SetOpenGlDriver shows only in contexts
  // created after it.
  const gdiplustest::OpenGlDriver d = s.fake ? s.driver : SoftwareDriver();
  auto* context = new HGLRC__{d.vendor, d.renderer, d.version};
  s.contexts.insert(context);
  ++s.made;
  return context;
}

BOOL wglMakeCurrent(HDC, HGLRC context) {
  if (context) {
    std::lock_guard<std::mutex> g(St().lock);
    // The handle is only looked up, not dereferenced, so an unknown or deleted one gives FALSE.
    // Null skips the check and leaves the thread without a context.
    if (!St().contexts.count(context)) return FALSE;
  }
  t_current = context;
  return TRUE;
}

BOOL wglDeleteContext(HGLRC context) {
  {
    std::lock_guard<std::mutex> g(St().lock);
    // Erasing under the lock lets just one of two competing deletes reach the delete below.
    if (!St().contexts.erase(context)) return FALSE;
  }
  if (t_current == context) t_current = nullptr;
  delete context;
  return TRUE;
}

const GLubyte* glGetString(GLenum name) {
  {
    std::lock_guard<std::mutex> g(St().lock);
    if (St().throwInGetString) throw std::runtime_error("OpenGL driver failed");
  }
  if (!t_current) return nullptr;
  const std::string* text = name == GL_VENDOR     ? &t_current->vendor
                            : name == GL_RENDERER ? &t_current->renderer
                            : name == GL_VERSION  ? &t_current->version
                                                  : nullptr;
  if (!text || text->empty()) return nullptr;
  // The pointer leads into the context's own string and ends with wglDeleteContext.
  return reinterpret_cast<const GLubyte*>(text->c_str());
}

namespace gdiplustest {
void SetOpenGlDriver(const OpenGlDriver& driver) {
  std::lock_guard<std::mutex> g(St().lock);
  St().fake = true;
  St().driver = driver;
}
// Formats, contexts and the creation count stay as they are.
void UseSoftwareOpenGlDriver() {
  std::lock_guard<std::mutex> g(St().lock);
  St().fake = false;
  St().failFormat = false;
  St().throwInGetString = false;
}
void FailPixelFormat(bool fail) {
  std::lock_guard<std::mutex> g(St().lock);
  St().failFormat = fail;
}
void ThrowInGlGetString(bool fail) {
  std::lock_guard<std::mutex> g(St().lock);
  St().throwInGetString = fail;
}
// Counts creations, so deleting a context does not lower it.
int OpenGlContextsCreated() {
  std::lock_guard<std::mutex> g(St().lock);
  return St().made;
}
}  // namespace gdiplustest
