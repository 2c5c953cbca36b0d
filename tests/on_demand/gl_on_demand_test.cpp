// The GL ES renderer linked against the desktop's GL stand-in only (no GL ES or EGL library on the
// link line): nothing of GL is mapped before the first use, and once open every call reaches the
// real library. The frame is drawn on Mesa's surfaceless software context, which the test makes
// through the libraries the stand-in opened.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "desktop/GlOnDemand.h"
#include "engine/Director.h"
#include "engine/Sprite.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/Layout.h"
#include "on_demand/LibraryProbe.h"
#include "render/GlesRenderer.h"
#include "render/Image.h"

namespace {

constexpr int kW = 640, kH = 1136;  // the design size: one output pixel per design unit

template <typename Fn>
Fn from(void* lib, const char* name) {
  return reinterpret_cast<Fn>(dlsym(lib, name));
}

// A surfaceless EGL context with an RGBA8 framebuffer object bound, made only through what the
// already opened libraries export (the test links neither).
struct SurfacelessContext {
  std::string error;
  EGLContext context = EGL_NO_CONTEXT;

  SurfacelessContext() {
    ::setenv("EGL_PLATFORM", "surfaceless", 0);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_NOLOAD);
    void* gles = dlopen("libGLESv2.so.2", RTLD_NOW | RTLD_NOLOAD);
    if (!egl || !gles) {
      error = "the stand-in did not open the libraries";
      return;
    }
    auto getProc = from<PFNEGLGETPROCADDRESSPROC>(egl, "eglGetProcAddress");
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(getProc("eglGetPlatformDisplayEXT"));
    auto initialize = from<PFNEGLINITIALIZEPROC>(egl, "eglInitialize");
    auto bindApi = from<PFNEGLBINDAPIPROC>(egl, "eglBindAPI");
    auto chooseConfig = from<PFNEGLCHOOSECONFIGPROC>(egl, "eglChooseConfig");
    auto createContext = from<PFNEGLCREATECONTEXTPROC>(egl, "eglCreateContext");
    auto makeCurrent = from<PFNEGLMAKECURRENTPROC>(egl, "eglMakeCurrent");
    if (!getPlatformDisplay || !initialize || !bindApi || !chooseConfig || !createContext || !makeCurrent) {
      error = "no EGL entry points for a surfaceless display";
      return;
    }
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !initialize(display, nullptr, nullptr)) {
      error = "EGL does not start";
      return;
    }
    bindApi(EGL_OPENGL_ES_API);
    const EGLint want[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint n = 0;
    const EGLint attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    if (!chooseConfig(display, want, &config, 1, &n) || n < 1 ||
        (context = createContext(display, config, EGL_NO_CONTEXT, attrs)) == EGL_NO_CONTEXT ||
        !makeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
      error = "no GL ES 2 context";
      context = EGL_NO_CONTEXT;
      return;
    }
    auto genFramebuffers = from<PFNGLGENFRAMEBUFFERSPROC>(gles, "glGenFramebuffers");
    auto bindFramebuffer = from<PFNGLBINDFRAMEBUFFERPROC>(gles, "glBindFramebuffer");
    auto genRenderbuffers = from<PFNGLGENRENDERBUFFERSPROC>(gles, "glGenRenderbuffers");
    auto bindRenderbuffer = from<PFNGLBINDRENDERBUFFERPROC>(gles, "glBindRenderbuffer");
    auto storage = from<PFNGLRENDERBUFFERSTORAGEPROC>(gles, "glRenderbufferStorage");
    auto attach = from<PFNGLFRAMEBUFFERRENDERBUFFERPROC>(gles, "glFramebufferRenderbuffer");
    auto status = from<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(gles, "glCheckFramebufferStatus");
    GLuint fbo = 0, color = 0, stencil = 0;
    genFramebuffers(1, &fbo);
    bindFramebuffer(GL_FRAMEBUFFER, fbo);
    genRenderbuffers(1, &color);
    bindRenderbuffer(GL_RENDERBUFFER, color);
    storage(GL_RENDERBUFFER, GL_RGBA8_OES, kW, kH);
    attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
    genRenderbuffers(1, &stencil);
    bindRenderbuffer(GL_RENDERBUFFER, stencil);
    storage(GL_RENDERBUFFER, GL_STENCIL_INDEX8, kW, kH);
    attach(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, stencil);
    if (status(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) error = "no complete framebuffer";
  }
};

struct Rgb {
  int r, g, b;
};

// The pixel at design position (x, y) (origin bottom-left, as the nodes are placed) of a
// top-left-origin RGBA frame.
Rgb at(const std::vector<uint8_t>& px, int x, int y) {
  const size_t i = (size_t(kH - 1 - y) * kW + x) * 4;
  return {px[i], px[i + 1], px[i + 2]};
}

void expectNear(Rgb got, Rgb want, const char* where) {
  EXPECT_NEAR(got.r, want.r, 2) << where;
  EXPECT_NEAR(got.g, want.g, 2) << where;
  EXPECT_NEAR(got.b, want.b, 2) << where;
}

}  // namespace

