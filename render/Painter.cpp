/*
 * Walks a node tree and paints each visible node through the backend. paint() opens a frame: it
 * advances the frame count, takes the output size and scale from the viewport, drops stale cache
 * entries and starts the recursion in drawNode. That joins the transforms, narrows the clip and
 * draws the children behind, the node itself and the children in front. drawSelf picks the routine
 * for the node's kind, and these share clip_, pixelScale_ and frame_, so they rely on paint()
 * having set them. The caches outlive a frame and are emptied by dropTextures, clearCaches or a
 * change of fallback font.
 */
#include "render/Painter.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/DrawNode.h"
#include "engine/Label.h"
#include "engine/Node.h"
#include "engine/ProgressTimer.h"
#include "engine/Sprite.h"
#include "engine/ui/Button.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/Layout.h"
#include "engine/ui/LoadingBar.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"
#include "render/PainterUtil.h"
#include "render/SystemFont.h"

namespace render {

using engine::AffineTransform;
using engine::Node;
using engine::Rect;
using engine::Size;
using engine::Vec2;
using namespace paint;

namespace {
// Image textures of the pages seen are kept up to this size; beyond it, those not drawn in the
// last two frames go (a page's own art is a few MiB).
constexpr size_t kImageBudgetBytes = 8u << 20;
constexpr int kDefaultBitmapFontSize = 24;
}  // namespace

Painter::~Painter() = default;

Painter::Painter(Backend& backend)
    : backend_(backend), placeholders_(placeholdersFromEnvironment()), fallbackFont_(systemFallbackFont()) {}

// Nothing but the exact value "1" turns placeholders on. An unset variable, "0" or "true" leaves
// them off.
bool Painter::placeholdersFromEnvironment() {
  const char* v = std::getenv("RIDEDECK_PLACEHOLDERS");
  return v && std::strcmp(v, "1") == 0;
}

// fontPaths_ also remembers names that resolved to the old fallback, so without clearing it those
// names would keep the old font.
void Painter::setFallbackFont(const std::string& path) {
  fallbackFont_ = path;
  fontPaths_.clear();
  texts_.clear();
  textBytes_ = 0;
}

// The byte counts must go to zero with their maps, because paint() subtracts each evicted texture
// from them. The maps own the textures, so pointers got from textTexture do not outlive this call.
void Painter::dropTextures() {
  images_.clear();
  imageBytes_ = 0;
  texts_.clear();
  textBytes_ = 0;
}

void Painter::clearCaches() {
  dropTextures();
  rings_.clear();
  looks_.clear();
  kinds_.clear();
  fonts_.clear();
  fontPaths_.clear();
}

// Even with a null root or an empty output, the frame count advances, old entries are dropped and
// the list of missing images is cleared.
void Painter::paint(Node* root, const Viewport& viewport) {
  // This comes before the evictions, which compare against the new number. In frame 10 an entry
  // last used in frame 9 stays and one from frame 8 goes.
  ++frame_;
  outW_ = viewport.outputWidth();
  outH_ = viewport.outputHeight();
  // drawText turns font sizes into pixels with this vertical scale, and draws nothing when it is
  // not above zero.
  pixelScale_ = viewport.scaleY();
  missing_.clear();
  // The sweep is part of a ring's key, so a moving gauge adds an entry for each new value. This
  // keeps them from piling up.
  std::erase_if(rings_, [this](const RingRows& r) { return r.lastUsed + 1 < frame_; });
  // Texts not drawn in the last two frames go: a text is made again from kept glyphs in a few
  // microseconds, and a changing value would otherwise leave one text per value behind.
  std::erase_if(texts_, [this](const auto& kv) {
    if (kv.second.lastUsed + 1 >= frame_) return false;
    // This mirrors the sum that textTexture adds. An entry whose text could not be rasterised has
    // no texture and was not counted.
    if (const Texture* tex = kv.second.texture.get()) textBytes_ -= size_t(tex->width()) * size_t(tex->height()) * 4;
    return true;
  });
  // The budget is a soft limit: images drawn in the previous frame stay, even when they alone
  // exceed it.
  if (imageBytes_ > kImageBudgetBytes) {
    std::erase_if(images_, [this](const auto& kv) {
      if (kv.second.lastUsed + 1 >= frame_) return false;
      if (const Texture* tex = kv.second.texture.get()) imageBytes_ -= size_t(tex->width()) * size_t(tex->height()) * 4;
      return true;
    });
  }
  clip_ = nullptr;
  if (!root || outW_ <= 0 || outH_ <= 0) return;
  Clip design;
  const Clip* rootClip = nullptr;
  viewport.designArea(&design.bounds.x, &design.bounds.y, &design.bounds.w, &design.bounds.h);
  // A clip is needed just where the design area leaves part of the output uncovered. An area of
  // 800 by 600 at x = 100 in an output of 1000 by 600 gets one. The clip lives on this stack
  // frame, which outlasts the whole walk.
  if (design.bounds.x > 0 || design.bounds.y > 0 || design.bounds.w < outW_ || design.bounds.h < outH_) {
    if (design.bounds.empty()) return;
    rootClip = &design;  // the bars stay the clear colour
  }
  drawNode(root, viewport.designToOutput(), rootClip);
  // clip_ may point at the local design clip, so it must not survive the return.
  clip_ = nullptr;
}

IRect Painter::reach(float x0, float y0, float x1, float y1) const {
  return pixelBounds(x0, y0, x1, y1, clip_ ? &clip_->bounds : nullptr, outW_, outH_);
}

// An invisible node returns before its children are visited, which hides its whole subtree. The
// clip passed in belongs to a caller's stack frame, and the node's own clip lives in this one for
// as long as its children are drawn.
void Painter::drawNode(Node* node, const AffineTransform& parentToOut, const Clip* clip) {
  if (!node->isVisible()) return;
  const AffineTransform toOut = parentToOut.concat(node->getNodeToParentTransform());

  Clip ownClip;
  const Clip* childClip = clip;
  const KindInfo kind = kindOf(node);
  // The layout flag is separate from the kind, so a node drawn as something else still clips its
  // children if it is also a Layout.
  if (kind.layout && static_cast<engine::ui::Layout*>(node)->isClippingEnabled()) {
    const Size s = node->getContentSize();
    const Point c[4] = {toPoint(toOut, 0, 0), toPoint(toOut, s.width, 0), toPoint(toOut, s.width, s.height),
                        toPoint(toOut, 0, s.height)};
    float x0 = c[0].x, x1 = c[0].x, y0 = c[0].y, y1 = c[0].y;
    for (const Point& p : c) {
      x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    // Edges are rounded outwards so that partly covered pixels stay inside: corners from x = 10.3
    // to 20.6 give x = 10 and a width of 11.
    ownClip.bounds = {static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0)), 0, 0};
    ownClip.bounds.w = static_cast<int>(std::ceil(x1)) - ownClip.bounds.x;
    ownClip.bounds.h = static_cast<int>(std::ceil(y1)) - ownClip.bounds.y;
    // Turned or skewed: the corners say where exactly. An inner upright clip inside a turned one
    // keeps the outer corners (the bounds narrow it further).
    ownClip.upright = toOut.b == 0 && toOut.c == 0;
    if (!ownClip.upright) {
      std::copy(c, c + 4, ownClip.corners);
    } else if (clip && !clip->upright) {
      ownClip.upright = false;
      std::copy(clip->corners, clip->corners + 4, ownClip.corners);
    }
    if (clip) {
      // Intersecting with the outer bounds means a nested layout can narrow the visible area but
      // not widen it.
      ownClip.bounds = intersect(clip->bounds, ownClip.bounds);
      // Returning here skips the layout's own background and all its children, including those
      // with a negative z-order.
      if (ownClip.bounds.empty()) return;  // nothing of it can show
    }
    if (ownClip.bounds.empty()) return;
    childClip = &ownClip;
  }

