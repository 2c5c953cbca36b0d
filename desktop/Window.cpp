#include "desktop/Window.h"

#include "app/AppConfig.h"
#include "engine/Log.h"

namespace desktop {

Window::~Window() {
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  if (videoInit_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool Window::open(int width, int height) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    engine::log("desktop: no display: %s", SDL_GetError());
    return false;
  }
  videoInit_ = true;
  const int w = static_cast<int>(width * appconfig::kWindowZoom);
  const int h = static_cast<int>(height * appconfig::kWindowZoom);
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

void Window::size(int* w, int* h) const { SDL_GetWindowSize(window_, w, h); }

bool Window::pumpEvents() {
  int w = 0, h = 0;
  size(&w, &h);
  SDL_Event e;
  bool running = true;
  while (SDL_PollEvent(&e)) running = input_.handle(e, w, h) && running;
  return running;
}

}  // namespace desktop
