#include "testkit/sceneset.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace dm::testkit {

namespace {

constexpr double kPi = 3.14159265358979323846;

constexpr int kFirstLarge = 15;  // 64 x 64, the first size with 16 data regions

// The schemes GS1 fields are written in: those whose runs end back in ASCII wherever they stop.
constexpr Scheme kGs1Schemes[4] = {Scheme::Ascii, Scheme::C40, Scheme::Text, Scheme::X12};

constexpr Scheme kSchemes[6] = {Scheme::Ascii, Scheme::C40,     Scheme::Text,
                                Scheme::X12,   Scheme::Edifact, Scheme::Base256};

void SetError(std::string* error, const std::string& text) {
  if (error != nullptr) {
    *error = text;
  }
}

// The look shared by the camera-like categories: a little optical blur, a little sensor noise,
// the symbol placed off the pixel grid.
void CameraLook(Rng& rng, int size, SceneParams* p) {
  p->moduleSize = std::min(rng.Uniform(3.0, 6.0), 480.0 / size);
  p->moduleSize = std::max(p->moduleSize, 2.0);
  p->quietZone = rng.Uniform(2.0, 4.0);
  p->dark = rng.Uniform(10.0, 50.0);
  p->light = rng.Uniform(195.0, 245.0);
  p->offset = PointF{rng.Uniform(-2.0, 2.0), rng.Uniform(-2.0, 2.0)};
  p->blurSigma = rng.Uniform(0.3, 0.6);
  p->noiseSigma = rng.Uniform(1.0, 2.5);
}

void Clean(Rng& rng, int size, int index, SceneParams* p) {
  // Even indices use whole pixels per module, odd ones fractional sizes.
  double m = index % 2 == 0 ? 3 + rng.Below(6) : rng.Uniform(2.5, 7.0);
  p->moduleSize = std::max(2.0, std::min(m, 480.0 / size));
  if (index % 2 == 0) {
    p->moduleSize = std::floor(p->moduleSize);
  }
  p->quietZone = 2 + rng.Below(3);
  p->dark = rng.Uniform(0.0, 40.0);
  p->light = rng.Uniform(210.0, 255.0);
}

void Rotated(Rng& rng, int size, int, SceneParams* p) {
  CameraLook(rng, size, p);
  p->angleDegrees = rng.Uniform(0.0, 360.0);
}

void Perspective(Rng& rng, int size, int, SceneParams* p) {
  CameraLook(rng, size, p);
  const double side = size * p->moduleSize;
  const double a = rng.Uniform(0.0, 2.0 * kPi);
  const double ca = std::cos(a), sa = std::sin(a);
  const double square[4][2] = {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}};
  std::array<PointF, 4> c;
  for (int attempt = 0;; ++attempt) {
    for (int k = 0; k < 4; ++k) {
      const double x = square[k][0] * side + rng.Uniform(-0.12, 0.12) * side;
      const double y = square[k][1] * side + rng.Uniform(-0.12, 0.12) * side;
      c[k] = PointF{x * ca - y * sa, x * sa + y * ca};
    }
    // Keep the quadrilateral convex and no side shorter than half the square's.
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
      const PointF o = c[k], u = c[(k + 1) % 4], w = c[(k + 2) % 4];
      const double cross = (u.x - o.x) * (w.y - o.y) - (u.y - o.y) * (w.x - o.x);
      ok = ok && cross > 0.0 && std::hypot(u.x - o.x, u.y - o.y) > 0.5 * side;
    }
    if (ok || attempt > 50) {
      break;
    }
  }
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  for (const PointF& q : c) {
    minX = std::min(minX, q.x), maxX = std::max(maxX, q.x);
    minY = std::min(minY, q.y), maxY = std::max(maxY, q.y);
  }
  const double pad = (p->quietZone + 2.0) * p->moduleSize * 1.3;
  p->width = static_cast<int>(std::ceil(maxX - minX + 2 * pad));
  p->height = static_cast<int>(std::ceil(maxY - minY + 2 * pad));
  for (int k = 0; k < 4; ++k) {
    p->corners[k] = PointF{c[k].x - minX + pad, c[k].y - minY + pad};
  }
  p->useCorners = true;
}