  const auto& children = node->getChildren();
  size_t i = 0;
  // The split relies on the children being sorted by z-order, as the loop stops at the first one
  // that is not negative. With orders -1, 0 and 2, the first is drawn before the node and the
  // other two after it. The second loop carries on from the same index.
  for (; i < children.size() && children[i]->getLocalZOrder() < 0; ++i) drawNode(children[i], toOut, childClip);
  // The children behind may have changed both clip_ and the backend's clip, so both are set again
  // just before the node draws itself. A clipping layout's own background is thus clipped as well.
  clip_ = childClip;
  // In a dry pass the backend is not told about nodes or clips, but drawSelf still runs, so ring
  // rows and text textures can be prepared without showing anything.
  if (!dry_) {
    backend_.beginNode();
    backend_.setClip(childClip);
  }
  drawSelf(node, kind.kind, toOut);
  for (; i < children.size(); ++i) drawNode(children[i], toOut, childClip);
  // Back to the caller's clip, as this node's own goes out of scope on return.
  clip_ = clip;
}

// The casts below rely on kindOf having matched the type. A fully transparent tint skips the
// node's own drawing, while drawNode still visits its children.
void Painter::drawSelf(Node* node, NodeKind kind, const AffineTransform& t) {
  namespace ui = engine::ui;
  const Rgba tint = tintOf(node);
  if (tint.a == 0) return;
  const Size size = node->getContentSize();
  const Rect box{0, 0, size.width, size.height};

  switch (kind) {
    case NodeKind::None: break;
    case NodeKind::ProgressTimer: drawProgressTimer(node, t, tint); break;
    case NodeKind::DrawNode: drawDrawNode(node, t, tint); break;
    case NodeKind::Sprite: {
      auto* sp = static_cast<engine::Sprite*>(node);
      drawImage(sp->getTextureName(), t, boxOf(sp, kFallbackImageSide), tint, sp->isFlippedX(), sp->isFlippedY(),
                node->getChildrenCount() == 0);
      break;
    }
    case NodeKind::Label: {
      auto* label = static_cast<engine::Label*>(node);
      const Size dim = label->getDimensions();
      // With neither dimension set, the text is placed by its anchor and not wrapped. Setting
      // either one makes drawText use the box and the alignments, and wrap at the box's width.
      const bool fit = dim.width <= 0 && dim.height <= 0;
      const engine::Color4B tc = label->getTextColor();
      drawText(label->getString(), label->getFontName(), label->getFontSize(), t, box, node->getAnchorPoint(), fit,
               label->getHorizontalAlignment(), label->getVerticalAlignment(),
               modulate(Rgba{tc.r, tc.g, tc.b, tc.a}, tint), !fit);
      break;
    }
    case NodeKind::Slider: drawSlider(node, t, tint); break;
    case NodeKind::Button: drawButton(node, t, tint); break;
    case NodeKind::LoadingBar: drawLoadingBar(node, t, tint); break;
    case NodeKind::ImageView: {
      auto* iv = static_cast<ui::ImageView*>(node);
      drawImage(iv->getTextureName(), t, boxOf(iv, kFallbackImageSide), tint, false, false,
                node->getChildrenCount() == 0);
      break;
    }
    case NodeKind::Text: {
      auto* text = static_cast<ui::Text*>(node);
      const bool fit = text->getTextAreaSize().width <= 0 && text->getTextAreaSize().height <= 0;
      const engine::Color4B tc = text->getTextColor();
      drawText(text->getString(), text->getFontName(), text->getFontSize(), t, box, node->getAnchorPoint(), fit,
               text->getTextHorizontalAlignment(), text->getTextVerticalAlignment(),
               modulate({tc.r, tc.g, tc.b, tc.a}, tint), !fit);
      break;
    }
    case NodeKind::TextField: {
      auto* field = static_cast<ui::TextField*>(node);
      const engine::Color4B tc = field->getTextColor();
      const bool empty = field->getString().empty();
      Rgba c = modulate({tc.r, tc.g, tc.b, tc.a}, tint);
      if (empty) c.a = mul(c.a, 150);  // the placeholder reads as a hint
      // Placement goes by the anchor point because fit is true, so the vertical alignment passed
      // here has no effect.
      drawText(empty ? field->getPlaceHolder() : field->getString(), field->getFontName(), field->getFontSize(), t, box,
               node->getAnchorPoint(), true, engine::TextHAlignment::LEFT, engine::TextVAlignment::CENTER, c, false);
      break;
    }
    case NodeKind::TextBMFont: {
      auto* bm = static_cast<ui::TextBMFont*>(node);
      // Bitmap fonts are content we do not draw; the fallback TTF at the node's height reads the same.
      const float fontSize = size.height > 0 ? std::max(10.0f, size.height / 1.2f) : kDefaultBitmapFontSize;
      // The empty font name makes fontPath choose the fallback font. A node 48 high gets size 40,
      // one 6 high is raised to 10, and one without a height gets the default of 24.
      drawText(bm->getString(), "", fontSize, t, box, node->getAnchorPoint(), true, engine::TextHAlignment::CENTER,
               engine::TextVAlignment::CENTER, tint, false);
      break;
    }
    case NodeKind::Layout: {
      auto* layout = static_cast<ui::Layout*>(node);
      if (layout->getBackGroundColorType() == ui::Layout::BackGroundColorType::SOLID) {
        const engine::Color3B bg = layout->getBackGroundColor();
        // The background colour takes just the alpha of the tint, while the image drawn over it
        // takes the tint's colour too.
        drawSolid(t, box, {bg.r, bg.g, bg.b, mul(layout->getBackGroundColorOpacity(), tint.a)});
      }
      if (!layout->getBackGroundImage().empty()) {
        drawImage(layout->getBackGroundImage(), t, box, tint, false, false, node->getChildrenCount() == 0);
      }
      break;
    }
  }
}

