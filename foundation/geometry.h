// Integer plane geometry: points, directed segments, lines held as three doubles, crossings,
// distances and least-squares line fits. Stateless free functions taking values.
#pragma once

#include "foundation/common.h"

namespace dm {

struct Point {
  int x;
  int y;
};

// A start and an end point; also a direction vector (x2 - x1, y2 - y1).
struct Segment {
  int x1;
  int y1;
  int x2;
  int y2;
};

// a*x + b*y + c = 0, canonically either b = -1 (y = a*x + c) or a = 1, b = 0 (x = -c).
struct LineEq {
  double a;
  double b;
  double c;
};

// The two rounding kinds. Both saturate at the int range; a NaN gives 0.
int RoundHalfAway(double v);    // half away from zero: 2.5 -> 3, -2.5 -> -3
int RoundAddHalfFar(double v);  // RoundAddHalf for values the inline form leaves to it

// trunc(v + 0.5): 2.5 -> 3, -1.7 -> -1. Inline since the grid samplers round every module
// centre: in the open interval below the cast truncates towards zero just as trunc does and
// lands in the int range, and everything else (saturation, NaN) goes out of line.
inline int RoundAddHalf(double v) {
  const double t = v + 0.5;
  if (t > -2147483649.0 && t < 2147483648.0) {
    return static_cast<int>(t);
  }
  return RoundAddHalfFar(v);
}

int NormalizeLine(LineEq* line);
int LineXAtY(LineEq line, int y);
int LineYAtX(LineEq line, int x);
int LineThroughPoints(int x1, int y1, int x2, int y2, LineEq* out);
int PointAlongDirection(Segment direction, double distance, Point origin, Point* out);
int ReverseSegment(Segment s, Segment* out);
int PerpendicularSegment(Segment s, Point p, Segment* out);
int ParallelSegment(Segment s, Point p, Segment* out);
// out may be null: then only tells whether the lines cross (0) or not (ERR_NOT_FOUND).
int IntersectLines(Segment s1, Segment s2, Point* out);
int IntersectLineEqs(LineEq l1, LineEq l2, Point* out);
int BisectorSegment(Segment s1, Segment s2, Segment* out);
int DistanceSquared(Point p, Point q);
double Distance(Point p, Point q);
double PointLineDistanceSquared(Segment s, Point p);
double CosineSquared(int ux, int uy, int vx, int vy);
int FitLine(const Point* points, int count, int xOnY, LineEq* out);
int FitLineBest(const Point* points, int count, LineEq* out);

// Whether (x, y) lies inside or on the convex quadrilateral of corners (xs[k], ys[k]), taken in
// order around it in either direction.
bool InsideConvexQuad(const double xs[4], const double ys[4], double x, double y);

}  // namespace dm
