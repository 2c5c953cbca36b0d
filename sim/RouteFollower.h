// RouteFollower: where a virtual vehicle is on a route after riding a distance, so that a desktop
// run records a track as a phone would. The route is a GPX file's track (or route) points, or a
// built-in loop; past its end the vehicle rides it again from the start.
//
// Contract:
//  1. Positions are interpolated along the route by distance (great-circle between points).
//  2. A route of fewer than two distinct points is refused (load fails with a message).
//  3. Pure: no clock, no thread of its own.
#pragma once

#include <string>
#include <vector>

namespace sim {

struct RoutePoint {
  double lat = 0, lon = 0;
  double ele = 0;
  bool hasEle = false;
};

class RouteFollower {
 public:
  // "loop": the built-in loop (about 2.4 km); anything else is a GPX file's path.
  bool load(const std::string& route, std::string* error);
  // Reads the points of a GPX document (<trkpt> or <rtept>, with <ele> when given).
  bool loadGpxText(const std::string& text, std::string* error);
  void setPoints(std::vector<RoutePoint> points);

  double lengthMetres() const { return cumulative_.empty() ? 0 : cumulative_.back(); }
  // The position after riding `metres` from the route's start (wrapping past its end).
  RoutePoint at(double metres) const;
  size_t size() const { return points_.size(); }

  static std::vector<RoutePoint> builtInLoop();
  static double distanceMetres(const RoutePoint& a, const RoutePoint& b);

 private:
  std::vector<RoutePoint> points_;
  std::vector<double> cumulative_;
};

}  // namespace sim
