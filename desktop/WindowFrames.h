// WindowFrames: the frames of the window, drawn by the renderer that fits it: the GL ES renderer
// when the window has a GL ES context (what the phone runs), else the SDL renderer. Letterboxed
// either way, so clicks map through the same proportions (Input.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "desktop/Renderer.h"
#include "desktop/Window.h"
#include "engine/Redraw.h"
#include "render/GlesRenderer.h"

namespace desktop {

class WindowFrames {
 public:
  explicit WindowFrames(Window& window);
  ~WindowFrames();
  WindowFrames(const WindowFrames&) = delete;
  WindowFrames& operator=(const WindowFrames&) = delete;

  void renderRunningScene();
  // The window's frame: drawn and presented when the scene changed since the last one drawn
  // (engine/Redraw.h) or the window was uncovered or resized; otherwise the window keeps what it
  // shows. True when a frame was drawn.
  bool presentIfChanged();
  bool gles() const { return gl_ != nullptr; }
  const std::vector<std::string>& missingImages() const;
  // What the window shows: RGBA, top-left origin, drawable size; empty when it cannot be read.
  std::vector<uint8_t> readPixels(int* w, int* h) const;

 private:
  Window& window_;
  std::unique_ptr<Renderer> sdl_;
  std::unique_ptr<render::GlesRenderer> gl_;
  engine::RedrawTracker redraw_;
};

}  // namespace desktop