TEST(GlOnDemand, NothingMappedUntilFirstUseThenFramesReachTheRealLibrary) {
  const auto gl = {"libGLESv2.so.2", "libEGL.so.1", "libGLdispatch.so.0"};
  ASSERT_EQ(ondemandtest::loadedOf(gl), "") << "linked, so mapped before main()";
  {
    render::GlesRenderer constructed;  // makes no GL call, so opens nothing
    EXPECT_EQ(ondemandtest::loadedOf(gl), "");
  }
  ASSERT_TRUE(desktop::glesLibrariesLoaded());
  EXPECT_TRUE(ondemandtest::loaded("libGLESv2.so.2"));
  EXPECT_TRUE(ondemandtest::loaded("libEGL.so.1"));

  SurfacelessContext ctx;
  ASSERT_TRUE(ctx.error.empty()) << ctx.error << " (bash scripts/deps.sh installs Mesa's)";
  EXPECT_EQ(eglGetCurrentContext(), ctx.context) << "EGL through the stand-in";

  // A textured quad and two fills over the clear colour: shaders, buffers, a texture, blending,
  // the viewport and the read-back all go through the stand-in.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("rd_gl_on_demand_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  render::Bitmap art;
  art.w = art.h = 40;
  art.rgba.assign(size_t(art.w) * art.h * 4, 0);
  for (size_t i = 0; i < art.rgba.size(); i += 4) {
    art.rgba[i] = 220, art.rgba[i + 1] = 30, art.rgba[i + 2] = 200, art.rgba[i + 3] = 255;
  }
  ASSERT_TRUE(render::writePng((dir / "art.png").string(), art));
  engine::FileUtils::getInstance()->addSearchPath(dir.string());

  engine::Node* root = engine::Node::create();
  root->retain();
  auto* panel = engine::ui::Layout::create();
  panel->setContentSize({200, 100});
  panel->setBackGroundColor({30, 160, 60});
  panel->setPosition({100, 100});
  root->addChild(panel);
  auto* half = engine::ui::Layout::create();  // half-transparent white over the clear colour
  half->setContentSize({100, 100});
  half->setBackGroundColor({255, 255, 255});
  half->setBackGroundColorOpacity(128);
  half->setPosition({400, 600});
  root->addChild(half);
  auto* sprite = engine::Sprite::create("art.png");
  sprite->setPosition(500, 900);  // centred: covers 480..520 both ways
  root->addChild(sprite);

  std::vector<uint8_t> px;
  {
    render::GlesRenderer gles;
    gles.viewport().setOutputSize(kW, kH);
    gles.setClearColor(10, 20, 90);
    gles.render(root);
    px = gles.readPixels();
  }
  ASSERT_EQ(px.size(), size_t(kW) * kH * 4);
  expectNear(at(px, 20, 20), {10, 20, 90}, "the clear colour");
  expectNear(at(px, 200, 150), {30, 160, 60}, "the opaque fill");
  expectNear(at(px, 450, 650), {(255 * 128 + 10 * 127) / 255, (255 * 128 + 20 * 127) / 255, (255 * 128 + 90 * 127) / 255},
             "the blended fill");
  expectNear(at(px, 500, 900), {220, 30, 200}, "the textured quad");
  expectNear(at(px, 530, 900), {10, 20, 90}, "beside the quad");

  root->release();
  engine::Director::getInstance()->resetForTests();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
