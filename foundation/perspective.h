// Plane projective mapping between two quadrilaterals.
#pragma once

#include "foundation/geometry.h"

namespace dm {

// (u, v) -> (X, Y): w = h[6]u + h[7]v + 1, X = (h[0]u + h[1]v + h[2]) / w,
// Y = (h[3]u + h[4]v + h[5]) / w.
struct PerspectiveCoeffs {
  double h[8];
};

// a is n x n row-major and destroyed; b is the right-hand side in, the solution out.
int SolveLinearSystem(double* a, double* b, int n);
int SolvePerspective(const Point target[4], const Point source[4], PerspectiveCoeffs* h);
int MapPointPerspective(const Point target[4], const Point source[4], int u, int v, Point* out);

}  // namespace dm