void Painter::drawButton(Node* node, const AffineTransform& t, Rgba tint) {
  auto* button = static_cast<engine::ui::Button*>(node);
  float shade = 1.0f;
  // An image name equal to the normal one counts as having no own image, since the state would
  // otherwise look unchanged. Without a disabled image, a button that is both disabled and
  // highlighted gets 0.5, not 0.75.
  if (!button->isEnabled() && (button->getDisabledTextureName().empty() ||
                               button->getDisabledTextureName() == button->getNormalTextureName())) {
    shade = 0.5f;  // no own disabled image: grey it out
  } else if (button->isHighlighted() && (button->getPressedTextureName().empty() ||
                                         button->getPressedTextureName() == button->getNormalTextureName())) {
    shade = 0.75f;  // no own pressed image: darken while held
  }
  const std::string& image = button->getDisplayedTextureName();
  const Rect bbox = boxOf(button, kFallbackImageSide);
  const bool labelled = button->getTitleText().empty() && node->getChildrenCount() == 0;
  if (image.empty()) {
    // A button without any image: only the developer's placeholder shows where it is.
    if (placeholders_) drawPlaceholder(node->getName(), t, bbox, tint.a, shade, labelled);
  } else if (Texture* tex = texture(image)) {
    drawImagePart(tex, t, bbox, 0, 0, 1, 1, shaded(tint, shade));
  } else {
    missingImage(image, t, bbox, tint.a, shade, labelled);
  }
  if (!button->getTitleText().empty()) {
    const engine::Color3B tc = button->getTitleColor();
    // The title is drawn after the image so that it lies on top, centred in the same box and
    // darkened by the same shade.
    drawText(button->getTitleText(), button->getTitleFontName(), button->getTitleFontSize(), t, bbox, {0.5f, 0.5f},
             false, engine::TextHAlignment::CENTER, engine::TextVAlignment::CENTER,
             modulate({tc.r, tc.g, tc.b, 255}, shaded(tint, shade)), false);
  }
}

