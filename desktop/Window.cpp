/*
 * Opens the desktop window, settles how it is drawn, and passes its events to the input
 * translator. When GL ES is wanted, open tries openGles first and falls back to an SDL_Renderer,
 * so at most one of gl_ and renderer_ is set; drawableSize and present branch on which. An open
 * that fails partway leaves what it had made in the members, for the destructor to release.
 */
#include "desktop/Window.h"

#include <cstdlib>
#include <cstring>

#include "app/AppConfig.h"
#include "desktop/GlOnDemand.h"
#include "engine/Log.h"

namespace desktop {

Window::~Window() {
  // The context and the renderer go before the window they were made on, and the video subsystem
  // goes last. The null checks let this run after an open that stopped halfway.
  if (gl_) SDL_GL_DeleteContext(gl_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  if (videoInit_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

std::string Window::displayDrivers() {
  const auto named = [](const char* var) {
    const char* v = std::getenv(var);
    // A variable set to an empty string counts as unset.
    return v != nullptr && v[0] != '\0';
  };
  if (named("SDL_VIDEODRIVER")) return std::getenv("SDL_VIDEODRIVER");
  std::string drivers;
  // With both displays named the result is "x11,wayland", a list SDL tries in order.
  if (named("DISPLAY")) drivers = "x11";
  // Only when named: probing for a Wayland display that is not there prints an error of its own.
  if (named("WAYLAND_DISPLAY")) drivers += drivers.empty() ? "wayland" : ",wayland";
  return drivers;
}

bool Window::open(int width, int height, Drawing drawing) {
  const std::string drivers = displayDrivers();
  // Returning before the first SDL call here keeps an open without a display from loading the
  // library (SdlOnDemand.cpp).
  if (drivers.empty()) {
    engine::log("desktop: no display: neither DISPLAY nor WAYLAND_DISPLAY is set");
    return false;
  }
  SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());  // an SDL_VIDEODRIVER of the user's still wins
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    engine::log("desktop: no display: %s", SDL_GetError());
    return false;
  }
  videoInit_ = true;
  const int w = static_cast<int>(width * appconfig::kWindowZoom);
  const int h = static_cast<int>(height * appconfig::kWindowZoom);
  if (drawing == Drawing::Auto) {
    const char* choice = std::getenv("RIDEDECK_WINDOW_RENDERER");
    // Only the exact value sdl picks SDL; unset or anything else means GL ES.
    drawing = choice && std::strcmp(choice, "sdl") == 0 ? Drawing::Sdl : Drawing::Gles;
  }
  if (drawing == Drawing::Gles && openGles(w, h)) return true;
  window_ = SDL_CreateWindow(appconfig::kWindowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                             SDL_WINDOW_RESIZABLE);
  if (!window_) {
    engine::log("desktop: can't open the window: %s", SDL_GetError());
    return false;
  }
  // Any renderer will do; SDL falls back to its software one without a GPU.
  renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (!renderer_) {
    engine::log("desktop: can't create a renderer: %s", SDL_GetError());
    return false;
  }
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(renderer_, &info) == 0) engine::log("desktop: window %dx%d, renderer %s", w, h, info.name);
  return true;
}

// The phone's surface: GL ES 2, 8 bits a colour channel and alpha, depth 24, stencil 8. Through
// EGL where SDL offers it on X11, as on the phone.
bool Window::openGles(int w, int h) {
  if (!glesLibrariesLoaded()) return false;  // logged once by the loader; SDL draws instead
  SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "1");
  // SDL reads these attributes when it creates the window and the context, so they must be set
  // before both.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  for (SDL_GLattr a : {SDL_GL_RED_SIZE, SDL_GL_GREEN_SIZE, SDL_GL_BLUE_SIZE, SDL_GL_ALPHA_SIZE}) SDL_GL_SetAttribute(a, 8);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  window_ = SDL_CreateWindow(appconfig::kWindowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                             SDL_WINDOW_RESIZABLE | SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI);
  if (window_) gl_ = SDL_GL_CreateContext(window_);
  // A window that could not be created leaves gl_ null, so this one branch handles all three
  // failures. The error is logged first because the cleanup calls may replace it.
  if (!gl_ || SDL_GL_MakeCurrent(window_, gl_) != 0) {
    engine::log("desktop: no GL ES 2 context for the window (%s); drawing through SDL", SDL_GetError());
    if (gl_) SDL_GL_DeleteContext(gl_);
    if (window_) SDL_DestroyWindow(window_);
    gl_ = nullptr;
    window_ = nullptr;
    // The plain window that open creates next must not inherit the ES 2 profile set above.
    SDL_GL_ResetAttributes();
    return false;
  }
  SDL_GL_SetSwapInterval(0);  // the frame loop keeps its own time
  engine::log("desktop: window %dx%d, GL ES renderer", w, h);
  return true;
}

void Window::size(int* w, int* h) const { SDL_GetWindowSize(window_, w, h); }

void Window::drawableSize(int* w, int* h) const {
  if (gl_) SDL_GL_GetDrawableSize(window_, w, h);
  else if (renderer_) SDL_GetRendererOutputSize(renderer_, w, h);
  else *w = *h = 0;
}

void Window::present() {
  if (gl_) SDL_GL_SwapWindow(window_);
  else if (renderer_) SDL_RenderPresent(renderer_);
}

bool Window::pumpEvents() {
  int w = 0, h = 0;
  size(&w, &h);
  SDL_Event e;
  bool running = true;
  while (SDL_PollEvent(&e)) {
    if (e.type == SDL_WINDOWEVENT &&
        (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SHOWN ||
         e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || e.window.event == SDL_WINDOWEVENT_RESTORED)) {
      exposed_ = true;
    }
    // handle stands first so that events queued after the closing one are still translated; once
    // running is false it stays false.
    running = input_.handle(e, w, h) && running;
  }
  return running;
}

}  // namespace desktop
