// Images, and what stands in for one that does not resolve.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cmath>
#include <thread>
#include <utility>
#include <vector>

#include "engine/platform/FileUtils.h"
#include "render/Image.h"
#include "render/Painter.h"
#include "render/PainterUtil.h"

namespace render {

using engine::AffineTransform;
using engine::Rect;
using engine::Vec2;
using namespace paint;

namespace {
constexpr size_t kMaxLooks = 4096;  // image names of placeholders; the scenes have a few hundred
constexpr size_t kMaxDecodeThreads = 4;  // more contend for the kernel's pages more than they help
}

Texture* Painter::texture(const std::string& imageName) {
  auto it = images_.find(imageName);
  if (it != images_.end()) {
    it->second.lastUsed = frame_;
    return it->second.texture.get();
  }
  if (decodeLater_) {
    if (!listedToDecode(imageName)) listToDecode(imageName);
    return nullptr;
  }
  ImageEntry entry;
  entry.lastUsed = frame_;
  const std::string path = engine::FileUtils::getInstance()->fullPathForFilename(imageName);
  if (Bitmap b; !path.empty() && decodePng(path, &b)) entry.texture = backend_.takeTexture(std::move(b));
  if (entry.texture) imageBytes_ += size_t(entry.texture->width()) * size_t(entry.texture->height()) * 4;
  return images_.emplace(imageName, std::move(entry)).first->second.texture.get();
}

bool Painter::listedToDecode(const std::string& imageName) const {
  return decodeLater_ && std::find(toDecode_.begin(), toDecode_.end(), imageName) != toDecode_.end();
}

// Images listed in a frame are decoded on helper threads while the frame's walk goes on (its
// texts are rasterised meanwhile); decodeListed() waits for them.
struct Painter::DecodeJobs {
  struct Job {
    std::string path;
    Bitmap bitmap;
    bool decoded = false;
  };
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> jobs;  // a deque: a job stays where it is while more are added
  size_t next = 0;       // the first job no thread has taken
  size_t idle = 0;       // helpers waiting for a job
  bool closed = false;
  std::vector<std::thread> helpers;

  static size_t maxHelpers() {
    static const size_t most = std::min<size_t>(kMaxDecodeThreads, std::max(1u, std::thread::hardware_concurrency()));
    return most;  // asking the system costs a system call or two
  }

  void prestart() {
    std::lock_guard lock(mutex);
    while (helpers.size() < maxHelpers()) helpers.emplace_back([this] { work(); });
  }
  void add(std::string path) {
    std::unique_lock lock(mutex);
    jobs.push_back(Job{std::move(path), {}, false});
    if (idle > 0) {
      wake.notify_one();
    } else if (helpers.size() < maxHelpers()) {
      helpers.emplace_back([this] { work(); });
    }
  }
  void work() {
    std::unique_lock lock(mutex);
    for (;;) {
      if (next < jobs.size()) {
        Job& job = jobs[next++];
        lock.unlock();
        job.decoded = !job.path.empty() && decodePng(job.path, &job.bitmap);
        lock.lock();
        continue;
      }
      if (closed) return;
      ++idle;
      wake.wait(lock);
      --idle;
    }
  }
  void finish() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    wake.notify_all();
    for (std::thread& h : helpers) h.join();
    helpers.clear();
  }
};

void Painter::EndDecodeJobs::operator()(DecodeJobs* jobs) const {
  jobs->finish();
  delete jobs;
}

void Painter::startDecodeHelpers() {
  if (!decodeJobs_) decodeJobs_.reset(new DecodeJobs);
  decodeJobs_->prestart();
}

void Painter::listToDecode(const std::string& imageName) {
  if (!decodeJobs_) decodeJobs_.reset(new DecodeJobs);
  toDecode_.push_back(imageName);
  // Resolved here: the file utilities are the frame thread's.
  decodeJobs_->add(engine::FileUtils::getInstance()->fullPathForFilename(imageName));
}

