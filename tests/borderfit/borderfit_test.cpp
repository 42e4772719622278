// Border search engine, profile scan and peak detection on hand-made inputs.
#include "borderfit/borderfit.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

namespace dm {
namespace {

bool SameSegment(Segment a, Segment b) {
  return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

// Arm B along +x from (10, 100); arm A leaves the corner upwards, `offDegrees` past square.
struct Arms {
  Segment armA;
  Segment armB;
  Point corner;
};

Arms ArmsOffSquare(double offDegrees) {
  const double a = offDegrees * 3.14159265358979323846 / 180.0;
  const int ax = 10 + static_cast<int>(std::lround(100.0 * std::sin(a)));
  const int ay = 100 - static_cast<int>(std::lround(100.0 * std::cos(a)));
  return Arms{Segment{10, 100, ax, ay}, Segment{10, 100, 110, 100}, Point{10, 100}};
}

// The directions FindFarBorder starts from with selector COLUMN_SIDE: second along arm A, the
// perpendicular to arm B.
void StartingDirections(const Arms& arms, Segment* second, Segment* perpendicular) {
  Point pA{};
  Point pB{};
  ASSERT_EQ(PointAlongDirection(arms.armA, PROBE_LENGTH, arms.corner, &pA), OK);
  ASSERT_EQ(PointAlongDirection(arms.armB, PROBE_LENGTH, arms.corner, &pB), OK);
  *second = Segment{arms.corner.x, arms.corner.y, pA.x, pA.y};
  const int dx = pB.x - arms.corner.x;
  const int dy = pB.y - arms.corner.y;
  *perpendicular = Segment{arms.corner.x, arms.corner.y, arms.corner.x + dy, arms.corner.y - dx};
}

// Signed offset of t's end across the line of g, in pixels; only its size and its sign relative
// to another offset are compared.
double Across(Segment g, Segment t) {
  const double gx = g.x2 - g.x1, gy = g.y2 - g.y1;
  const double tx = t.x2 - t.x1, ty = t.y2 - t.y1;
  return (gx * ty - gy * tx) / std::hypot(gx, gy);
}

TEST(SearchDirections, SquareArmsGiveTheSecondArmAndTwoTilts) {
  const Arms arms{Segment{10, 100, 10, 0}, Segment{10, 100, 110, 100}, Point{10, 100}};
  Segment second{};
  Segment perpendicular{};
  StartingDirections(arms, &second, &perpendicular);
  EXPECT_TRUE(SameSegment(second, Segment{10, 100, 10, 20}));
  EXPECT_TRUE(SameSegment(perpendicular, Segment{10, 100, 10, 20}));
  Segment third{};
  ASSERT_EQ(ChooseSearchDirections(second, &perpendicular, &third), OK);
  EXPECT_TRUE(SameSegment(perpendicular, Segment{10, 100, 7, 20}));
  EXPECT_TRUE(SameSegment(third, Segment{10, 100, 13, 20}));
}

TEST(SearchDirections, NearlySquareArmsUseTheTiltsAndTenDegreesDoNot) {
  {
    Segment second{}, perpendicular{}, third{};
    StartingDirections(ArmsOffSquare(3.0), &second, &perpendicular);
    EXPECT_TRUE(DirectionsNear(Point{second.x1, second.y1}, second, perpendicular));
    ASSERT_EQ(ChooseSearchDirections(second, &perpendicular, &third), OK);
    Segment plus{}, minus{};
    ASSERT_EQ(TiltedDirection(second, +1, &plus), OK);
    ASSERT_EQ(TiltedDirection(second, -1, &minus), OK);
    EXPECT_TRUE(SameSegment(perpendicular, plus));
    EXPECT_TRUE(SameSegment(third, minus));
    // About 8/3 pixels across at 80 along, to either side.
    EXPECT_NEAR(std::fabs(Across(second, plus)), 8.0 / 3.0, 0.8);
    EXPECT_LT(Across(second, plus) * Across(second, minus), 0.0);
  }
  {
    Segment second{}, perpendicular{}, third{};
    StartingDirections(ArmsOffSquare(10.0), &second, &perpendicular);
    const Segment original = perpendicular;
    EXPECT_FALSE(DirectionsNear(Point{second.x1, second.y1}, second, perpendicular));
    ASSERT_EQ(ChooseSearchDirections(second, &perpendicular, &third), OK);
    EXPECT_TRUE(SameSegment(perpendicular, original));
    Segment bisector{};
    ASSERT_EQ(BisectorSegment(second, original, &bisector), OK);
    EXPECT_TRUE(SameSegment(third, bisector));
    // Half-way: the third direction lies between the two others.
    EXPECT_LT(Across(second, third) * Across(original, third), 0.0);
  }
}

TEST(SearchDirections, TiltRefusesSignsOtherThanOne) {
  Segment out{1, 2, 3, 4};
  for (int sign : {0, 2, -2}) {
    EXPECT_EQ(TiltedDirection(Segment{0, 0, 0, 80}, sign, &out), ERR_BAD_ARG) << sign;
  }
  EXPECT_TRUE(SameSegment(out, Segment{1, 2, 3, 4}));
}

TEST(FarBorderSearch, ParallelArmsFailCleanly) {
  std::vector<uint8> image(100 * 100, 255);
  BorderSearch search{};
  ASSERT_EQ(InitBorderSearch(&search, image.data(), 100, 100, 100, Segment{10, 50, 90, 50},
                             Segment{10, 50, 90, 50}, Point{10, 50}, COLUMN_SIDE),
            OK);
  Segment inner{7, 7, 7, 7};
  Segment outer{8, 8, 8, 8};
  EXPECT_EQ(FindFarBorder(&search, Point{10, 50}, &inner, &outer), BORDER_NOT_FOUND);
  // Opposite arms are parallel too.
  search.armA = Segment{10, 50, -70, 50};
  EXPECT_EQ(FindFarBorder(&search, Point{10, 50}, &inner, &outer), BORDER_NOT_FOUND);
  EXPECT_TRUE(SameSegment(inner, Segment{7, 7, 7, 7}));
  EXPECT_TRUE(SameSegment(outer, Segment{8, 8, 8, 8}));
}

TEST(FarBorderSearch, StartBeyondTheWalkEndFails) {
  std::vector<uint8> image(100 * 100, 255);
  BorderSearch search{};
  InitBorderSearch(&search, image.data(), 100, 100, 100, Segment{10, 90, 10, 10},
                   Segment{10, 90, 90, 90}, Point{10, 90}, COLUMN_SIDE);
  Segment inner{}, outer{};
  // The walk along arm B ends 20 pixels past the right edge, at x = 119.
  EXPECT_EQ(FindFarBorder(&search, Point{130, 90}, &inner, &outer), BORDER_NOT_FOUND);
  // A blank image has no border anywhere.
  EXPECT_EQ(FindFarBorder(&search, Point{10, 90}, &inner, &outer), BORDER_NOT_FOUND);
}

TEST(ScanWindows, WindowArithmetic) {
  struct Case {
    int n;
    std::vector<std::pair<int, int>> windows;  // first position, length
  };
  const Case cases[] = {
      {149, {{0, 149}}},
      {150, {{0, 100}, {85, 65}}},
      {200, {{0, 100}, {85, 115}}},
      {300, {{0, 100}, {85, 100}, {170, 130}}},
      // 850 + 100 + 50 reaches 1000 without passing it: one more short window.
      {1000,
       {{0, 100},
        {85, 100},
        {170, 100},
        {255, 100},
        {340, 100},
        {425, 100},
        {510, 100},
        {595, 100},
        {680, 100},
        {765, 100},
        {850, 100},
        {935, 65}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<int, int>> got;
    int origin = 0;
    int length = FirstWindowLength(c.n);
    do {
      got.emplace_back(origin, length);
      ASSERT_LE(length, PROFILE_CAPACITY);
      ASSERT_LE(origin + length, c.n);
    } while (NextWindow(c.n, &origin, &length) && got.size() < 50);
    EXPECT_EQ(got, c.windows) << "n = " << c.n;
  }
}

TEST(ProfileScan, CountTransitionsDropsGlitches) {
  struct Case {
    std::vector<uint8> values;
    int expected;
  };
  const Case cases[] = {
      {{0, 0, 255, 0, 0, 0}, 0},
      {{0, 0, 255, 255, 0, 0}, 2},
      {{0, 255, 255, 255, 255, 0}, 0},  // both end samples follow their neighbours
      {{0, 0, 255, 0, 255, 0, 0}, 0},   // a mended glitch takes part in the next comparison
      {{0, 0, 0, 255, 255, 255, 0, 0, 0}, 2},
      {{0, 0, 255, 255, 0, 0, 255, 255, 0, 0}, 4},
      {{0, 255, 0, 255}, 0},  // shorter than 5: nothing counted
      {{}, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8> v = c.values;
    EXPECT_EQ(CountTransitions(v.empty() ? nullptr : v.data(), static_cast<int>(v.size())),
              c.expected);
  }
  std::vector<uint8> shortLine{0, 255, 0, 255};
  CountTransitions(shortLine.data(), 4);
  EXPECT_EQ(shortLine, (std::vector<uint8>{0, 255, 0, 255}));
}

std::vector<ProfileRecord> Profile(const std::vector<int>& densities,
                                   const std::vector<int>& transitions) {
  std::vector<ProfileRecord> p(densities.size());
  for (std::size_t i = 0; i < densities.size(); ++i) {
    p[i] = ProfileRecord{densities[i], i < transitions.size() ? transitions[i] : 0,
                         Point{static_cast<int>(i), 0}, Segment{0, 0, 0, 1}};
  }
  return p;
}

TEST(ProfileScan, SmoothingUsesTheValueAlreadySmoothed) {
  auto p = Profile({100, 0, 100, 0, 100}, {});
  SmoothProfile(p.data(), 5);
  const int expected[] = {100, 50, 62, 40, 100};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(p[i].density, expected[i]) << i;
  }
  auto shortProfile = Profile({100, 0, 100, 0}, {});
  SmoothProfile(shortProfile.data(), 4);
  EXPECT_EQ(shortProfile[1].density, 0);
}

TEST(ProfileScan, TrimCutsFourAfterTheLastBusyPosition) {
  std::vector<int> d(100, 0);
  for (int i = 0; i < 40; ++i) {
    d[i] = i == 39 ? 50 : 300;
  }
  auto p = Profile(d, {});
  int count = 100;
  EXPECT_EQ(TrimProfile(p.data(), &count), OK);
  EXPECT_EQ(count, 43);
  d[39] = 49;  // below the floor: the last busy position is 38
  p = Profile(d, {});
  count = 100;
  TrimProfile(p.data(), &count);
  EXPECT_EQ(count, 42);
  d.assign(100, 60);  // busy to the end: nothing cut
  p = Profile(d, {});
  count = 100;
  TrimProfile(p.data(), &count);
  EXPECT_EQ(count, 100);
  count = 0;
  EXPECT_EQ(TrimProfile(p.data(), &count), BORDER_NOT_FOUND);
  count = 5;
  EXPECT_EQ(TrimProfile(nullptr, &count), BORDER_NOT_FOUND);
}

TEST(ProfileScan, ClipLineToImage) {
  BorderSearch search{};
  std::vector<uint8> image(100 * 50, 255);
  InitBorderSearch(&search, image.data(), 100, 50, 100, Segment{}, Segment{}, Point{}, 0);
  struct Case {
    Segment line;
    Point entry;
    Point exit;
  };
  const Case cases[] = {
      {{10, 10, 20, 15}, {0, 5}, {88, 49}},   // the worked example
      {{20, 15, 10, 10}, {88, 49}, {0, 5}},   // the same line the other way
      {{30, 10, 30, 20}, {30, 0}, {30, 49}},  // vertical, down
      {{30, 20, 30, 10}, {30, 49}, {30, 0}},  // vertical, up
      {{30, 20, 40, 20}, {0, 20}, {99, 20}},  // horizontal, right
      {{40, 20, 30, 20}, {99, 20}, {0, 20}},  // horizontal, left
      {{10, 40, 20, 35}, {0, 45}, {90, 0}},   // rightwards and up: exits through the top
  };
  for (const Case& c : cases) {
    Point entry{}, exit{};
    ASSERT_EQ(ClipLineToImage(&search, c.line, &entry, &exit), OK);
    EXPECT_EQ(entry.x, c.entry.x);
    EXPECT_EQ(entry.y, c.entry.y);
    EXPECT_EQ(exit.x, c.exit.x);
    EXPECT_EQ(exit.y, c.exit.y);
  }
  Point entry{}, exit{};
  EXPECT_EQ(ClipLineToImage(&search, Segment{5, 5, 5, 5}, &entry, &exit), BORDER_NOT_FOUND);
  // A one-pixel-wide image has a top border of no length.
  search.width = 1;
  EXPECT_EQ(ClipLineToImage(&search, Segment{0, 5, 0, 9}, &entry, &exit), BORDER_NOT_FOUND);
}

TEST(ProfileScan, ChebyshevDistanceIsTheWalkLength) {
  EXPECT_EQ(ChebyshevDistance(Point{0, 0}, Point{5, -3}), 5);
  EXPECT_EQ(ChebyshevDistance(Point{2, 7}, Point{-1, -1}), 8);
  EXPECT_EQ(ChebyshevDistance(Point{-2000000000, 0}, Point{2000000000, 0}), INT_MAX);
}

// The worked example: a peak at 10 collapsing at 12, followed down to 14.
std::vector<ProfileRecord> PeakExample() {
  std::vector<int> d(10, 100);
  for (int v : {500, 300, 150, 40, 10, 5, 0, 0, 0, 0}) {
    d.push_back(v);
  }
  std::vector<int> t(10, 0);
  for (int v : {20, 12, 5, 1, 0, 0, 0, 0, 0, 0}) {
    t.push_back(v);
  }
  return Profile(d, t);
}

TEST(PeakDetection, PeakAndCollapseExample) {
  auto p = PeakExample();
  EXPECT_EQ(AverageDensity(p.data(), 20), 100);
  int peak = -1, drop = -1;
  ASSERT_EQ(FindPeakAndDrop(p.data(), 20, 0, &peak, &drop), OK);
  EXPECT_EQ(peak, 10);
  EXPECT_EQ(drop, 14);

  // Through the direction search: the lines start at the peak's and the collapse's positions.
  auto flat = Profile(std::vector<int>(20, 0), {});
  int skip = 0;
  Segment inner{}, outer{};
  ASSERT_EQ(FindBorderByDirection(p.data(), flat.data(), flat.data(), 20, &skip, &inner, &outer),
            OK);
  EXPECT_TRUE(SameSegment(inner, Segment{10, 0, 10, 1}));
  EXPECT_TRUE(SameSegment(outer, Segment{14, 0, 14, 1}));
  EXPECT_EQ(skip, 14);

  // The extension stops where the profile stops falling.
  p[14].density = 40;
  ASSERT_EQ(FindPeakAndDrop(p.data(), 20, 0, &peak, &drop), OK);
  EXPECT_EQ(drop, 13);
}

TEST(PeakDetection, PeaksThatYieldNoBorder) {
  int peak = -1, drop = -1;
  {
    auto p = PeakExample();
    p[12].density = 320;  // a rise between the peak and the collapse
    EXPECT_EQ(FindPeakAndDrop(p.data(), 20, 0, &peak, &drop), BORDER_NOT_FOUND);
  }
  {
    auto p = PeakExample();
    EXPECT_EQ(FindPeakAndDrop(p.data(), 20, 10, &peak, &drop), BORDER_NOT_FOUND);  // skipped
    EXPECT_EQ(FindPeakAndDrop(p.data(), 20, 20, &peak, &drop), BORDER_NOT_FOUND);
    p[10].transitions = 5;  // not more than 5 transitions
    EXPECT_EQ(FindPeakAndDrop(p.data(), 20, 0, &peak, &drop), BORDER_NOT_FOUND);
  }
  {
    // The same shape moved so that the peak sits at count - 5 (index 15 of 20), then count - 6.
    std::vector<int> d(20, 100), t(20, 0);
    const int shape[] = {500, 300, 150, 40, 10};
    for (int k = 0; k < 5; ++k) {
      d[15 + k] = shape[k];
    }
    t[15] = 20;
    auto p = Profile(d, t);
    EXPECT_EQ(FindPeakAndDrop(p.data(), 20, 0, &peak, &drop), BORDER_NOT_FOUND);
    d.assign(20, 100);
    t.assign(20, 0);
    for (int k = 0; k < 5; ++k) {
      d[14 + k] = shape[k];
    }
    t[14] = 20;
    p = Profile(d, t);
    ASSERT_EQ(FindPeakAndDrop(p.data(), 20, 0, &peak, &drop), OK);
    EXPECT_EQ(peak, 14);
  }
  {
    auto p = PeakExample();
    auto flat = Profile(std::vector<int>(20, 0), {});
    int skip = 0;
    Segment inner{}, outer{};
    EXPECT_EQ(FindBorderByDirection(p.data(), flat.data(), flat.data(), 15, &skip, &inner, &outer),
              BORDER_NOT_FOUND);
    EXPECT_EQ(FindBorderCombined(p.data(), p.data(), 15, &skip, &inner, &outer), BORDER_NOT_FOUND);
    skip = 20;
    EXPECT_EQ(
        DecideBorder(p.data(), p.data(), p.data(), p.data(), p.data(), 20, &skip, &inner, &outer),
        BORDER_NOT_FOUND);
    EXPECT_EQ(skip, 20);
  }
}

TEST(PeakDetection, CombinedSearchAcceptsACollapseInMinAtThePeak) {
  // max peaks at 10 and stays busy; min collapses at 10 itself.
  std::vector<int> maxD(20, 100), maxT(20, 20), minD(20, 100), minT(20, 20);
  const int maxShape[] = {500, 450, 400, 350};
  for (int k = 0; k < 4; ++k) {
    maxD[10 + k] = maxShape[k];
  }
  minD[9] = 300;
  minD[10] = 100;
  minT[10] = 3;
  auto max = Profile(maxD, maxT);
  auto min = Profile(minD, minT);
  int a = -1, b = -1, mode = -1;
  ASSERT_EQ(FindPeakAndDropCombined(max.data(), min.data(), 20, 0, &a, &b, &mode), OK);
  EXPECT_EQ(a, 10);
  EXPECT_EQ(b, 12);  // extended along the falling max profile
  EXPECT_EQ(mode, 3);
  int skip = 0;
  Segment inner{}, outer{};
  ASSERT_EQ(FindBorderCombined(max.data(), min.data(), 20, &skip, &inner, &outer), OK);
  EXPECT_TRUE(SameSegment(inner, Segment{10, 0, 10, 1}));
  EXPECT_TRUE(SameSegment(outer, Segment{12, 0, 12, 1}));
  EXPECT_EQ(skip, 12);
  // Too many transitions at the min collapse: nothing.
  min[10].transitions = 7;
  EXPECT_EQ(FindPeakAndDropCombined(max.data(), min.data(), 20, 0, &a, &b, &mode),
            BORDER_NOT_FOUND);
}

TEST(PeakDetection, CombinedSearchFindsACollapseInMax) {
  auto p = PeakExample();
  auto min = Profile(std::vector<int>(20, 1000), std::vector<int>(20, 20));
  int a = -1, b = -1, mode = -1;
  ASSERT_EQ(FindPeakAndDropCombined(p.data(), min.data(), 20, 0, &a, &b, &mode), OK);
  EXPECT_EQ(a, 10);
  EXPECT_EQ(b, 14);
  EXPECT_EQ(mode, 1);
}

TEST(PeakDetection, AverageDensity) {
  auto p = Profile({1, 2, 4}, {});
  EXPECT_EQ(AverageDensity(p.data(), 3), 2);
  EXPECT_EQ(AverageDensity(p.data(), 0), 0);
  EXPECT_EQ(AverageDensity(nullptr, 3), 0);
}

}  // namespace
}  // namespace dm
