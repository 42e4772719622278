// Crafted inputs: random images and arbitrary, degenerate or far-off geometry through the
// border search, the measurement and the side fit. Nothing may read or write out of bounds (the
// sanitizer build checks) and every result is one of the documented ones.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "borderfit/borderfit.h"
#include "mesh/context.h"
#include "mesh/farside.h"
#include "mesh/sidetrace.h"

namespace dm {
namespace {

// A generator with a fixed seed per test, so a build repeats its cases from run to run. The shift
// hands out the upper 31 bits of the state, so every value is below 2^31.
struct Lcg {
  std::uint64_t s;
  std::uint32_t Next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(s >> 33);
  }
  // Both ends are included. The span is taken in 64 bits because -2000000000 to 2000000000 holds
  // 4000000001 values, more than an int can count.
  int Range(int lo, int hi) {
    const std::int64_t span = std::int64_t{hi} - lo + 1;
    return static_cast<int>(lo + static_cast<std::int64_t>(Next() % span));
  }
  // Of eight draws, about one is far out, one lies within 3 of an int limit, where careless sums
  // overflow, and six fall in or near the image, whose sides are at most 90.
  int Coord() {
    switch (Next() % 8) {
      case 0:
        return Range(-2000000000, 2000000000);
      case 1:
        return Next() % 2 ? INT_MAX - Range(0, 3) : INT_MIN + Range(0, 3);
      default:
        return Range(-60, 200);
    }
  }
  Point P() { return Point{Coord(), Coord()}; }
  Segment S() {
    if (Next() % 6 == 0) {
      const Point p = P();
      return Segment{p.x, p.y, p.x, p.y};  // no length
    }
    return Segment{Coord(), Coord(), Coord(), Coord()};
  }
};

// Blocky two-level noise. Only the block size draws from the generator, so the state mixed into
// the hash stays fixed and all pixels of a block agree. The padding up to the stride is filled
// too.
std::vector<uint8> RandomImage(Lcg& r, int height, int stride) {
  std::vector<uint8> px(static_cast<std::size_t>(stride) * height);
  const int block = r.Range(1, 8);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < stride; ++x) {
      const std::uint32_t h = static_cast<std::uint32_t>((x / block) * 73856093u) ^
                              static_cast<std::uint32_t>((y / block) * 19349663u) ^
                              static_cast<std::uint32_t>(r.s);
      px[static_cast<std::size_t>(y) * stride + x] = (h >> 7) & 1 ? 255 : 0;
    }
  }
  return px;
}

TEST(Robustness, BorderSearchOnArbitraryGeometry) {
  Lcg r{12345};
  for (int iter = 0; iter < 400; ++iter) {
    const int width = r.Range(1, 90), height = r.Range(1, 90);
    const int stride = width + r.Range(0, 3);
    std::vector<uint8> px = RandomImage(r, height, stride);
    BorderSearch search{};
    const bool realistic = iter % 2 == 0;
    // The ranges include width and height, so even a realistic corner can lie one past the last
    // pixel.
    const Point corner = realistic ? Point{r.Range(0, width), r.Range(0, height)} : r.P();
    const Segment armA =
        realistic ? Segment{corner.x, corner.y, r.Range(-20, 110), r.Range(-20, 110)} : r.S();
    const Segment armB =
        realistic ? Segment{corner.x, corner.y, r.Range(-20, 110), r.Range(-20, 110)} : r.S();
    InitBorderSearch(&search, px.data(), width, height, stride, armA, armB, corner,
                     static_cast<int>(r.Next() % 2));
    // Recognisable values, so that a write by a failed search shows.
    Segment inner{1, 1, 1, 1}, outer{2, 2, 2, 2};
    const Point start = realistic ? corner : r.P();
    const int status = FindFarBorder(&search, start, &inner, &outer);
    ASSERT_TRUE(status == OK || status == BORDER_NOT_FOUND);
    if (status != OK) {
      ASSERT_EQ(inner.x1, 1);
      ASSERT_EQ(outer.x1, 2);
    }
  }
}

// One scanner serves all four measuring calls, so state left by one meets the next.
TEST(Robustness, MeasurementAndSideFitOnArbitraryGeometry) {
  Lcg r{777};
  for (int iter = 0; iter < 300; ++iter) {
    const int width = r.Range(1, 90), height = r.Range(1, 90);
    std::vector<uint8> px = RandomImage(r, height, width);
    StripScanner scanner{};
    InitStripScanner(&scanner, px.data(), width, height, width);
    CandidateBlock block{r.S(), r.S(), r.P(), 0};
    SideTrace row{}, column{};
    row.innerLine = r.S();
    row.outerLine = r.S();
    column.innerLine = r.S();
    column.outerLine = r.S();
    const int status = MeasureFarSides(&scanner, block, &row, &column);
    ASSERT_LE(status, 0);
    LineEq line{};
    int last = 0;
    ASSERT_LE(FitBorderEdge(&scanner, r.S(), r.S(), &line, &last), 0);
    ASSERT_LE(CheckQuietBand(&scanner, r.S(), r.S(), static_cast<int>(r.Next() % 2)), 0);
    // Zero fails here: a count is either negative or an even number from 10 to 26.
    const int count = CountTimingModules(&scanner, r.S(), r.S());
    ASSERT_TRUE(count < 0 || (count >= 10 && count <= 26 && count % 2 == 0)) << count;
    ReleaseStripScanner(&scanner);

    MeshContext context{};
    context.pixels = px.data();
    context.width = width;
    context.height = height;
    context.stride = width;
    // Even rounds swap in two arms that share a corner near the image; odd rounds keep the
    // arbitrary block.
    if (iter % 2 == 0) {
      const Point c{r.Range(0, width), r.Range(0, height)};
      block = CandidateBlock{Segment{c.x, c.y, r.Range(-20, 110), r.Range(-20, 110)},
                             Segment{c.x, c.y, r.Range(-20, 110), r.Range(-20, 110)}, c, 0};
    }
    context.block = block;
    // The traces go in as the measurement left them, even after it failed. No result is checked;
    // the call only has to run cleanly.
    FitRegionSides(&context, block, block.corner, r.P(), &row, &column, r.Range(0, 3));
  }
}

}  // namespace
}  // namespace dm