// Four laps over the squares. The first is the set's original bent scenes, kept as they were
// (20 to 60 degrees of arc, the axis along the columns) so that figures and names from before
// still hold; then 30 to 90 degrees with the axis along the columns, along the rows, and on a
// diagonal. The margin makes room for the middle of the symbol, which the bend brings nearer
// the camera and so draws larger than its ends.
void Bent(Rng& rng, int size, int index, SceneParams* p) {
  CameraLook(rng, size, p);
  const int lap = index / static_cast<int>(SquareSizes().size());
  if (lap == 0) {
    p->bendDegrees = rng.Uniform(20.0, 60.0);
    p->angleDegrees = 90.0 * rng.Below(4) + rng.Uniform(-15.0, 15.0);
    return;
  }
  p->bendDegrees = rng.Uniform(30.0, 90.0);
  p->angleDegrees = 90.0 * rng.Below(4) + rng.Uniform(-15.0, 15.0);
  p->bendAxisDegrees = lap == 1   ? 0.0
                       : lap == 2 ? 90.0
                                  : 45.0 + 90.0 * rng.Below(2) + rng.Uniform(-8.0, 8.0);
  const double axis = p->bendAxisDegrees * kPi / 180.0;
  const double extent = (std::fabs(std::cos(axis)) + std::fabs(std::sin(axis))) * size;
  const double half = p->bendDegrees * kPi / 360.0;
  const double radius = extent / 2.0 / half, distance = 3.0 * extent;
  const double edgeScale = distance / (distance + radius * (1.0 - std::cos(half)));
  // The farthest point along the axis from the centre: half the side, or a corner's distance
  // on the diagonal.
  const double along = size / 2.0 * (std::fabs(std::cos(axis)) + std::fabs(std::sin(axis)));
  p->margin = along * (1.0 / edgeScale - 1.0) + 0.5;
}

// A strongly tilted view from near by: the symbol's plane turned 40 to 60 degrees away from the
// camera about any line in it, seen by a pinhole camera one to two and a half symbol sides
// away, so that the largest module pitch is two to four and a half times the smallest. The mean
// module is the camera look's, but no module is drawn under 2 pixels along either axis; the image
// is about three times the symbol's area.
void SteepPerspective(Rng& rng, int size, int, SceneParams* p) {
  CameraLook(rng, size, p);
  const double tilt = rng.Uniform(40.0, 60.0) * kPi / 180.0;
  const double hinge = rng.Uniform(0.0, 2.0 * kPi);  // the line in the plane it turns about
  const double spin = rng.Uniform(0.0, 2.0 * kPi);
  const double distance = rng.Uniform(1.0, 2.5);  // symbol sides
  // A point (x, y) of the unit square centred on the origin, spun in its plane, turned about
  // the hinge (Rodrigues' formula for a unit axis in the plane), moved out to the distance and
  // projected.
  const double hx = std::cos(hinge), hy = std::sin(hinge);
  const double ct = std::cos(tilt), st = std::sin(tilt);
  const auto project = [&](double x, double y) {
    const double sx = x * std::cos(spin) - y * std::sin(spin);
    const double sy = x * std::sin(spin) + y * std::cos(spin);
    const double along = sx * hx + sy * hy;                   // on the hinge: stays
    const double ax = sx - along * hx, ay = sy - along * hy;  // across it: turns
    const double px = along * hx + ax * ct, py = along * hy + ay * ct;
    const double pz = (ax * hy - ay * hx) * st + distance;
    return PointF{px / pz, py / pz};
  };
  const double square[4][2] = {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}};
  std::array<PointF, 4> c;
  for (int k = 0; k < 4; ++k) {
    c[k] = project(square[k][0], square[k][1]);
  }
  // The smallest module pitch along either axis, over a grid of the square (it need not be
  // at a corner: a module's width and its height shrink in different places).
  const double step = 1.0 / size;
  double minPitch = 1e300;
  for (int i = 0; i <= 16; ++i) {
    for (int j = 0; j <= 16; ++j) {
      const double x = -0.5 + (1.0 - step) * i / 16, y = -0.5 + (1.0 - step) * j / 16;
      const PointF o = project(x, y), a = project(x + step, y), b = project(x, y + step);
      minPitch =
          std::min({minPitch, std::hypot(a.x - o.x, a.y - o.y), std::hypot(b.x - o.x, b.y - o.y)});
    }
  }
  double area = 0.0;
  for (int k = 0; k < 4; ++k) {
    area += c[k].x * c[(k + 1) % 4].y - c[(k + 1) % 4].x * c[k].y;
  }
  area = std::fabs(area) / 2.0;
  const double meanPitch = std::sqrt(area) / size;
  const double scale = std::max(p->moduleSize / meanPitch, 2.0 / minPitch);
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  double maxPitch = 0.0;
  for (int k = 0; k < 4; ++k) {
    c[k].x *= scale;
    c[k].y *= scale;
    minX = std::min(minX, c[k].x), maxX = std::max(maxX, c[k].x);
    minY = std::min(minY, c[k].y), maxY = std::max(maxY, c[k].y);
    const PointF n = c[(k + 1) % 4];
    maxPitch = std::max(maxPitch, std::hypot(n.x - c[k].x, n.y - c[k].y) / size);
  }
  const double boxW = maxX - minX, boxH = maxY - minY;
  const double fill = std::sqrt(3.0 * area * scale * scale / (boxW * boxH));
  const double pad = p->quietZone * maxPitch + 2.0;
  const double width = std::max(fill * boxW, boxW + 2.0 * pad);
  const double height = std::max(fill * boxH, boxH + 2.0 * pad);
  p->width = static_cast<int>(std::ceil(width));
  p->height = static_cast<int>(std::ceil(height));
  // Centred, then moved by up to a quarter of the room left beyond the quiet zone.
  const double shiftX = rng.Uniform(-0.25, 0.25) * (width - boxW - 2.0 * pad);
  const double shiftY = rng.Uniform(-0.25, 0.25) * (height - boxH - 2.0 * pad);
  for (int k = 0; k < 4; ++k) {
    p->corners[k] = PointF{c[k].x - minX + (width - boxW) / 2.0 + shiftX,
                           c[k].y - minY + (height - boxH) / 2.0 + shiftY};
  }
  p->useCorners = true;
}