void Painter::decodeListed() {
  if (!decodeJobs_) return;
  std::unique_ptr<DecodeJobs, EndDecodeJobs> jobs = std::move(decodeJobs_);
  jobs->finish();
  // Textures are made here: a GL backend's belong to this thread.
  for (size_t i = 0; i < toDecode_.size() && i < jobs->jobs.size(); ++i) {
    DecodeJobs::Job& job = jobs->jobs[i];
    ImageEntry entry;
    entry.lastUsed = frame_;
    if (job.decoded) entry.texture = backend_.takeTexture(std::move(job.bitmap));
    if (entry.texture) imageBytes_ += size_t(entry.texture->width()) * size_t(entry.texture->height()) * 4;
    images_.emplace(toDecode_[i], std::move(entry));
  }
  toDecode_.clear();
}

bool Painter::cannotShow(const AffineTransform& t, Rect box) const {
  float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
  const float m = 1;  // a pixel of slack for the edges' rounding
  for (const Vec2& k : {Vec2{box.getMinX() - m, box.getMinY() - m}, Vec2{box.getMaxX() + m, box.getMinY() - m},
                        Vec2{box.getMaxX() + m, box.getMaxY() + m}, Vec2{box.getMinX() - m, box.getMaxY() + m}}) {
    const Vec2 q = t.apply(k);
    x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
  }
  return reach(x0, y0, x1, y1).empty();
}

void Painter::noteMissing(const std::string& imageName) {
  if (listedToDecode(imageName)) return;  // not known yet
  if (std::find(missing_.begin(), missing_.end(), imageName) == missing_.end()) missing_.push_back(imageName);
}

void Painter::drawImage(const std::string& imageName, const AffineTransform& t, Rect box, Rgba tint, bool flipX,
                        bool flipY, bool labelled) {
  if (imageName.empty()) return;
  // An image wholly off the output or outside its clip (a page beside the current one) is not
  // decoded before it can show: decoding every page's art at the first frame took most of a
  // screenshot run and kept every page's textures. A name that resolves nowhere is still listed.
  if (images_.find(imageName) == images_.end() && cannotShow(t, box)) {
    if (engine::FileUtils::getInstance()->fullPathForFilename(imageName).empty()) noteMissing(imageName);
    return;
  }
  if (Texture* tex = texture(imageName)) {
    drawImagePart(tex, t, box, flipX ? 1.0f : 0.0f, flipY ? 1.0f : 0.0f, flipX ? 0.0f : 1.0f, flipY ? 0.0f : 1.0f,
                  tint);
  } else {
    missingImage(imageName, t, box, tint.a, 1.0f, labelled);
  }
}

void Painter::drawImagePart(Texture* tex, const AffineTransform& t, Rect box, float u0, float v0, float u1, float v1,
                            Rgba tint) {
  const float x0 = box.getMinX(), x1 = box.getMaxX(), y0 = box.getMinY(), y1 = box.getMaxY();
  const Vertex v[4] = {
      {toPoint(t, x0, y1), tint, {u0, v0}},
      {toPoint(t, x1, y1), tint, {u1, v0}},
      {toPoint(t, x1, y0), tint, {u1, v1}},
      {toPoint(t, x0, y0), tint, {u0, v1}},
  };
  // Most quads are upright rectangles: a software renderer blits those many times faster than
  // it rasterises two triangles.
  if (v[0].position.y == v[1].position.y && v[2].position.y == v[3].position.y &&
      v[0].position.x == v[3].position.x && v[1].position.x == v[2].position.x &&
      v[0].position.x < v[1].position.x && v[0].position.y < v[3].position.y) {
    const int w = tex->width(), h = tex->height();
    if (w > 0 && h > 0) {
      const float ulo = std::min(u0, u1), uhi = std::max(u0, u1);
      const float vlo = std::min(v0, v1), vhi = std::max(v0, v1);
      const IRect src{static_cast<int>(std::lround(ulo * w)), static_cast<int>(std::lround(vlo * h)),
                      static_cast<int>(std::lround((uhi - ulo) * w)), static_cast<int>(std::lround((vhi - vlo) * h))};
      if (src.w > 0 && src.h > 0) {
        const FRect dst{v[0].position.x, v[0].position.y, v[1].position.x - v[0].position.x,
                        v[3].position.y - v[0].position.y};
        if (!dry_) backend_.copy(tex, src, dst, u0 > u1, v0 > v1, tint);
        return;
      }
    }
  }
  static const int idx[6] = {0, 1, 2, 0, 2, 3};
  if (!dry_) backend_.triangles(tex, v, 4, idx, 6);
}