void Painter::drawDrawNode(Node* node, const AffineTransform& t, Rgba tint) {
  auto* dn = static_cast<engine::DrawNode*>(node);
  for (const auto& poly : dn->getPolygons()) {
    const int n = static_cast<int>(poly.vertices.size());
    // This skips the border as well, so a polygon of two points draws nothing.
    if (n < 3) continue;
    drawPolygon(t, poly.vertices.data(), n, fromColor4F(poly.fill, tint.a));
    if (poly.borderWidth > 0) {
      const Rgba bc = fromColor4F(poly.border, tint.a);
      // The modulo closes the outline: with four vertices the last stroke runs from 3 to 0.
      // Strokes are centred on the edges, so half the border width lies outside the fill, and they
      // come after it to cover its rim.
      for (int k = 0; k < n; ++k) drawStroke(t, poly.vertices[k], poly.vertices[(k + 1) % n], poly.borderWidth, bc);
    }
  }
}

Painter::KindInfo Painter::kindOf(Node* node) {
  return kinds_.get(node, [](Node* n) {
    namespace ui = engine::ui;
    // The first match in this order decides, as a subclass of two of them is drawn as the first.
    KindInfo info;
    // Recorded apart from the kind, because a Layout that matches an earlier type below would
    // otherwise lose its clipping in drawNode.
    info.layout = dynamic_cast<ui::Layout*>(n) != nullptr;
    if (dynamic_cast<engine::ProgressTimer*>(n)) info.kind = NodeKind::ProgressTimer;
    else if (dynamic_cast<engine::DrawNode*>(n)) info.kind = NodeKind::DrawNode;
    else if (dynamic_cast<engine::Sprite*>(n)) info.kind = NodeKind::Sprite;
    else if (dynamic_cast<engine::Label*>(n)) info.kind = NodeKind::Label;
    else if (dynamic_cast<ui::Slider*>(n)) info.kind = NodeKind::Slider;
    else if (dynamic_cast<ui::Button*>(n)) info.kind = NodeKind::Button;
    else if (dynamic_cast<ui::LoadingBar*>(n)) info.kind = NodeKind::LoadingBar;
    else if (dynamic_cast<ui::ImageView*>(n)) info.kind = NodeKind::ImageView;
    else if (dynamic_cast<ui::Text*>(n)) info.kind = NodeKind::Text;
    else if (dynamic_cast<ui::TextField*>(n)) info.kind = NodeKind::TextField;
    else if (dynamic_cast<ui::TextBMFont*>(n)) info.kind = NodeKind::TextBMFont;
    else if (info.layout) info.kind = NodeKind::Layout;
    // A node that matches none of the types keeps the kind KindInfo starts with.
    return info;
  });
}

}  // namespace render
