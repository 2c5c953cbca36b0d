#include "render/DamageRects.h"

namespace render {

namespace {
long area(const IRect& r) { return long(r.w) * r.h; }
}  // namespace

void mergeDamage(std::vector<IRect>& out, size_t maxRects) {
  std::erase_if(out, [](const IRect& r) { return r.empty(); });
  for (bool again = true; again;) {
    again = false;
    for (size_t i = 0; i < out.size() && !again; ++i) {
      for (size_t j = i + 1; j < out.size(); ++j) {
        const IRect u = unite(out[i], out[j]);
        if (!intersect(out[i], out[j]).empty() || area(u) * 4 <= (area(out[i]) + area(out[j])) * 5) {
          out[i] = u;
          out.erase(out.begin() + long(j));
          again = true;
          break;
        }
      }
    }
  }
  while (out.size() > maxRects) {
    // The pair whose union adds the fewest pixels.
    size_t bi = 0, bj = 1;
    long best = -1;
    for (size_t i = 0; i < out.size(); ++i) {
      for (size_t j = i + 1; j < out.size(); ++j) {
        const long extra = area(unite(out[i], out[j])) - area(out[i]) - area(out[j]);
        if (best < 0 || extra < best) best = extra, bi = i, bj = j;
      }
    }
    out[bi] = unite(out[bi], out[bj]);
    out.erase(out.begin() + long(bj));
    mergeDamage(out, maxRects);
  }
}

}  // namespace render