// A sheet that waves gently: rows and columns swing by up to half a module across the wave's
// travel, over waves of 8 modules up to about the symbol's size.
void Waving(Rng& rng, int size, int, SceneParams* p) {
  CameraLook(rng, size, p);
  p->angleDegrees = rng.Uniform(0.0, 360.0);
  p->waveAmplitude = rng.Uniform(0.2, 0.5);
  p->waveLength = rng.Uniform(std::max(8.0, size / 5.0), std::max(16.0, size / 1.5));
  p->waveDegrees = rng.Uniform(0.0, 360.0);
  p->wavePhaseDegrees = rng.Uniform(0.0, 360.0);
}

// A wide-angle camera's barrel distortion with the symbol off the image centre, so that its
// sides bow and its modules shrink towards the image's edge. The layout is chosen in units of
// the symbol's box (with its quiet zone): a 4:3 image 1.9 to 2.6 boxes wide, the symbol pushed
// 60 to 100 % of the way towards the left or right edge and up to 70 % up or down; the module size
// is then raised where the lens would squeeze a module under 2.2 pixels. Turned at most 20 degrees
// off a quarter turn, so that a box of that size fits off the centre. Wide-angle lenses also darken
// the corners.
void Barrel(Rng& rng, int size, int, SceneParams* p) {
  CameraLook(rng, size, p);
  p->angleDegrees = 90.0 * rng.Below(4) + rng.Uniform(-20.0, 20.0);
  p->lensK1 = rng.Uniform(-0.32, -0.15);
  p->lensK2 = rng.Uniform(0.02, 0.06);
  p->vignette = rng.Uniform(0.05, 0.2);
  const double spread = rng.Uniform(1.9, 2.6);
  const double side = rng.Chance(0.5) ? 1.0 : -1.0;
  const double push = rng.Uniform(0.6, 1.0), rise = rng.Uniform(-0.7, 0.7);
  const double turn = p->angleDegrees * kPi / 180.0;
  const double ext = (std::fabs(std::cos(turn)) + std::fabs(std::sin(turn))) / 2.0;
  const double w = spread, h = 0.75 * spread;
  const double ox = side * push * (w / 2.0 - ext - 0.02);
  const double oy = rise * (h / 2.0 - ext - 0.02);
  // How far out the symbol's farthest corner (not its quiet zone's) reaches, in half diagonals.
  const double inner = ext * size / (size + 2.0 * p->quietZone);
  const double reach =
      std::hypot(std::fabs(ox) + inner, std::fabs(oy) + inner) / (std::hypot(w, h) / 2.0);
  const double r2 = reach * reach;
  const double squeeze = 1.0 + 3.0 * p->lensK1 * r2 + 5.0 * p->lensK2 * r2 * r2;
  p->moduleSize = std::max(p->moduleSize, 2.2 / squeeze);
  const double box = (size + 2.0 * p->quietZone) * p->moduleSize;
  p->width = static_cast<int>(std::ceil(w * box));
  p->height = static_cast<int>(std::ceil(h * box));
  p->offset = PointF{ox * box, oy * box};
}

void Blurred(Rng& rng, int size, int, SceneParams* p) {
  CameraLook(rng, size, p);
  p->moduleSize = std::max(2.0, std::min(rng.Uniform(4.0, 7.0), 480.0 / size));
  p->blurSigma = rng.Uniform(0.2, 0.45) * p->moduleSize;
  p->angleDegrees = rng.Uniform(-10.0, 10.0);
}

void Noisy(Rng& rng, int size, int, SceneParams* p) {
  CameraLook(rng, size, p);
  p->noiseSigma = rng.Uniform(8.0, 24.0);
  p->angleDegrees = rng.Uniform(-10.0, 10.0);
}

void LowContrast(Rng& rng, int size, int, SceneParams* p) {
  CameraLook(rng, size, p);
  const double mid = rng.Uniform(90.0, 160.0), contrast = rng.Uniform(25.0, 60.0);
  p->dark = mid - contrast / 2;
  p->light = mid + contrast / 2;
  p->noiseSigma = rng.Uniform(0.5, 1.5);
  p->angleDegrees = rng.Uniform(-10.0, 10.0);
}

void UnevenLight(Rng& rng, int size, int, SceneParams* p) {
  CameraLook(rng, size, p);
  p->light = rng.Uniform(225.0, 252.0);
  p->illumination = rng.Uniform(0.3, 0.7);
  p->illuminationAngle = rng.Uniform(0.0, 360.0);
  p->vignette = rng.Uniform(0.1, 0.4);
  p->angleDegrees = rng.Uniform(-10.0, 10.0);
}

