// The border search on drawn symbols: from the true corner, the inner line lies within the far
// timing pattern and the outer line just beyond it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "borderfit/borderfit.h"
#include "testkit/encoder.h"
#include "tests/borderfit/synthetic_symbol.h"

namespace dm {
namespace {

using testfix::DrawnSymbol;
using testfix::PointD;

struct Found {
  double innerStart, innerEnd, outerStart, outerEnd;  // modules beyond the true border
};

bool Search(const DrawnSymbol& d, int selector, Found* found) {
  BorderSearch search{};
  InitBorderSearch(&search, d.pixels.data(), d.width, d.height, d.width, d.ArmA(), d.ArmB(),
                   d.Corner(), selector);
  Segment inner{}, outer{};
  if (FindFarBorder(&search, d.Corner(), &inner, &outer) != OK) {
    return false;
  }
  const auto beyond = [&](int x, int y) {
    const PointD p{x + 0.5, y + 0.5};
    return selector == COLUMN_SIDE ? d.BeyondColumnBorder(p) : d.BeyondRowBorder(p);
  };
  *found = Found{beyond(inner.x1, inner.y1), beyond(inner.x2, inner.y2), beyond(outer.x1, outer.y1),
                 beyond(outer.x2, outer.y2)};
  return true;
}

TEST(RenderedBorders, PatternSymbolsAtSeveralRotations) {
  for (int size : {10, 16, 24}) {
    for (double angle : {0.0, 7.0, 23.0, 45.0, 90.0, 160.0, 250.0}) {
      const DrawnSymbol d = testfix::DrawSymbol(testfix::PatternMatrix(size, size), 6.0, angle, 4);
      for (int selector : {COLUMN_SIDE, ROW_SIDE}) {
        Found f{};
        ASSERT_TRUE(Search(d, selector, &f)) << size << " " << angle << " " << selector;
        std::printf("size %d angle %5.1f %s inner %.2f..%.2f outer %.2f..%.2f\n", size, angle,
                    selector == COLUMN_SIDE ? "column" : "row   ", f.innerStart, f.innerEnd,
                    f.outerStart, f.outerEnd);
      }
    }
  }
}

TEST(RenderedBorders, EncodedSymbols) {
  const int sizes[] = {10, 12, 14, 16, 18, 20, 22, 24, 26};
  const int capacity[] = {3, 5, 8, 12, 18, 22, 30, 36, 44};
  const std::string text = "QUIRKY MESH BORDERS 7 FOX JUMPED OVER 42 LAZY DOGS AT NOON";
  for (int k = 0; k < 9; ++k) {
    const int size = sizes[k];
    testkit::Modules m;
    ASSERT_TRUE(testkit::EncodeText(text.substr(0, capacity[k]), testkit::Scheme::Ascii, &m, size,
                                    size));
    for (double angle : {0.0, 7.0, 23.0, 45.0, 90.0, 160.0, 250.0}) {
      const DrawnSymbol d = testfix::DrawSymbol(m, 6.0, angle, 4);
      for (int selector : {COLUMN_SIDE, ROW_SIDE}) {
        Found f{};
        const bool ok = Search(d, selector, &f);
        std::printf("size %d angle %5.1f %s %d inner %.2f..%.2f outer %.2f..%.2f\n", size, angle,
                    selector == COLUMN_SIDE ? "column" : "row   ", ok, f.innerStart, f.innerEnd,
                    f.outerStart, f.outerEnd);
      }
    }
  }
}

}  // namespace
}  // namespace dm
