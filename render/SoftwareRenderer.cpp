#include "render/SoftwareRenderer.h"

#include "engine/Director.h"
#include "engine/Scene.h"
#include "render/PngWriter.h"

namespace render {

SoftwareRenderer::SoftwareRenderer(int width, int height) : frame_(width, height) {
  viewport_.setFit(Fit::Letterbox);
  viewport_.setOutputSize(frame_.width(), frame_.height());
}

void SoftwareRenderer::render(engine::Node* root) {
  viewport_.setOutputSize(frame_.width(), frame_.height());
  frame_.clear(clear_);
  backend_.setClip(nullptr);
  painter_.paint(root, viewport_);
}

void SoftwareRenderer::renderRunningScene() { render(engine::Director::getInstance()->getRunningScene()); }

bool SoftwareRenderer::savePng(const std::string& path) const {
  return writePngFile(path,
                      {frame_.data(), frame_.width(), frame_.height(), frame_.stride(), PixelOrder::Rgba, frame_.opaque()});
}

}  // namespace render