void SmallModules(Rng& rng, int size, int, SceneParams* p) {
  CameraLook(rng, size, p);
  p->moduleSize = rng.Uniform(1.5, 2.5);
  p->blurSigma = rng.Uniform(0.25, 0.45);
  p->angleDegrees = rng.Uniform(-10.0, 10.0);
}

void LargeSymbols(Rng& rng, int size, int, SceneParams* p) {
  CameraLook(rng, size, p);
  p->moduleSize = std::max(2.0, std::min(rng.Uniform(2.5, 4.0), 600.0 / size));
  p->angleDegrees = rng.Uniform(-10.0, 10.0);
}

void Cluttered(Rng& rng, int size, int, SceneParams* p) {
  CameraLook(rng, size, p);
  p->quietZone = rng.Uniform(2.0, 3.0);
  p->margin = rng.Uniform(6.0, 12.0);
  p->clutter = 8 + rng.Below(17);
  p->angleDegrees = rng.Uniform(0.0, 360.0);
}

// Rectangles of either kind, turned a quarter at a time and a little more, so that the long
// side runs across or down the image.
void Rectangles(Rng& rng, int size, int, SceneParams* p) {
  CameraLook(rng, size, p);
  p->angleDegrees = 90.0 * rng.Below(4) + rng.Uniform(-10.0, 10.0);
}

void Inverted(Rng& rng, int size, int, SceneParams* p) {
  CameraLook(rng, size, p);
  p->invert = true;
  p->angleDegrees = rng.Uniform(-10.0, 10.0);
}

void Mirrored(Rng& rng, int size, int, SceneParams* p) {
  CameraLook(rng, size, p);
  p->mirror = true;
  p->angleDegrees = rng.Uniform(0.0, 360.0);
}

// The image ends at the symbol (even indices) or one pixel beyond it (odd ones), upright.
void NoQuietZone(Rng& rng, int size, int index, SceneParams* p) {
  CameraLook(rng, size, p);
  double m = index % 4 < 2 ? 3 + rng.Below(4) : rng.Uniform(2.5, 6.0);
  p->moduleSize = std::max(2.0, std::min(m, 480.0 / size));
  p->quietZone = index % 2 == 0 ? 0.0 : 1.0 / p->moduleSize;
  p->offset = PointF{};
  p->blurSigma = rng.Uniform(0.2, 0.45);
}

void TinyModules(Rng& rng, int size, int, SceneParams* p) {
  CameraLook(rng, size, p);
  p->moduleSize = rng.Uniform(1.5, 2.2);
  p->blurSigma = rng.Uniform(0.2, 0.4);
  p->noiseSigma = rng.Uniform(0.5, 2.0);
  p->angleDegrees = rng.Uniform(-10.0, 10.0);
}

// Dot-peened or ink-jet marks: round dots 60 to 90 % of the module wide.
void Dotted(Rng& rng, int size, int, SceneParams* p) {
  CameraLook(rng, size, p);
  p->moduleSize = std::max(2.5, std::min(rng.Uniform(3.5, 7.0), 480.0 / size));
  p->dotDiameter = rng.Uniform(0.6, 0.9);
  p->angleDegrees = rng.Uniform(-10.0, 10.0);
}

void Gs1(Rng& rng, int size, int, SceneParams* p) {
  CameraLook(rng, size, p);
  p->angleDegrees = rng.Uniform(-10.0, 10.0);
}

enum class SizeSet { Squares, LargeSquares, Rectangles, Extended };
enum class Kind { Single, Gs1, Multi, Rack };

struct Category {
  const char* name;
  int count;
  SizeSet sizes;
  void (*make)(Rng& rng, int size, int index, SceneParams* p);
  Kind kind = Kind::Single;
};

const Category kCategories[] = {
    {"clean", 48, SizeSet::Squares, Clean},
    {"rotated", 36, SizeSet::Squares, Rotated},
    {"perspective", 36, SizeSet::Squares, Perspective},
    {"bent", 96, SizeSet::Squares, Bent},
    {"blurred", 24, SizeSet::Squares, Blurred},
    {"noisy", 24, SizeSet::Squares, Noisy},
    {"lowcontrast", 24, SizeSet::Squares, LowContrast},
    {"unevenlight", 24, SizeSet::Squares, UnevenLight},
    {"smallmodules", 24, SizeSet::Squares, SmallModules},
    {"largesymbols", 27, SizeSet::LargeSquares, LargeSymbols},
    {"cluttered", 24, SizeSet::Squares, Cluttered},
    {"rectangles", 24, SizeSet::Rectangles, Rectangles},
    {"dmre", 36, SizeSet::Extended, Rectangles},
    {"inverted", 24, SizeSet::Squares, Inverted},
    {"mirrored", 24, SizeSet::Squares, Mirrored},
    {"noquietzone", 24, SizeSet::Squares, NoQuietZone},
    {"tinymodules", 24, SizeSet::Squares, TinyModules},
    {"dotted", 24, SizeSet::Squares, Dotted},
    {"gs1", 24, SizeSet::Squares, Gs1, Kind::Gs1},
    {"multi", 24, SizeSet::Squares, nullptr, Kind::Multi},
    {"rack", 24, SizeSet::Squares, nullptr, Kind::Rack},
    {"steepperspective", 24, SizeSet::Squares, SteepPerspective},
    {"waving", 24, SizeSet::Squares, Waving},
    {"barrel", 24, SizeSet::Squares, Barrel},
};

