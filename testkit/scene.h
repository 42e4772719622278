// Synthetic camera-like scenes: a module matrix drawn into an 8-bit grey image with the
// geometry and the degradations a reader meets in practice, every parameter reproducible from a
// seed. Used by tests, benchmarks and tools only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "testkit/testkit.h"

namespace dm::testkit {

// A small deterministic generator (SplitMix64). The standard distributions are avoided on
// purpose: their output differs between library versions, and a scene must render the same
// everywhere so that one line reproduces a failure.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next();
  double Uniform();                      // [0, 1)
  double Uniform(double lo, double hi);  // [lo, hi)
  int Below(int n);                      // [0, n) for n > 0, else 0
  bool Chance(double p);
  double Gauss();  // mean 0, deviation 1

 private:
  std::uint64_t state_;
  bool hasSpare_ = false;
  double spare_ = 0.0;
};

// Mixes a value into a seed; used to derive independent streams from one seed.
std::uint64_t MixSeed(std::uint64_t seed, std::uint64_t value);

struct PointF {
  double x = 0.0;
  double y = 0.0;
};

// Image points are continuous: pixel (x, y) covers [x, x + 1) x [y, y + 1), its centre is
// (x + 0.5, y + 0.5).
struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height, row-major, top row first
  std::uint8_t at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x];
  }
};

// The symbol's outer corners in standard orientation (solid finder edges down column 0 and
// along the last row): TOP_LEFT is the top end of the solid column, BOTTOM_LEFT the corner of
// the L.
enum SymbolCorner {
  CORNER_TOP_LEFT = 0,
  CORNER_TOP_RIGHT,
  CORNER_BOTTOM_RIGHT,
  CORNER_BOTTOM_LEFT
};

struct SceneParams {
  // Placement by size and angle (the default): the symbol's centre at the image centre plus the
  // offset, rotated clockwise on screen about that centre.
  double moduleSize = 4.0;  // pixels per module, fractional sizes allowed
  double angleDegrees = 0.0;
  PointF offset;  // pixels
  // Placement by corners instead: the image points of the drawn symbol's four outer corners
  // (top-left, top-right, bottom-right, bottom-left as drawn, before any mirroring), which
  // define a perspective mapping. Needs width and height.
  bool useCorners = false;
  std::array<PointF, 4> corners{};

  double quietZone = 2.0;  // modules of paper around the symbol kept free of clutter
  double margin = 0.0;     // further modules of paper beyond the quiet zone (room for clutter)
  int width = 0;           // image size; 0 with placement by size: the rotated symbol with
  int height = 0;          // its quiet zone and margin

  double bendDegrees = 0.0;      // arc the symbol spans across the axis when wrapped around a
                                 // cylinder; the two ends of that span stay in place
  double bendAxisDegrees = 0.0;  // the cylinder's axis in the symbol's frame, turned from the
                                 // columns towards the rows: 0 along the columns (the symbol's
                                 // width wraps), 90 along the rows (its height wraps)
  // A gently waving sheet: every symbol point moves across the wave's direction of travel by
  // amplitude * sin(2 pi s / length + phase), s its distance along that direction (module
  // units, symbol frame: 0 degrees along the rows' run, +u, 90 degrees down the columns, +v).
  double waveAmplitude = 0.0;  // modules, 0 (flat) to 4
  double waveLength = 16.0;    // modules, 2 or more
  double waveDegrees = 0.0;
  double wavePhaseDegrees = 0.0;
  // Radial lens distortion, the camera's last step: an image point at distance r from the
  // image centre, in units of the image's half diagonal, moves to r (1 + k1 r^2 + k2 r^4).
  // Negative k1 is the barrel of a wide-angle lens. The symbol must lie inside the radius where
  // the mapping stops growing.
  double lensK1 = 0.0;       // -1 to 1
  double lensK2 = 0.0;       // -1 to 1
  bool mirror = false;       // drawn mirrored (columns reversed)
  bool invert = false;       // light modules on dark paper
  double dotDiameter = 0.0;  // 0: a dark module fills its square; else it is a round dot of
                             // this diameter in modules (0.3 to 1.2), centred in its square

