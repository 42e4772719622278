/*
 * Finds the projective mapping that carries four source points onto four target points, and maps
 * single points with it. Each point pair gives two linear equations, and the 8 x 8 system goes
 * through a general elimination that reports a vanishing pivot as an error. Mapping a point solves
 * the system afresh on each call. Errors pass up unchanged, and the coefficients and the mapped
 * point are written only on success.
 */
#include "foundation/perspective.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "foundation/alloc.h"

namespace dm {
namespace {

// A pivot this small vanishes against 1.0 and marks the system as singular.
bool Negligible(double magnitude) {
  // The test is absolute, whatever the scale of the matrix: in double arithmetic 1e-17 is
  // negligible, 1e-15 is not.
  return magnitude + 1.0 == 1.0;
}

}  // namespace

// Gaussian elimination, back substitution, then undoing the column swaps. A singular system may be
// detected midway, leaving a and b partly reduced, so b holds a solution only when 0 is returned.
int SolveLinearSystem(double* a, double* b, int n) {
  if (a == nullptr || b == nullptr || n < 1) {
    return ERR_BAD_ARG;
  }
  const std::size_t size = static_cast<std::size_t>(n);
  // No caller's matrix of this order could exist in the address space.
  if (static_cast<unsigned long long>(n) * static_cast<unsigned long long>(n) >
      SIZE_MAX / sizeof(double)) {
    return ERR_BAD_ARG;
  }
  int* perm = static_cast<int*>(DmAlloc(size * sizeof(int)));
  if (perm == nullptr) {
    return ERR_NO_MEMORY;
  }
  auto at = [a, size](std::size_t r, std::size_t c) -> double& { return a[r * size + c]; };

  for (std::size_t k = 0; k + 1 < size; ++k) {
    // Full pivoting; among equal magnitudes the first in row-major order stays.
    std::size_t pr = k;
    std::size_t pc = k;
    double m = std::fabs(at(k, k));
    for (std::size_t r = k; r < size; ++r) {
      for (std::size_t c = k; c < size; ++c) {
        const double v = std::fabs(at(r, c));
        if (v > m) {
          m = v;
          pr = r;
          pc = c;
        }
      }
    }
    // Column swaps reorder the unknowns and must be undone at the end; row swaps need no record
    // because b is swapped along.
    perm[k] = static_cast<int>(pc);
    if (Negligible(m)) {
      DmFree(perm);
      return ERR_NOT_FOUND;
    }
    if (pc != k) {
      // Finished rows above k are swapped too, since back substitution still reads their
      // right-hand part.
      for (std::size_t r = 0; r < size; ++r) {
        const double t = at(r, k);
        at(r, k) = at(r, pc);
        at(r, pc) = t;
      }
    }
    if (pr != k) {
      for (std::size_t c = k; c < size; ++c) {
        const double t = at(k, c);
        at(k, c) = at(pr, c);
        at(pr, c) = t;
      }
      const double t = b[k];
      b[k] = b[pr];
      b[pr] = t;
    }
    const double p = at(k, k);
    // The pivot row is scaled to an implied 1 on the diagonal, so back substitution needs no
    // division.
    for (std::size_t c = k + 1; c < size; ++c) {
      at(k, c) /= p;
    }
    b[k] /= p;
    for (std::size_t r = k + 1; r < size; ++r) {
      const double f = at(r, k);
      for (std::size_t c = k + 1; c < size; ++c) {
        at(r, c) -= f * at(k, c);
      }
      b[r] -= f * b[k];
    }
  }

  // The loop above stops before the last pivot, so it is tested and divided out here; for n = 1
  // this is the whole elimination.
  const double v = at(size - 1, size - 1);
  if (Negligible(std::fabs(v))) {
    DmFree(perm);
    return ERR_NOT_FOUND;
  }
  b[size - 1] /= v;
  for (std::size_t i = size - 1; i-- > 0;) {
    double sum = 0.0;
    for (std::size_t c = i + 1; c < size; ++c) {
      sum += at(i, c) * b[c];
    }
    b[i] -= sum;
  }

  perm[size - 1] = n - 1;
  // Swaps are undone last to first: after 0 with 2, then 1 with 2, the exchange of 1 and 2 is
  // reversed first.
  for (std::size_t i = size; i-- > 0;) {
    const std::size_t j = static_cast<std::size_t>(perm[i]);
    if (j != i) {
      const double t = b[i];
      b[i] = b[j];
      b[j] = t;
    }
  }
  DmFree(perm);
  return 0;
}

int SolvePerspective(const Point target[4], const Point source[4], PerspectiveCoeffs* h) {
  if (target == nullptr || source == nullptr || h == nullptr) {
    return ERR_BAD_ARG;
  }
  double a[64];
  double b[8];
  for (int i = 0; i < 4; ++i) {
    const double u = source[i].x;
    const double v = source[i].y;
    const double x = target[i].x;
    const double y = target[i].y;
    // Multiplying the mapping out by its denominator makes it linear in h. Source (2, 3) to target
    // (10, 20) gives the x row 2, 3, 1, 0, 0, 0, -20, -30 with right-hand side 10.
    double* rowX = a + 8 * i;
    double* rowY = a + 8 * (4 + i);
    rowX[0] = u;
    rowX[1] = v;
    rowX[2] = 1.0;
    rowX[3] = 0.0;
    rowX[4] = 0.0;
    rowX[5] = 0.0;
    rowX[6] = -u * x;
    rowX[7] = -v * x;
    b[i] = x;
    rowY[0] = 0.0;
    rowY[1] = 0.0;
    rowY[2] = 0.0;
    rowY[3] = u;
    rowY[4] = v;
    rowY[5] = 1.0;
    rowY[6] = -u * y;
    rowY[7] = -v * y;
    b[4 + i] = y;
  }
  const int status = SolveLinearSystem(a, b, 8);
  if (status != 0) {
    return status;
  }
  for (int i = 0; i < 8; ++i) {
    h->h[i] = b[i];
  }
  return 0;
}

int MapPointPerspective(const Point target[4], const Point source[4], int u, int v, Point* out) {
  if (out == nullptr) {
    return ERR_BAD_ARG;
  }
  PerspectiveCoeffs h;
  // Null target or source arrays are rejected inside this call.
  const int status = SolvePerspective(target, source, &h);
  if (status != 0) {
    return status;
  }
  const double du = u;
  const double dv = v;
  const double w = h.h[6] * du + h.h[7] * dv + 1.0;
  const double x = (h.h[0] * du + h.h[1] * dv + h.h[2]) / w;
  const double y = (h.h[3] * du + h.h[4] * dv + h.h[5]) / w;
  // A point on the vanishing line (w = 0) has no image in the target frame.
  if (!std::isfinite(x) || !std::isfinite(y)) {
    return ERR_NOT_FOUND;
  }
  *out = Point{RoundAddHalf(x), RoundAddHalf(y)};
  return 0;
}

}  // namespace dm