// The sizes a category walks, as (rows, columns); LargeSquares walks the squares from 64 x 64.
const std::vector<std::pair<int, int>>& SizesOf(SizeSet set) {
  static const std::vector<std::pair<int, int>> squares = [] {
    std::vector<std::pair<int, int>> v;
    for (int s : SquareSizes()) {
      v.emplace_back(s, s);
    }
    return v;
  }();
  static const std::vector<std::pair<int, int>> rectangles = {{8, 18},  {8, 32},  {12, 26},
                                                              {12, 36}, {16, 36}, {16, 48}};
  static const std::vector<std::pair<int, int>> extended = ExtendedRectangleSizes();
  switch (set) {
    case SizeSet::Rectangles:
      return rectangles;
    case SizeSet::Extended:
      return extended;
    default:
      return squares;
  }
}

const Category* FindCategory(std::string_view name) {
  for (const Category& c : kCategories) {
    if (name == c.name) {
      return &c;
    }
  }
  return nullptr;
}

// Characters each scheme encodes in its own values (no shifts), so that the text stays in the
// scheme it is meant to exercise.
std::string RandomText(Rng& rng, Scheme scheme, int length) {
  static const char kUpper[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ";
  static const char kLower[] = "abcdefghijklmnopqrstuvwxyz0123456789 ";
  static const char kX12[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 *>\r";
  std::string text;
  while (static_cast<int>(text.size()) < length) {
    switch (scheme) {
      case Scheme::Ascii:
        if (rng.Chance(0.25)) {
          for (int n = 2 + rng.Below(7); n > 0; --n) {
            text.push_back(static_cast<char>('0' + rng.Below(10)));
          }
        } else if (rng.Chance(0.03)) {
          text.push_back(static_cast<char>(128 + rng.Below(128)));
        } else {
          text.push_back(static_cast<char>(32 + rng.Below(95)));
        }
        break;
      case Scheme::C40:
        text.push_back(kUpper[rng.Below(sizeof kUpper - 1)]);
        break;
      case Scheme::Text:
        text.push_back(kLower[rng.Below(sizeof kLower - 1)]);
        break;
      case Scheme::X12:
        text.push_back(kX12[rng.Below(sizeof kX12 - 1)]);
        break;
      case Scheme::Edifact:
        text.push_back(static_cast<char>(32 + rng.Below(63)));
        break;
      case Scheme::Base256:
        text.push_back(static_cast<char>(rng.Below(256)));
        break;
    }
  }
  text.resize(length);
  return text;
}

double CharactersPerCodeword(Scheme scheme) {
  switch (scheme) {
    case Scheme::Ascii:
      return 1.3;
    case Scheme::C40:
    case Scheme::Text:
    case Scheme::X12:
      return 1.5;
    case Scheme::Edifact:
      return 1.33;
    case Scheme::Base256:
      return 1.0;
  }
  return 1.0;
}

std::uint64_t NameHash(std::string_view s) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (char c : s) {
    h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  }
  return h;
}

// The number of data codewords the encoder uses for `text` in a symbol of `capacity` data
// codewords. EDIFACT near the symbol's end leaves the last characters to ASCII without its
// Unlatch, which changes the count.
int StreamLength(const std::string& text, Scheme scheme, int capacity) {
  std::vector<std::uint8_t> cw;
  if (!EncodeInScheme(text, scheme, &cw)) {
    return std::numeric_limits<int>::max();
  }
  if (scheme == Scheme::Edifact) {
    const std::size_t whole = text.size() / 4 * 4;
    const int groups = 1 + static_cast<int>(whole / 4 * 3);
    if (capacity - groups <= 2) {
      std::vector<std::uint8_t> tail;
      EncodeInScheme(std::string_view(text).substr(whole), Scheme::Ascii, &tail);
      return groups + static_cast<int>(tail.size());
    }
  }
  return static_cast<int>(cw.size());
}

// The longest prefix of a random text of about `fill` of the size's capacity that the size
// holds; false when even one character does not fit.
bool FitText(Rng& rng, Scheme scheme, int rows, int columns, double fill, std::string* text) {
  const int capacity = SymbolDataCodewords(rows, columns);
  int length = std::max(1, static_cast<int>(capacity * fill * CharactersPerCodeword(scheme)));
  const std::string full = RandomText(rng, scheme, length);
  Modules m;
  // The codeword count rules out most lengths cheaply; only a length that should fit pays for
  // a whole symbol.
  const auto fits = [&](int n) {
    const std::string prefix = full.substr(0, n);
    return StreamLength(prefix, scheme, capacity) <= capacity &&
           EncodeText(prefix, scheme, &m, rows, columns);
  };
  while (length > 0 && !fits(length)) {
    length -= std::max(1, length / 16);
  }
  if (length <= 0) {
    return false;
  }
  *text = full.substr(0, length);
  return true;
}

// GS1 element strings: FNC1 first, then application identifiers with their data, and FNC1 after
// every field of variable length that another follows. Each field is written in `scheme` and
// the scheme's run ends in ASCII, where the FNC1 codeword lives. The bytes a reader returns
// are the fields with GS (0x1D) for each separating FNC1; the leading one writes nothing.
bool Gs1Data(Rng& rng, Scheme scheme, int rows, int columns, double fill, std::string* bytes,
             std::vector<std::uint8_t>* codewords) {
  struct Ai {
    const char* id;
    int length;  // fixed, or the most for a variable field
    bool variable;
  };
  static const Ai kAis[] = {{"01", 14, false}, {"17", 6, false}, {"11", 6, false},
                            {"10", 20, true},  {"21", 20, true}, {"240", 30, true},
                            {"90", 30, true}};
  static const char kAlnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const int capacity = SymbolDataCodewords(rows, columns);
  const int target = std::max(std::min(capacity, 6), static_cast<int>(capacity * fill));
  std::vector<std::uint8_t> cw = {232};
  std::string out;
  bool open = false;  // the last field has a variable length: another needs FNC1 before it
  for (int attempt = 0; attempt < 40; ++attempt) {
    const Ai& ai = kAis[rng.Below(7)];
    const int n = ai.variable ? 1 + rng.Below(ai.length) : ai.length;
    std::string field = ai.id;
    for (int k = 0; k < n; ++k) {
      field.push_back(ai.variable ? kAlnum[rng.Below(36)] : static_cast<char>('0' + rng.Below(10)));
    }
    std::vector<std::uint8_t> run;
    if (!EncodeInScheme(field, scheme, &run)) {
      return false;
    }
    if (static_cast<int>(cw.size() + (open ? 1 : 0) + run.size()) > target) {
      continue;  // another, shorter field may still fit
    }
    if (open) {
      cw.push_back(232);
      out.push_back('\x1D');
    }
    cw.insert(cw.end(), run.begin(), run.end());
    out += field;
    open = ai.variable;
  }
  Modules m;
  if (out.empty() || !EncodeSymbol(cw, rows, columns, &m)) {
    return false;
  }
  *bytes = out;
  *codewords = cw;
  return true;
}

// Several symbols in one image: a few small ones of every kind (multi), or a rack of 12 x 8
// tubes with a 14 x 14 symbol on each bottom at 4 pixels per module, turned any way (rack).
bool MakeComposite(const Category& cat, int index, int ordinal, SceneCase* sc, std::string* error) {
  static const std::pair<int, int> kMultiSizes[] = {
      {10, 10}, {12, 12}, {14, 14}, {16, 16}, {18, 18}, {20, 20}, {22, 22}, {24, 24},
      {26, 26}, {32, 32}, {36, 36}, {40, 40}, {8, 18},  {8, 32},  {12, 26}, {12, 36},
      {16, 36}, {16, 48}, {8, 48},  {12, 64}, {16, 64}, {20, 36}, {22, 48}, {26, 40}};
  constexpr int kMultiSizeCount = sizeof kMultiSizes / sizeof kMultiSizes[0];
  const bool rack = cat.kind == Kind::Rack;
  Rng rng(MixSeed(sc->seed, 0xC0u));
  SceneParams& look = sc->params;
  look.dark = rng.Uniform(10.0, 50.0);
  look.light = rng.Uniform(195.0, 245.0);
  look.blurSigma = rng.Uniform(0.3, 0.7);
  look.noiseSigma = rng.Uniform(1.0, 3.0);
  if (rack) {
    look.illumination = rng.Uniform(0.0, 0.3);
    look.illuminationAngle = rng.Uniform(0.0, 360.0);
    look.vignette = rng.Uniform(0.1, 0.3);
  }
  look.seed = MixSeed(sc->seed, 0x1u);
  const int count = rack ? 96 : 2 + index % 3;
  constexpr int kRackPitch = 140;  // pixels between tube centres
  constexpr int kRowLimit = 1200;  // multi: a row of tiles wraps beyond this width
  int x = 0, y = 0, rowHeight = 0, width = 0;
  for (int i = 0; i < count; ++i) {
    SceneSymbol sym;
    SceneParams& p = sym.params;
    if (rack) {
      sym.rows = sym.columns = 14;
      sym.scheme = Scheme::Ascii;
      for (int k = 0; k < 10; ++k) {
        sym.text.push_back(static_cast<char>('0' + rng.Below(10)));
      }
      p.moduleSize = 4.0;
      p.angleDegrees = rng.Uniform(0.0, 360.0);
      p.offset = PointF{rng.Uniform(-6.0, 6.0), rng.Uniform(-6.0, 6.0)};
      p.width = p.height = kRackPitch;
      sym.x = i % 12 * kRackPitch;
      sym.y = i / 12 * kRackPitch;
      width = 12 * kRackPitch;
      y = 8 * kRackPitch;
    } else {
      const auto [rows, columns] = kMultiSizes[rng.Below(kMultiSizeCount)];
      sym.rows = rows;
      sym.columns = columns;
      sym.scheme = kSchemes[(index + i + ordinal) % 6];
      if (!FitText(rng, sym.scheme, rows, columns, rng.Uniform(0.4, 1.0), &sym.text)) {
        // The smallest sizes cannot hold some schemes' latches: ASCII always fits.
        sym.scheme = Scheme::Ascii;
        if (!FitText(rng, sym.scheme, rows, columns, 0.5, &sym.text)) {
          SetError(error, sc->name + ": no text fits symbol " + std::to_string(i));
          return false;
        }
      }
      p.moduleSize = rng.Uniform(3.0, 5.0);
      p.angleDegrees = rng.Uniform(-10.0, 10.0);
      const double qz = 3.0;
      const double turn = 10.0 * kPi / 180.0;
      const double w = (columns + 2 * qz) * p.moduleSize, h = (rows + 2 * qz) * p.moduleSize;
      p.width = static_cast<int>(std::ceil(w * std::cos(turn) + h * std::sin(turn))) + 2;
      p.height = static_cast<int>(std::ceil(w * std::sin(turn) + h * std::cos(turn))) + 2;
      if (x > 0 && x + p.width > kRowLimit) {
        x = 0;
        y += rowHeight;
        rowHeight = 0;
      }
      sym.x = x;
      sym.y = y;
      x += p.width;
      rowHeight = std::max(rowHeight, p.height);
      width = std::max(width, x);
    }
    sym.expected.assign(sym.text.begin(), sym.text.end());
    sc->symbols.push_back(std::move(sym));
  }
  look.width = width;
  look.height = rack ? y : y + rowHeight;
  const SceneSymbol& front = sc->symbols.front();
  sc->scheme = front.scheme;
  sc->rows = front.rows;
  sc->columns = front.columns;
  sc->text = front.text;
  sc->expected = front.expected;
  return true;
}

}  // namespace

