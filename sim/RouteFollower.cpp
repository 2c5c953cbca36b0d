/*
 * Turns a route, either a generated loop or the points of a GPX file, into positions by distance
 * ridden. Both ways of loading end in setPoints, which keeps points_ and cumulative_ equally long,
 * the second holding the metres from the start to each point. at searches cumulative_ for the
 * segment around a distance and interpolates inside it. Nothing here locks, so a route must not be
 * replaced while another thread calls at.
 */
#include "sim/RouteFollower.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sim {
namespace {

constexpr double kEarthRadius = 6371008.8;  // metres, mean
constexpr double kRad = 3.14159265358979323846 / 180;

// The value of attribute `name` inside one tag's text, or false.
bool attribute(const std::string& tag, const char* name, double* out) {
  const std::string key = std::string(name) + "=";
  size_t at = 0;
  while ((at = tag.find(key, at)) != std::string::npos) {
    // A whole attribute name: preceded by white space.
    if (at > 0 && !std::isspace(static_cast<unsigned char>(tag[at - 1]))) {
      at += key.size();
      continue;
    }
    const size_t q = at + key.size();
    if (q >= tag.size() || (tag[q] != '"' && tag[q] != '\'')) return false;
    const size_t end = tag.find(tag[q], q + 1);
    if (end == std::string::npos) return false;
    const std::string v = tag.substr(q + 1, end - q - 1);
    char* stop = nullptr;
    *out = std::strtod(v.c_str(), &stop);
    // The whole value must be one finite number: "22.5m", an empty value and "nan" are all
    // refused.
    return stop && *stop == '\0' && !v.empty() && std::isfinite(*out);
  }
  return false;
}

}  // namespace

double RouteFollower::distanceMetres(const RoutePoint& a, const RoutePoint& b) {
  const double dLat = (b.lat - a.lat) * kRad, dLon = (b.lon - a.lon) * kRad;
  const double h = std::sin(dLat / 2) * std::sin(dLat / 2) +
                   std::cos(a.lat * kRad) * std::cos(b.lat * kRad) * std::sin(dLon / 2) * std::sin(dLon / 2);
  // Haversine formula; for nearly opposite points rounding can push the root above 1, where asin
  // would give NaN.
  return 2 * kEarthRadius * std::asin(std::min(1.0, std::sqrt(h)));
}

std::vector<RoutePoint> RouteFollower::builtInLoop() {
  // A rounded rectangle about 800 x 400 m, ridden anticlockwise, closed back at its start.
  const double lat0 = 22.5400, lon0 = 113.9500;
  const double dLat = 400.0 / 111195, dLon = 800.0 / (111195 * std::cos(lat0 * kRad));
  std::vector<RoutePoint> pts;
  const int perCorner = 6;
  const double r = 0.25;  // corner radius as a share of the short side
  // Corner centres in shares of the box. The long side is twice the short one, so r / 2 across and
  // r upwards are both 100 m and the corners stay round.
  const double cx[4] = {1 - r / 2, r / 2, r / 2, 1 - r / 2}, cy[4] = {1 - r, 1 - r, r, r};
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i <= perCorner; ++i) {
      const double a = (c * 90.0 + 90.0 * i / perCorner) * kRad;
      RoutePoint p;
      p.lat = lat0 + (cy[c] + r * std::sin(a)) * dLat;
      p.lon = lon0 + (cx[c] + r / 2 * std::cos(a)) * dLon;
      // Climbs and falls between 6 m on the southern edge and 18 m on the northern one.
      p.ele = 12 + 6 * std::sin(a);
      p.hasEle = true;
      pts.push_back(p);
    }
  pts.push_back(pts.front());
  return pts;
}

