// GlesSurface: the host's GL surface drawn by the GL ES 2 renderer. The design surface is
// stretched over the whole surface both ways, as on every phone screen shape.
#pragma once

#include "hosts/android/HostSession.h"
#include "render/GlesRenderer.h"

namespace androidhost {

class GlesSurface final : public SurfaceRenderer {
 public:
  GlesSurface() { renderer_.viewport().setFit(render::Fit::Stretch); }
  render::Viewport& viewport() override { return renderer_.viewport(); }
  void contextLost() override { renderer_.contextLost(); }
  void drawRunningScene() override { renderer_.renderRunningScene(); }

 private:
  render::GlesRenderer renderer_;
};

}  // namespace androidhost