const std::vector<int>& SquareSizes() {
  static const std::vector<int> sizes = {10, 12, 14, 16, 18, 20, 22, 24, 26,  32,  36,  40,
                                         44, 48, 52, 64, 72, 80, 88, 96, 104, 120, 132, 144};
  return sizes;
}

const std::vector<std::string>& SceneCategories() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const Category& c : kCategories) {
      v.push_back(c.name);
    }
    return v;
  }();
  return names;
}

int SceneCategorySize(std::string_view category) {
  const Category* c = FindCategory(category);
  return c == nullptr ? 0 : c->count;
}

const char* SchemeName(Scheme scheme) {
  switch (scheme) {
    case Scheme::Ascii:
      return "ASCII";
    case Scheme::C40:
      return "C40";
    case Scheme::Text:
      return "Text";
    case Scheme::X12:
      return "X12";
    case Scheme::Edifact:
      return "EDIFACT";
    case Scheme::Base256:
      return "Base256";
  }
  return "?";
}

std::uint64_t DefaultSceneSeed(std::string_view category, int index) {
  const std::uint64_t s =
      MixSeed(NameHash(category), static_cast<std::uint64_t>(index)) & 0xFFFFFFFFull;
  return s == 0 ? 1 : s;
}

bool MakeSceneCase(std::string_view category, int index, std::uint64_t seed, SceneCase* out,
                   std::string* error) {
  const Category* cat = FindCategory(category);
  if (cat == nullptr) {
    SetError(error, "unknown scene category \"" + std::string(category) + "\"");
    return false;
  }
  if (index < 0 || index >= cat->count) {
    SetError(error, std::string(cat->name) + " has scenes 0 to " + std::to_string(cat->count - 1));
    return false;
  }
  if (seed == 0) {
    seed = DefaultSceneSeed(category, index);
  }
  SceneCase sc;
  sc.category = cat->name;
  sc.index = index;
  sc.seed = seed;
  char name[96];
  std::snprintf(name, sizeof name, "%s-%02d-%08llx", cat->name, index,
                static_cast<unsigned long long>(seed));
  sc.name = name;

  const int ordinal = static_cast<int>(cat - kCategories);
  if (cat->kind == Kind::Multi || cat->kind == Kind::Rack) {
    if (!MakeComposite(*cat, index, ordinal, &sc, error)) {
      return false;
    }
    *out = std::move(sc);
    return true;
  }

  // Sizes and schemes follow the index, so every category walks the sizes in order and pairs
  // each with a different scheme on every lap, and each category starts the schemes one
  // further on, so that across the set every size meets every scheme; the seed picks text and
  // look.
  const std::vector<std::pair<int, int>>& sizes = SizesOf(cat->sizes);
  const int first = cat->sizes == SizeSet::LargeSquares ? kFirstLarge : 0;
  const int span = static_cast<int>(sizes.size()) - first;
  int sizeIndex = first + index % span;
  sc.scheme = cat->kind == Kind::Gs1 ? kGs1Schemes[(index + index / span) % 4]
                                     : kSchemes[(index + index / span + ordinal) % 6];

  Rng textRng(MixSeed(seed, 0x7E47u));
  const double fill = textRng.Uniform(0.4, 1.0);
  for (;; ++sizeIndex) {
    if (sizeIndex >= static_cast<int>(sizes.size())) {
      SetError(error, sc.name + ": no size holds the text");
      return false;
    }
    const auto [rows, columns] = sizes[sizeIndex];
    const bool made =
        cat->kind == Kind::Gs1
            ? Gs1Data(textRng, sc.scheme, rows, columns, fill, &sc.text, &sc.codewords)
            : FitText(textRng, sc.scheme, rows, columns, fill, &sc.text);
    if (made) {
      sc.rows = rows;
      sc.columns = columns;
      break;
    }
  }
  sc.expected.assign(sc.text.begin(), sc.text.end());

  Rng look(MixSeed(seed, 0x5CEu));
  cat->make(look, std::max(sc.rows, sc.columns), index, &sc.params);
  sc.params.seed = MixSeed(seed, 0x1u);
  *out = std::move(sc);
  return true;
}