void RouteFollower::setPoints(std::vector<RoutePoint> points) {
  points_.clear();
  // Points within 1 cm of the last kept one are dropped, so cumulative_ rises strictly. Only
  // neighbours are compared, which lets a closed route keep its final point.
  for (const RoutePoint& p : points)
    if (points_.empty() || distanceMetres(points_.back(), p) > 0.01) points_.push_back(p);
  cumulative_.assign(points_.size(), 0);
  for (size_t i = 1; i < points_.size(); ++i) cumulative_[i] = cumulative_[i - 1] + distanceMetres(points_[i - 1], points_[i]);
}

bool RouteFollower::loadGpxText(const std::string& text, std::string* error) {
  std::vector<RoutePoint> pts;
  size_t pos = 0;
  for (;;) {
    const size_t trk = text.find("<trkpt", pos), rte = text.find("<rtept", pos);
    // npos is the largest size_t, so the minimum is the nearer tag, or npos when neither is left.
    const size_t at = std::min(trk, rte);
    if (at == std::string::npos) break;
    const size_t close = text.find('>', at);
    if (close == std::string::npos) break;
    const std::string tag = text.substr(at, close - at);
    RoutePoint p;
    if (!attribute(tag, "lat", &p.lat) || !attribute(tag, "lon", &p.lon) || std::fabs(p.lat) > 90 ||
        std::fabs(p.lon) > 180) {
      *error = "a route point without a valid lat and lon";
      return false;
    }
    // Its elevation, when the point has one before its own end.
    const bool selfClosed = close > 0 && text[close - 1] == '/';
    if (!selfClosed) {
      const size_t end = text.find(trk == at ? "</trkpt>" : "</rtept>", close);
      const size_t ele = text.find("<ele>", close);
      if (ele != std::string::npos && ele < end) {
        char* stop = nullptr;
        p.ele = std::strtod(text.c_str() + ele + 5, &stop);
        // The number must run right up to the closing tag's '<'; otherwise the point counts as
        // having no elevation.
        p.hasEle = stop && *stop == '<' && std::isfinite(p.ele);
      }
    }
    pts.push_back(p);
    pos = close + 1;
  }
  // A bad point returns before this and leaves the earlier route in place; a route that is too
  // short has already replaced it.
  setPoints(std::move(pts));
  if (points_.size() < 2) {
    *error = "the route has fewer than two points";
    return false;
  }
  return true;
}

bool RouteFollower::load(const std::string& route, std::string* error) {
  if (route == "loop") {
    setPoints(builtInLoop());
    return true;
  }
  std::ifstream in(route, std::ios::binary);
  if (!in) {
    *error = "can't read the route " + route;
    return false;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  if (!loadGpxText(ss.str(), error)) {
    *error = route + ": " + *error;
    return false;
  }
  return true;
}

RoutePoint RouteFollower::at(double metres) const {
  if (points_.empty()) return {};
  const double len = lengthMetres();
  if (points_.size() < 2 || len <= 0) return points_.front();
  // Distances below zero count as the start, and a full length wraps to 0: on a 100 m route, 250
  // becomes 50.
  double d = std::fmod(std::max(0.0, metres), len);
  // Finds the first point beyond d. With cumulative_ {0, 100, 300} and d = 150 that is b = 2, a =
  // 1, and t = 50 / 200 = 0.25.
  const size_t i = static_cast<size_t>(std::upper_bound(cumulative_.begin(), cumulative_.end(), d) - cumulative_.begin());
  const size_t b = std::min(i, points_.size() - 1), a = b == 0 ? 0 : b - 1;
  const double seg = cumulative_[b] - cumulative_[a];
  const double t = seg > 0 ? (d - cumulative_[a]) / seg : 0;
  RoutePoint p;
  p.lat = points_[a].lat + (points_[b].lat - points_[a].lat) * t;
  p.lon = points_[a].lon + (points_[b].lon - points_[a].lon) * t;
  p.hasEle = points_[a].hasEle && points_[b].hasEle;
  p.ele = p.hasEle ? points_[a].ele + (points_[b].ele - points_[a].ele) * t : 0;
  return p;
}

}  // namespace sim
