// Viewport: where the 640 x 1136 design surface lands on an output of some pixel size, and the way
// back for touches. Output pixels have a top-left origin with y down; design points a bottom-left
// origin with y up.
//
//  - Stretch: the design fills the output both ways (the phone: any screen shape is filled).
//  - Letterbox: the design keeps its aspect ratio, scaled to fit and centred; the bars beside or
//    above and below it show the clear colour (the desktop window and headless frames).
//
// Touches go through the same object as drawing, so a tap always lands on what is drawn under it.
// A point in a bar maps to a design point outside 0..640 x 0..1136, which hits no node.
// An output of zero size maps every design point to (0, 0) and every output pixel to the design's
// origin, and draws nothing.
#pragma once

#include "engine/Types.h"

namespace render {

enum class Fit { Stretch, Letterbox };

class Viewport {
 public:
  void setOutputSize(int w, int h);
  void setFit(Fit f) { fit_ = f; }
  Fit fit() const { return fit_; }
  int outputWidth() const { return w_; }
  int outputHeight() const { return h_; }

  // Design point -> output pixel coordinates (y flipped).
  engine::AffineTransform designToOutput() const;
  // Output pixel (e.g. a touch in screen pixels) -> design point.
  engine::Vec2 outputToDesign(engine::Vec2 outputPixel) const;

  // Output pixels per design unit, across and down (equal when letterboxed).
  float scaleX() const;
  float scaleY() const;
  // The output pixels the design covers, rounded outwards: x, y, w, h.
  void designArea(int* x, int* y, int* w, int* h) const;

 private:
  int w_ = 0, h_ = 0;
  Fit fit_ = Fit::Stretch;
};

}  // namespace render