bool SceneCaseByName(std::string_view name, SceneCase* out, std::string* error) {
  const std::string s(name);
  const std::size_t last = s.rfind('-');
  if (last == std::string::npos || last == 0) {
    SetError(error, "scene name \"" + s + "\" is not <category>-<index>[-<seed>]");
    return false;
  }
  const auto parseNumber = [](const std::string& t, int base, unsigned long long* v) {
    if (t.empty() || t.size() > 16) {
      return false;
    }
    char* end = nullptr;
    *v = std::strtoull(t.c_str(), &end, base);
    return *end == '\0' && std::isxdigit(static_cast<unsigned char>(t[0]));
  };
  std::string category = s.substr(0, last);
  std::string indexText = s.substr(last + 1);
  unsigned long long seed = 0;
  if (FindCategory(category) == nullptr) {
    // "<category>-<index>-<seed>"
    const std::size_t mid = category.rfind('-');
    if (mid == std::string::npos) {
      SetError(error, "scene name \"" + s + "\" has no known category");
      return false;
    }
    if (!parseNumber(indexText, 16, &seed) || seed == 0) {
      SetError(error, "scene name \"" + s + "\" has a bad seed");
      return false;
    }
    indexText = category.substr(mid + 1);
    category = category.substr(0, mid);
  }
  unsigned long long index = 0;
  if (!parseNumber(indexText, 10, &index) || index > 100000) {
    SetError(error, "scene name \"" + s + "\" has a bad index");
    return false;
  }
  if (FindCategory(category) == nullptr) {
    SetError(error, "scene name \"" + s + "\" has no known category");
    return false;
  }
  return MakeSceneCase(category, static_cast<int>(index), seed, out, error);
}

