// Labels and the text widgets.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

#include "engine/platform/FileUtils.h"
#include "render/Painter.h"
#include "render/PainterUtil.h"

namespace render {

using engine::AffineTransform;
using engine::Rect;
using engine::Vec2;
using namespace paint;

namespace {

Align alignOf(engine::TextHAlignment h) {
  switch (h) {
    case engine::TextHAlignment::CENTER: return Align::Center;
    case engine::TextHAlignment::RIGHT: return Align::Right;
    case engine::TextHAlignment::LEFT: break;
  }
  return Align::Left;
}

bool isTrueTypeName(const std::string& name) {
  auto endsWith = [&](const char* ext) {
    const size_t n = std::char_traits<char>::length(ext);
    if (name.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
      if (std::tolower(static_cast<unsigned char>(name[name.size() - n + i])) != ext[i]) return false;
    }
    return true;
  };
  return endsWith(".ttf") || endsWith(".ttc") || endsWith(".otf");
}

}  // namespace

Vec2 textReachBound(const std::string& text, float fontSize, float wrapWidth) {
  // No glyph advances more than 1.25 em and no line is taller than 1.5 em, in any font we draw
  // with; one more em on each side for bearings and rounding.
  float glyphs = 0, lines = 1;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++glyphs;  // a lead byte
    if (c == '\n') ++lines;
  }
  const float em = std::max(fontSize, 1.0f);
  const float oneLine = glyphs * 1.25f * em;
  float width = oneLine;
  if (wrapWidth > 0) {
    width = std::min(oneLine, wrapWidth + em);
    lines += std::ceil(oneLine / wrapWidth);
  }
  return {width + em, lines * 1.5f * em + em};
}

const std::string& Painter::fontPath(const std::string& fontName) {
  auto it = fontPaths_.find(fontName);
  if (it != fontPaths_.end()) return it->second;
  std::string path;
  if (!fontName.empty() && isTrueTypeName(fontName)) {
    path = engine::FileUtils::getInstance()->fullPathForFilename(fontName);
  }
  if (path.empty()) path = fallbackFont_;
  return fontPaths_.emplace(fontName, path).first->second;
}

Texture* Painter::textTexture(const std::string& path, int pixelSize, int wrapPx, Align align,
                              const std::string& text) {
  auto it = texts_.find(std::forward_as_tuple(path, pixelSize, wrapPx, static_cast<int>(align), text));
  if (it != texts_.end()) {
    it->second.lastUsed = frame_;
    return it->second.texture.get();
  }
  TextEntry entry;
  entry.lastUsed = frame_;
  if (Bitmap b; fonts_.rasterise(path, pixelSize, wrapPx, align, text, &b)) entry.texture = backend_.takeTexture(std::move(b));
  Texture* out = entry.texture.get();
  if (out) textBytes_ += size_t(out->width()) * size_t(out->height()) * 4;
  texts_.emplace(std::make_tuple(path, pixelSize, wrapPx, static_cast<int>(align), text), std::move(entry));
  return out;
}

void Painter::drawText(const std::string& text, const std::string& fontName, float fontSize,
                       const AffineTransform& t, Rect box, Vec2 anchor, bool fit, engine::TextHAlignment h,
                       engine::TextVAlignment v, Rgba color, bool wrap) {
  if (text.empty() || color.a == 0 || skipTexts_) return;
  const float scale = pixelScale_;
  if (!(scale > 0)) return;
  const int px = std::max(1, static_cast<int>(std::lround(fontSize * scale)));
  // A text wholly off the output or outside its clip (a label of a page beside the current one, a
  // guide page below the screen) is not rasterised before it can show. Its size is not known
  // before it is rasterised, so the test takes the box grown by a bound no text reaches.
  const Vec2 reach = textReachBound(text, fontSize, wrap ? box.size.width : 0);
  if (cannotShow(t, Rect{box.getMinX() - reach.x, box.getMinY() - reach.y, box.size.width + 2 * reach.x,
                         box.size.height + 2 * reach.y})) {
    return;
  }
  const std::string& path = fontPath(fontName);
  if (path.empty() || !fonts_.usable(path, px)) return;
  const int wrapPx = wrap && box.size.width > 0 ? static_cast<int>(std::lround(box.size.width * scale)) : 0;
  std::string spelled;
  Texture* tt = textTexture(path, px, wrapPx, alignOf(h), withDrawableDegreeSigns(fonts_, path, px, text, spelled));
  if (!tt) return;
  const float tw = tt->width() / scale, th = tt->height() / scale;
  float x, y;
  if (fit) {
    // The engine's size is an estimate: keep the anchor point where the engine put it.
    x = anchor.x * box.size.width - anchor.x * tw;
    y = anchor.y * box.size.height - anchor.y * th;
  } else {
    x = h == engine::TextHAlignment::LEFT     ? 0
        : h == engine::TextHAlignment::CENTER ? (box.size.width - tw) / 2
                                              : box.size.width - tw;
    y = v == engine::TextVAlignment::TOP      ? box.size.height - th
        : v == engine::TextVAlignment::CENTER ? (box.size.height - th) / 2
                                              : 0;
    x += box.getMinX();
    y += box.getMinY();
  }
  drawImagePart(tt, t, {x, y, tw, th}, 0, 0, 1, 1, color);
}

}  // namespace render
