// SoftwareRenderer: the engine's node tree drawn by the shared painter (Painter.h) into a frame in
// memory through the software backend (SoftwareBackend.h), with no graphics library: headless
// frames and screenshots. Letterboxed by default, as the desktop window is; the frame keeps its
// pixels until the next render().
//
// Damage: a frame is first recorded (DrawList.h), then only the rectangles where its calls differ
// from the last frame's are cleared and drawn again (every call that meets them, in order, cut to
// them); the rest of the frame is kept. The result equals a whole frame drawn from scratch, pixel
// for pixel (a new size, clear colour or setDamage(false) draws the whole frame;
// RIDEDECK_FULL_FRAMES=1 in the environment turns damage off for every renderer, and so does
// drawing every frame, RIDEDECK_DRAW_EVERY_FRAME=1, engine/Redraw.h).
#pragma once

#include <string>
#include <vector>

#include "render/DrawList.h"
#include "render/Painter.h"
#include "render/SoftwareBackend.h"
#include "render/Viewport.h"

namespace engine {
class Node;
}

namespace render {

// What a frame is cleared to before it is drawn (and the window's colour before its first frame).
constexpr Rgba kClearColor{24, 26, 30, 255};

class SoftwareRenderer {
 public:
  SoftwareRenderer(int width, int height);
  SoftwareRenderer(const SoftwareRenderer&) = delete;
  SoftwareRenderer& operator=(const SoftwareRenderer&) = delete;

  // Clears the frame and draws the tree under `root` (nothing but the clear for nullptr).
  void render(engine::Node* root);
  // Draws the running scene of the director.
  void renderRunningScene();

  // A frame of another size from the next render() on; textures and fonts are kept.
  void resize(int width, int height) {
    if (width != frame_.width() || height != frame_.height()) frame_.resize(width, height), lastValid_ = false;
  }
  const PixelFrame& frame() const { return frame_; }
  // Redraw only the damage (default on, unless RIDEDECK_FULL_FRAMES=1); off draws every frame whole.
  void setDamage(bool on) { damageOn_ = on; }
  bool damage() const { return damageOn_; }
  // The rectangles of the frame the last render() drew again, not overlapping (all of it when
  // it was drawn whole; none when nothing differed).
  const std::vector<IRect>& lastDamage() const { return damage_; }
  // The next frame is drawn whole.
  void invalidate() { lastValid_ = false; }
  void setClearColor(Rgba c) { clear_ = c; }
  void setFit(Fit f) { viewport_.setFit(f); }
  const Viewport& viewport() const { return viewport_; }
  void setPlaceholders(bool on) { painter_.setPlaceholders(on); }
  void setFallbackFont(const std::string& path) { painter_.setFallbackFont(path); }
  const std::vector<std::string>& missingImages() const { return painter_.missingImages(); }
  // Drops every texture, font and cached shape.
  void clearCaches() { painter_.clearCaches(); }
  // Writes the frame as a PNG (PngWriter.h); false on failure (logged).
  bool savePng(const std::string& path) const;

 private:
  PixelFrame frame_;
  SoftwareBackend backend_{frame_};
  Viewport viewport_;
  Rgba clear_ = kClearColor;
  bool firstFrame_ = true;
  bool damageOn_;
  bool lastValid_ = false;  // the frame holds last_ drawn with lastClear_
  Rgba lastClear_{};
  std::vector<IRect> damage_;
  DrawList list_{backend_}, last_{backend_};
  Painter painter_{list_};  // last: its textures go before the backend

  // Draws the recorded list_ into the frame: its damage since last_, or all of it.
  void drawRecorded();
};

// For a program that draws in software for hours (the desktop): buffers of 64 KiB and more (text
// rasters, decoded images, PNG rows, most made and freed on every page change) get pages of their
// own, returned when freed. By default glibc raises that threshold after such a buffer is freed,
// and the next ones land ever higher in the heap among longer-lived blocks, so the resident size
// creeps up over an hour. Process-wide, so the program calls it, not a library; nothing elsewhere.
void keepLargeBuffersOffTheHeap();

// While on, heaps grow a few MiB at a time. Growing a heap changes the process's mappings, which
// stalls every other thread's page faults, and a window's first frame grows several at once (the
// pages built, the images decoded beside them, the window opened beside them): about a
// millisecond of it. Off again once the first frame shows, since a heap grown so is trimmed less.
void growHeapsInLargeSteps(bool on);

}  // namespace render