bool SceneSetCategory(std::string_view category, std::vector<SceneCase>* out, std::string* error) {
  const Category* cat = FindCategory(category);
  if (cat == nullptr) {
    SetError(error, "unknown scene category \"" + std::string(category) + "\"");
    return false;
  }
  out->clear();
  for (int i = 0; i < cat->count; ++i) {
    SceneCase sc;
    if (!MakeSceneCase(category, i, 0, &sc, error)) {
      return false;
    }
    out->push_back(std::move(sc));
  }
  return true;
}

std::vector<std::vector<std::uint8_t>> AcceptedReadings(const SceneCase& scene) {
  std::vector<std::vector<std::uint8_t>> readings = {scene.expected};
  for (std::size_t i = 1; i < scene.symbols.size(); ++i) {
    readings.push_back(scene.symbols[i].expected);
  }
  return readings;
}

bool RenderSceneCase(const SceneCase& scene, Scene* out, std::string* error) {
  if (!scene.symbols.empty()) {
    std::vector<SceneTile> tiles;
    for (const SceneSymbol& sym : scene.symbols) {
      SceneTile tile;
      if (!EncodeText(sym.text, sym.scheme, &tile.symbol, sym.rows, sym.columns)) {
        SetError(error, scene.name + ": the encoder refused a symbol's text");
        return false;
      }
      tile.params = sym.params;
      tile.x = sym.x;
      tile.y = sym.y;
      tiles.push_back(std::move(tile));
    }
    std::string why;
    if (!RenderCompositeScene(tiles, scene.params, out, &why)) {
      SetError(error, scene.name + ": " + why);
      return false;
    }
    return true;
  }
  Modules m;
  const bool encoded = scene.codewords.empty()
                           ? EncodeText(scene.text, scene.scheme, &m, scene.rows, scene.columns)
                           : EncodeSymbol(scene.codewords, scene.rows, scene.columns, &m);
  if (!encoded) {
    SetError(error, scene.name + ": the encoder refused the text");
    return false;
  }
  std::string why;
  if (!RenderScene(m, scene.params, out, &why)) {
    SetError(error, scene.name + ": " + why);
    return false;
  }
  return true;
}

}  // namespace dm::testkit
