// Scenes for the mesh stage's tests: synthetic region layouts (finder L and timing borders per
// region, random data inside) or whole symbols, rendered flat or bent, binarised as the stage
// does, with the candidate the locator would hand over built from the drawn corners.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "mesh/context.h"
#include "mesh/mesh.h"
#include "testkit/scene.h"

namespace dm::meshtest {

// regionColumns x regionRows regions of regionWidth x regionHeight modules each, laid out as
// in a symbol: each region has its solid L on the left and bottom, alternating modules along
// the top and right (dark at the left end of the top and the bottom end of the right side).
inline testkit::Modules RegionLayout(int regionColumns, int regionRows, int regionWidth,
                                     int regionHeight, std::uint64_t seed = 1) {
  testkit::Modules m;
  m.rows = regionRows * regionHeight;
  m.columns = regionColumns * regionWidth;
  m.cells.assign(static_cast<std::size_t>(m.rows) * m.columns, 0);
  testkit::Rng rng(seed);
  for (int y = 0; y < m.rows; ++y) {
    for (int x = 0; x < m.columns; ++x) {
      const int ry = y % regionHeight;
      const int rx = x % regionWidth;
      int dark;
      if (rx == 0 || ry == regionHeight - 1) {
        dark = 1;
      } else if (ry == 0) {
        dark = rx % 2 == 0;
      } else if (rx == regionWidth - 1) {
        dark = (regionHeight - 1 - ry) % 2 == 0;
      } else {
        dark = rng.Below(2);
      }
      m.cells[static_cast<std::size_t>(y) * m.columns + x] = static_cast<std::uint8_t>(dark);
    }
  }
  return m;
}

struct StageScene {
  testkit::Scene scene;
  std::vector<std::uint8_t> pixels;  // binarised
  MeshCandidate candidate{};
};

inline Point PixelOf(testkit::PointF p) {
  return Point{static_cast<int>(std::floor(p.x)), static_cast<int>(std::floor(p.y))};
}

// The candidate's arms run from the corner of the L along the outer edges of the finder.
inline MeshCandidate CandidateFromCorners(const testkit::Scene& scene) {
  using testkit::PointF;
  const PointF bl = scene.corners[testkit::CORNER_BOTTOM_LEFT];
  const PointF tl = scene.corners[testkit::CORNER_TOP_LEFT];
  const PointF br = scene.corners[testkit::CORNER_BOTTOM_RIGHT];
  // Points half a pixel inside the symbol, so that they fall on the finder's own pixels.
  auto inside = [](PointF p, PointF towards1, PointF towards2) {
    auto unit = [](PointF a, PointF b) {
      const double dx = b.x - a.x, dy = b.y - a.y, l = std::hypot(dx, dy);
      return PointF{dx / l, dy / l};
    };
    const PointF u = unit(p, towards1), v = unit(p, towards2);
    return PointF{p.x + 0.5 * (u.x + v.x), p.y + 0.5 * (u.y + v.y)};
  };
  const PointF tr = scene.corners[testkit::CORNER_TOP_RIGHT];
  const Point c = PixelOf(inside(bl, tl, br));
  const Point a = PixelOf(inside(tl, bl, tr));
  const Point b = PixelOf(inside(br, bl, tr));
  MeshCandidate m{};
  const std::int32_t v[11] = {c.x, c.y, a.x, a.y, c.x, c.y, b.x, b.y, c.x, c.y, 0};
  for (int k = 0; k < 11; ++k) {
    m.v[k] = v[k];
  }
  return m;
}

inline bool RenderStageScene(const testkit::Modules& symbol, const testkit::SceneParams& params,
                             StageScene* out, std::string* error) {
  if (!testkit::RenderScene(symbol, params, &out->scene, error)) {
    return false;
  }
  out->pixels = out->scene.image.pixels;
  const int w = out->scene.image.width, h = out->scene.image.height;
  if (BinarizeStageImage(GrayView{out->pixels.data(), w, h, w}) != OK) {
    *error = "binarisation failed";
    return false;
  }
  out->candidate = CandidateFromCorners(out->scene);
  return true;
}

// A flat symbol with a camera's slight blur and noise. Without them a symbol drawn on whole
// pixels whose modules fall exactly on the binarisation's tiles (a tile a sixteenth of the image
// wide) would give uniform tiles only, which all turn light.
inline testkit::SceneParams FlatParams(double moduleSize = 6.0) {
  testkit::SceneParams p;
  p.moduleSize = moduleSize;
  p.blurSigma = 0.5;
  p.noiseSigma = 2.0;
  p.supersample = 2;
  p.quietZone = 4.0;
  p.dark = 20.0;
  p.light = 230.0;
  return p;
}

inline void InitStageContext(MeshContext* context, StageScene* s) {
  InitMeshContext(context, s->pixels.data(), s->scene.image.width, s->scene.image.height,
                  s->scene.image.width, &s->candidate);
}

}  // namespace dm::meshtest
