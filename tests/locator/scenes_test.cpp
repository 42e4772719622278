// The locator on rendered scenes of real symbols: the finder's L must be among the candidates,
// with the arms running as the samplers expect.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "locator/locator.h"
#include "locator_fixtures.h"
#include "testkit/encoder.h"
#include "testkit/scene.h"

namespace dm {
namespace {

using testkit::PointF;

// Both ends of `s` within `tolerance` pixels of the line from p to q, running from p's side
// towards q's.
bool Along(const Segment& s, PointF p, PointF q, double tolerance) {
  const double lx = q.x - p.x;
  const double ly = q.y - p.y;
  const double length = std::hypot(lx, ly);
  auto off = [&](double x, double y) {
    return std::fabs(lx * (y - p.y) - ly * (x - p.x)) / length;
  };
  const double along = (s.x2 - s.x1) * lx + (s.y2 - s.y1) * ly;
  return off(s.x1, s.y1) <= tolerance && off(s.x2, s.y2) <= tolerance && along > 0;
}

struct Verdict {
  int status = 0;
  int count = 0;
  int position = -1;  // of the first candidate that is the finder's L, -1 when none is
};

// In standard orientation the first arm runs down the solid left side to the L's corner and the
// second along the solid bottom side away from it.
Verdict FindFinderCorner(const testkit::Scene& scene, double tolerance) {
  const testkit::GreyImage& image = scene.image;
  std::vector<uint8> edgeMap(image.pixels.size());
  test::CandidateList list;
  Verdict v;
  v.status = LocateCandidates(image.pixels.data(), image.width, image.height, image.width,
                              list.get(), edgeMap.data());
  const std::vector<SymbolCandidate> candidates = list.items();
  v.count = static_cast<int>(candidates.size());
  const PointF top = scene.corners[testkit::CORNER_TOP_LEFT];
  const PointF corner = scene.corners[testkit::CORNER_BOTTOM_LEFT];
  const PointF right = scene.corners[testkit::CORNER_BOTTOM_RIGHT];
  for (int k = 0; k < v.count && v.position < 0; ++k) {
    const SymbolCandidate& c = candidates[k];
    if (test::Near(c.corner, corner.x, corner.y, tolerance) &&
        Along(c.firstArm, top, corner, tolerance) && Along(c.secondArm, corner, right, tolerance)) {
      v.position = k;
    }
  }
  return v;
}

// Every 7.5 degrees round the full turn, the two symbols taking turns.
TEST(LocatorScenesTest, FinderCornerAtEveryRotation) {
  struct Symbol {
    std::string text;
    double moduleSize;
  };
  const std::vector<Symbol> symbols = {{"LOCATOR", 6.0}, {"Edge segments, 2026-12-22", 4.0}};
  std::vector<testkit::Modules> modules(symbols.size());
  for (std::size_t k = 0; k < symbols.size(); ++k) {
    ASSERT_TRUE(testkit::EncodeText(symbols[k].text, testkit::Scheme::Ascii, &modules[k]));
  }
  for (int step = 0; step < 48; ++step) {
    const double degrees = 7.5 * step;
    const std::size_t k = static_cast<std::size_t>(step) % symbols.size();
    testkit::SceneParams params;
    params.moduleSize = symbols[k].moduleSize;
    params.angleDegrees = degrees;
    params.quietZone = 3.0;
    params.margin = 2.0;
    params.blurSigma = 0.4;
    params.noiseSigma = 1.5;
    params.supersample = 2;
    params.seed = static_cast<std::uint64_t>(step + 1);
    testkit::Scene scene;
    std::string error;
    ASSERT_TRUE(testkit::RenderScene(modules[k], params, &scene, &error)) << error;
    const Verdict v = FindFinderCorner(scene, 3.5);
    EXPECT_EQ(v.status, OK) << symbols[k].text << " at " << degrees;
    EXPECT_GE(v.position, 0) << symbols[k].text << " at " << degrees << " degrees, " << v.count
                             << " candidates";
  }
}

}  // namespace
}  // namespace dm
