// Frames of the GL renderer against the software renderers': all as RGBA rows, top row first,
// compared channel by channel. On a mismatch the two frames and a map of the differing pixels are
// written as PNGs for a person to look at.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/Offscreen.h"
#include "render/Image.h"
#include "render/SoftwareBackend.h"

namespace rendertest {

// The software frame as RGBA bytes.
inline std::vector<uint8_t> rgbaOf(const desktop::Offscreen& frame) {
  std::vector<uint8_t> out(size_t(frame.width()) * frame.height() * 4);
  for (int y = 0; y < frame.height(); ++y) {
    for (int x = 0; x < frame.width(); ++x) {
      const SDL_Color c = frame.pixel(x, y);
      uint8_t* p = &out[(size_t(y) * frame.width() + x) * 4];
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
    }
  }
  return out;
}

inline std::vector<uint8_t> rgbaOf(const render::PixelFrame& frame) {
  return {frame.data(), frame.data() + frame.stride() * size_t(frame.height())};
}

struct Difference {
  long pixels = 0;     // pixels with a channel apart by more than the tolerance
  long total = 0;
  int largest = 0;     // the largest channel difference seen
  double share() const { return total ? double(pixels) / double(total) : 0; }
};

inline Difference compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int tolerance,
                          std::vector<uint8_t>* map = nullptr) {
  Difference d;
  if (a.size() != b.size()) {
    d.pixels = d.total = long(std::max(a.size(), b.size()) / 4);
    d.largest = 255;
    return d;
  }
  d.total = long(a.size() / 4);
  if (map) map->assign(a.size(), 0);
  for (size_t i = 0; i < a.size(); i += 4) {
    int worst = 0;
    for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int(a[i + c]) - int(b[i + c])));
    d.largest = std::max(d.largest, worst);
    if (worst > tolerance) {
      ++d.pixels;
      if (map) (*map)[i] = 255, (*map)[i + 3] = 255;
    } else if (map) {
      // The frame faintly, so a person sees where the differences lie.
      (*map)[i] = (*map)[i + 1] = (*map)[i + 2] = static_cast<uint8_t>(a[i + 1] / 4);
      (*map)[i + 3] = 255;
    }
  }
  return d;
}

// Writes <dir>/<name>-gl.png, -software.png and -difference.png (red: apart by more than
// `tolerance`); returns the folder.
inline std::string writeFrames(const std::filesystem::path& dir, const std::string& name, int w, int h,
                               const std::vector<uint8_t>& gl, const std::vector<uint8_t>& software,
                               int tolerance) {
  std::vector<uint8_t> map;
  compare(gl, software, tolerance, &map);
  render::writePng((dir / (name + "-gl.png")).string(), {w, h, gl});
  render::writePng((dir / (name + "-software.png")).string(), {w, h, software});
  render::writePng((dir / (name + "-difference.png")).string(), {w, h, map});
  return dir.string();
}

}  // namespace rendertest
