// GL ES 2 and EGL, opened on the first call instead of at program start.
//
// The GL ES renderer draws the desktop window only when that window has a GL ES context, yet
// linking the libraries would map libGLESv2, libEGL and libGLdispatch before main() of every run,
// headless ones too. The desktop program therefore defines the entry points the renderer calls
// here; the first call (or glesLibrariesLoaded(), which the window asks before it makes a GL
// window) opens both libraries and resolves them all. The phone and the GL tests link the real
// libraries instead.
//
// Contract:
//  1. Thread-safe: the libraries are opened once, whichever thread calls first.
//  2. When a library or an entry point is missing (logged once), every call does nothing and
//     returns zero (no context, no object, no location).
//  3. A process that has the libraries loaded already (SDL opens the same ones for its GL window)
//     gets those copies: dlopen returns them.
#include "desktop/GlOnDemand.h"

#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <dlfcn.h>

#include <mutex>
#include <type_traits>

#include "engine/Log.h"

// Every GL ES entry point the renderer calls: return type, name, parameters, arguments.
#define RD_GLES_ENTRIES(X) \
  X(void, glActiveTexture, (GLenum texture), (texture)) \
  X(void, glAttachShader, (GLuint program, GLuint shader), (program, shader)) \
  X(void, glBindFramebuffer, (GLenum target, GLuint framebuffer), (target, framebuffer)) \
  X(void, glBindRenderbuffer, (GLenum target, GLuint renderbuffer), (target, renderbuffer)) \
  X(void, glBindBuffer, (GLenum target, GLuint buffer), (target, buffer)) \
  X(void, glBindTexture, (GLenum target, GLuint texture), (target, texture)) \
  X(void, glBlendFuncSeparate, (GLenum sfactorRGB, GLenum dfactorRGB, GLenum sfactorAlpha, GLenum dfactorAlpha), (sfactorRGB, dfactorRGB, sfactorAlpha, dfactorAlpha)) \
  X(void, glBufferData, (GLenum target, GLsizeiptr size, const void *data, GLenum usage), (target, size, data, usage)) \
  X(GLenum, glCheckFramebufferStatus, (GLenum target), (target)) \
  X(void, glClear, (GLbitfield mask), (mask)) \
  X(void, glClearColor, (GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha), (red, green, blue, alpha)) \
  X(void, glClearStencil, (GLint s), (s)) \
  X(void, glColorMask, (GLboolean red, GLboolean green, GLboolean blue, GLboolean alpha), (red, green, blue, alpha)) \
  X(void, glCompileShader, (GLuint shader), (shader)) \
  X(GLuint, glCreateProgram, (void), ()) \
  X(GLuint, glCreateShader, (GLenum type), (type)) \
  X(void, glDeleteBuffers, (GLsizei n, const GLuint *buffers), (n, buffers)) \
  X(void, glDeleteFramebuffers, (GLsizei n, const GLuint *framebuffers), (n, framebuffers)) \
  X(void, glDeleteProgram, (GLuint program), (program)) \
  X(void, glDeleteRenderbuffers, (GLsizei n, const GLuint *renderbuffers), (n, renderbuffers)) \
  X(void, glDeleteShader, (GLuint shader), (shader)) \
  X(void, glDeleteTextures, (GLsizei n, const GLuint *textures), (n, textures)) \
  X(void, glDisable, (GLenum cap), (cap)) \
  X(void, glDisableVertexAttribArray, (GLuint index), (index)) \
  X(void, glDrawElements, (GLenum mode, GLsizei count, GLenum type, const void *indices), (mode, count, type, indices)) \
  X(void, glEnable, (GLenum cap), (cap)) \
  X(void, glEnableVertexAttribArray, (GLuint index), (index)) \
  X(void, glFramebufferRenderbuffer, (GLenum target, GLenum attachment, GLenum renderbuffertarget, GLuint renderbuffer), (target, attachment, renderbuffertarget, renderbuffer)) \
  X(void, glFramebufferTexture2D, (GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level), (target, attachment, textarget, texture, level)) \
  X(void, glGenBuffers, (GLsizei n, GLuint *buffers), (n, buffers)) \
  X(void, glGenFramebuffers, (GLsizei n, GLuint *framebuffers), (n, framebuffers)) \
  X(void, glGenRenderbuffers, (GLsizei n, GLuint *renderbuffers), (n, renderbuffers)) \
  X(void, glGenTextures, (GLsizei n, GLuint *textures), (n, textures)) \
  X(GLint, glGetAttribLocation, (GLuint program, const GLchar *name), (program, name)) \
  X(void, glGetIntegerv, (GLenum pname, GLint *data), (pname, data)) \
  X(void, glGetProgramiv, (GLuint program, GLenum pname, GLint *params), (program, pname, params)) \
  X(void, glGetShaderInfoLog, (GLuint shader, GLsizei bufSize, GLsizei *length, GLchar *infoLog), (shader, bufSize, length, infoLog)) \
  X(void, glGetShaderPrecisionFormat, (GLenum shadertype, GLenum precisiontype, GLint *range, GLint *precision), (shadertype, precisiontype, range, precision)) \
  X(void, glGetShaderiv, (GLuint shader, GLenum pname, GLint *params), (shader, pname, params)) \
  X(const GLubyte *, glGetString, (GLenum name), (name)) \
  X(GLint, glGetUniformLocation, (GLuint program, const GLchar *name), (program, name)) \
  X(void, glLinkProgram, (GLuint program), (program)) \
  X(void, glPixelStorei, (GLenum pname, GLint param), (pname, param)) \
  X(void, glReadPixels, (GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void *pixels), (x, y, width, height, format, type, pixels)) \
  X(void, glRenderbufferStorage, (GLenum target, GLenum internalformat, GLsizei width, GLsizei height), (target, internalformat, width, height)) \
  X(void, glScissor, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height)) \
  X(void, glShaderSource, (GLuint shader, GLsizei count, const GLchar *const*string, const GLint *length), (shader, count, string, length)) \
  X(void, glStencilFunc, (GLenum func, GLint ref, GLuint mask), (func, ref, mask)) \
  X(void, glStencilMask, (GLuint mask), (mask)) \
  X(void, glStencilOp, (GLenum fail, GLenum zfail, GLenum zpass), (fail, zfail, zpass)) \
  X(void, glTexImage2D, (GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height, GLint border, GLenum format, GLenum type, const void *pixels), (target, level, internalformat, width, height, border, format, type, pixels)) \
  X(void, glTexParameteri, (GLenum target, GLenum pname, GLint param), (target, pname, param)) \
  X(void, glUniform1i, (GLint location, GLint v0), (location, v0)) \
  X(void, glUniform2f, (GLint location, GLfloat v0, GLfloat v1), (location, v0, v1)) \
  X(void, glUseProgram, (GLuint program), (program)) \
  X(void, glVertexAttribPointer, (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride, const void *pointer), (index, size, type, normalized, stride, pointer)) \
  X(void, glViewport, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height))