  double dark = 20.0;              // grey level of ink
  double light = 230.0;            // grey level of paper
  double illumination = 0.0;       // light falls off by this fraction across the image
  double illuminationAngle = 0.0;  // direction of the fall-off, degrees clockwise from +x
  double vignette = 0.0;           // further fall-off towards the image corners
  double blurSigma = 0.0;          // Gaussian blur, pixels
  double noiseSigma = 0.0;         // Gaussian noise, grey levels
  int clutter = 0;                 // marks (lines, blobs, text-like rows) outside the quiet zone
  int supersample = 4;             // sub-samples per pixel side for area sampling
  std::uint64_t seed = 1;          // drives noise and clutter
};

// The mapping from symbol points to image points of one scene. Symbol points are in module
// units in standard orientation: u along the columns (0 .. columns), v along the rows
// (0 .. rows); module (r, c) covers [c, c + 1) x [r, r + 1).
//
// A symbol point goes through, in this order: the wave (symbol frame), the mirror, the cylinder
// bend (drawn frame), the projective placement and the lens. ToSymbol undoes each in turn: the
// wave and the placement exactly, the lens by Newton's method, the bend from a fine table.
class SceneGeometry {
 public:
  PointF ToImage(double u, double v) const;
  // The inverse; false for image points beyond the horizon of the perspective or beyond the
  // radius where the lens mapping folds back.
  bool ToSymbol(PointF p, double* u, double* v) const;
  // The image point of module (row, column)'s centre.
  PointF ModuleCentre(int row, int column) const { return ToImage(column + 0.5, row + 0.5); }

  // The lens alone, from the undistorted image point to the one recorded, and back (false
  // beyond the fold).
  PointF Distort(PointF p) const;
  bool Undistort(PointF p, PointF* out) const;

  int columns = 0;
  int rows = 0;
  bool mirror = false;
  double bendHalfAngle = 0.0;  // radians; 0 is flat
  double bendAcrossX = 1.0;    // unit vector across the cylinder's axis, in the drawn frame
  double bendAcrossY = 0.0;
  double waveAmplitude = 0.0;  // modules; 0 is flat
  double waveNumber = 0.0;     // radians per module along the travel
  double waveCos = 1.0;        // direction of travel, symbol frame
  double waveSin = 0.0;
  double wavePhase = 0.0;  // radians
  double lensK1 = 0.0;     // both 0: no lens
  double lensK2 = 0.0;
  PointF lensCentre;
  double lensRadius = 1.0;  // pixels, the image's half diagonal
  double lensFold = 1e300;  // normalised radius where the lens mapping stops growing
  double forward[9] = {};   // drawn symbol (module units) to image, row-major 3x3
  double inverse[9] = {};
  double inverseSign = 1.0;       // sign of the inverse's w in front of the camera
  std::vector<double> bendTheta;  // the bend's inverse, tabulated across the axis
  std::vector<double> bendScale;
};

struct Scene {
  GreyImage image;
  SceneGeometry geometry;
  std::array<PointF, 4> corners{};  // where the symbol's outer corners landed, by SymbolCorner
  // A composite scene's further symbols, in the order they were given; geometry and corners
  // above are its first symbol's.
  std::vector<std::array<PointF, 4>> moreCorners;
};

// One symbol of a composite scene: rendered into its own tile of params.width x params.height
// pixels (placement by size or by corners within the tile), laid with its top-left pixel at
// (x, y) of the image.
struct SceneTile {
  Modules symbol;
  SceneParams params;
  int x = 0;
  int y = 0;
};

// Renders `symbol` (1 dark) with `params`. False with a one-line *error for unusable
// parameters (empty matrix, module size or levels out of range, an image above 16384 pixels a
// side, a degenerate corner quadrilateral).
bool RenderScene(const Modules& symbol, const SceneParams& params, Scene* out,
                 std::string* error = nullptr);

// Several symbols in one image of look.width x look.height (both needed). Each tile is drawn
// with the look's ink and paper levels and dot diameter but none of its degradations; the
// tiles are laid down darkest wins, then the look's inversion, illumination, blur and noise
// apply to the whole image. Tiles may reach past the image edge.
bool RenderCompositeScene(const std::vector<SceneTile>& tiles, const SceneParams& look, Scene* out,
                          std::string* error = nullptr);

// The matrix as seen after turning it clockwise by 90 degrees on screen, and mirrored
// (columns reversed): for tests that compare renderings.
Modules RotateClockwise(const Modules& symbol);
Modules MirrorColumns(const Modules& symbol);

}  // namespace dm::testkit