void Painter::missingImage(const std::string& imageName, const AffineTransform& t, Rect box, uint8_t alpha,
                           float shade, bool labelled) {
  if (listedToDecode(imageName)) return;  // decoded before the frame is painted again
  noteMissing(imageName);
  if (placeholders_) drawPlaceholder(imageName, t, box, alpha, shade, labelled);
}

void Painter::drawPlaceholder(const std::string& imageName, const AffineTransform& t, Rect box, uint8_t alpha,
                              float shade, bool labelled) {
  const float w = box.size.width, h = box.size.height;
  {
    // Nothing of a tile off the output or outside its clip can show (a page beside the current one).
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    const float m = 1;  // half the border's width
    for (const Vec2& k : {Vec2{box.getMinX() - m, box.getMinY() - m}, Vec2{box.getMaxX() + m, box.getMinY() - m},
                          Vec2{box.getMaxX() + m, box.getMaxY() + m}, Vec2{box.getMinX() - m, box.getMaxY() + m}}) {
      const Vec2 q = t.apply(k);
      x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
    }
    if (reach(x0, y0, x1, y1).empty()) return;
  }
  const PlaceholderLook& look = placeholderLook(imageName);
  const ImageState state = look.state;
  const bool backdrop = w > kBackdropSide && h > kBackdropSide;
  const float cut = std::min({6.0f, w / 4, h / 4});  // cut corners: reads as a rounded tile
  const float x0 = box.getMinX(), x1 = box.getMaxX(), y0 = box.getMinY(), y1 = box.getMaxY();
  const Vec2 oct[8] = {{x0 + cut, y0}, {x1 - cut, y0}, {x1, y0 + cut}, {x1, y1 - cut},
                       {x1 - cut, y1}, {x0 + cut, y1}, {x0, y1 - cut}, {x0, y0 + cut}};
  // A backdrop stays faint, so that the gauges drawn under it and the texts over it still read.
  // Filled as three bands that do not overlap (the cut corners stay open): upright bands are
  // plain fills, far cheaper in software than an eight-sided polygon.
  const Rgba fill = shaded(fromRgb(placeholderFill(state), mul(alpha, backdrop ? 50 : 220)), shade);
  drawSolid(t, Rect(x0, y0 + cut, x1 - x0, (y1 - y0) - 2 * cut), fill);
  drawSolid(t, Rect(x0 + cut, y0, (x1 - x0) - 2 * cut, cut), fill);
  drawSolid(t, Rect(x0 + cut, y1 - cut, (x1 - x0) - 2 * cut, cut), fill);
  const Rgba border = shaded(fromRgb(placeholderBorder(state), mul(alpha, backdrop ? 120 : 255)), shade);
  for (int k = 0; k < 8; ++k) drawStroke(t, oct[k], oct[(k + 1) % 8], 2.0f, border);

  const std::string& label = look.label;
  if (!labelled || backdrop || !look.showsLabel || label.empty() || fallbackFont_.empty()) return;
  const float fontSize = std::clamp(h * 0.35f, 9.0f, 20.0f);
  const int px = std::max(1, static_cast<int>(std::lround(fontSize * pixelScale_)));
  Texture* tt = textTexture(fallbackFont_, px, 0, Align::Center, label);
  if (!tt) return;
  float tw = tt->width() / pixelScale_, th = tt->height() / pixelScale_;
  const float room = std::max(1.0f, w - 6);
  if (tw > room) {
    // Shrink long names to fit the tile, but no further than a person can read.
    if (fontSize * room / tw < kMinLabelSize) return;
    th *= room / tw, tw = room;
  }
  const Rect tb{box.getMidX() - tw / 2, box.getMidY() - th / 2, tw, th};
  drawImagePart(tt, t, tb, 0, 0, 1, 1, shaded({255, 255, 255, alpha}, shade));
}

const Painter::PlaceholderLook& Painter::placeholderLook(const std::string& imageName) {
  auto it = looks_.find(imageName);
  if (it != looks_.end()) return it->second;
  if (looks_.size() > kMaxLooks) looks_.clear();
  PlaceholderLook look{imageStateOf(imageName), placeholderLabel(imageName), placeholderShowsLabel(imageName)};
  return looks_.emplace(imageName, std::move(look)).first->second;
}

}  // namespace render