// And EGL's.
#define RD_EGL_ENTRIES(X) X(EGLContext, eglGetCurrentContext, (void), ())

namespace {

constexpr const char* kGlesLibrary = "libGLESv2.so.2";
constexpr const char* kEglLibrary = "libEGL.so.1";

struct GlApi {
  bool loaded = false;
#define RD_GL_POINTER(Ret, name, params, args) Ret(GL_APIENTRY* name) params = nullptr;
  RD_GLES_ENTRIES(RD_GL_POINTER)
  RD_EGL_ENTRIES(RD_GL_POINTER)
#undef RD_GL_POINTER
};

void* openLibrary(const char* name) {
  void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) engine::logWarn("desktop: GL ES is not available (%s); the window draws through SDL", dlerror());
  return lib;
}

// The first missing entry point is named; the libraries stay open (a driver may have started
// threads), and nothing is called through them.
template <typename Fn>
bool resolve(void* lib, const char* library, const char* name, Fn* out) {
  *out = reinterpret_cast<Fn>(dlsym(lib, name));
  if (*out == nullptr) {
    engine::logWarn("desktop: GL ES is not available (%s lacks %s); the window draws through SDL", library, name);
  }
  return *out != nullptr;
}

const GlApi& api() {
  static GlApi a;
  static std::once_flag once;
  std::call_once(once, [] {
    void* gles = openLibrary(kGlesLibrary);
    void* egl = gles ? openLibrary(kEglLibrary) : nullptr;
    if (egl == nullptr) return;
    GlApi r;
    bool all = true;
#define RD_GL_RESOLVE(Ret, name, params, args) all = all && resolve(gles, kGlesLibrary, #name, &r.name);
    RD_GLES_ENTRIES(RD_GL_RESOLVE)
#undef RD_GL_RESOLVE
#define RD_GL_RESOLVE(Ret, name, params, args) all = all && resolve(egl, kEglLibrary, #name, &r.name);
    RD_EGL_ENTRIES(RD_GL_RESOLVE)
#undef RD_GL_RESOLVE
    if (!all) return;
    r.loaded = true;
    a = r;
  });
  return a;
}

// What a call returns when the libraries are missing.
template <typename R>
R failure() {
  if constexpr (std::is_void_v<R>) return;
  else return R{};
}

}  // namespace

namespace desktop {

bool glesLibrariesLoaded() { return api().loaded; }

}  // namespace desktop

#define RD_GL_DEFINE(Ret, name, params, args)      \
  extern "C" Ret GL_APIENTRY name params {         \
    const GlApi& a = api();                        \
    if (!a.loaded) return failure<Ret>();          \
    return a.name args;                            \
  }
RD_GLES_ENTRIES(RD_GL_DEFINE)
RD_EGL_ENTRIES(RD_GL_DEFINE)
#undef RD_GL_DEFINE
