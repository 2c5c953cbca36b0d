// GlesRenderer: draws the engine's node tree with OpenGL ES 2.0 into whatever GL ES 2 context is
// current on the calling thread (an EGL window surface on the phone, a pbuffer in tests). The
// walk and every node kind are drawn by the shared painter (Painter.h), so a frame shows what the
// software renderer shows; this class only turns its fills, textured quads, triangles and clips
// into GL calls.
//
// Contract:
//  1. The constructor makes no GL call; the first render() builds the shader, the buffers and the
//     textures on the current context.
//  2. contextLost(): the context is gone (the phone's surface was destroyed). Every GL handle is
//     forgotten without being deleted; the next render() builds them again on the then current
//     context, images decoded and texts rasterised again as they are drawn.
//  3. The destructor deletes the GL objects it still holds when a context is current; after
//     contextLost() (or with no context current) it deletes nothing.
//  4. render() fills the framebuffer bound at the call, over the whole viewport() output size,
//     which the caller keeps equal to the surface's size, and leaves it bound. Blending, scissor
//     and stencil are left off.
//  5. Damage: the frame is drawn into a framebuffer of the renderer's own (a colour texture and
//     a stencil), which the output does not need to keep after a swap (the phone's does not).
//     Its calls are recorded (DrawList.h); where they differ from the last frame's, and only
//     there, the kept frame is cleared and drawn again under a scissor; it is then drawn onto the
//     output in one quad. The first frame, a new size or clear colour, a lost context and
//     setDamage draw it whole; every pixel is the whole frame's. With damage off
//     (RIDEDECK_FULL_FRAMES=1 at construction, or setDamage(false)), or when this context cannot
//     make the framebuffer complete or its fragment floats cannot name every texel of it (logged
//     once), frames are drawn whole straight on the output.
//  6. readPixels(): the current framebuffer's pixels, RGBA, top-left origin, outputWidth x
//     outputHeight (empty when the size is zero): after render(), what the output shows.
//  7. Frame thread only: the thread whose GL context is current.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/Backend.h"
#include "render/Viewport.h"

namespace engine {
class Node;
}

namespace render {

class GlesRenderer {
 public:
  GlesRenderer();
  ~GlesRenderer();
  GlesRenderer(const GlesRenderer&) = delete;
  GlesRenderer& operator=(const GlesRenderer&) = delete;

  void contextLost();
  // Output size and fit (Stretch by default: the phone fills its screen).
  Viewport& viewport();
  // Clears the output and draws the tree under `root` (nothing but the clear for nullptr).
  void render(engine::Node* root);
  // Draws the running scene of the director.
  void renderRunningScene();
  std::vector<uint8_t> readPixels() const;
  // Damage rectangles on or off (on unless RIDEDECK_FULL_FRAMES=1); the next frame is drawn whole.
  void setDamage(bool on);
  // The rectangles the last render() drew (the whole output for a whole frame; none when
  // nothing changed).
  const std::vector<IRect>& lastDamage() const;

  // Draw the labelled stand-in for images that do not resolve (a developer aid; off by default,
  // on when RIDEDECK_PLACEHOLDERS=1 is in the environment at construction).
  void setPlaceholders(bool on);
  // Image names that did not resolve in the last frame, each once, in drawing order.
  const std::vector<std::string>& missingImages() const;
  void setClearColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255);
  // Font used for texts whose font does not resolve; defaults to the system fallback font.
  void setFallbackFont(const std::string& path);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace render
