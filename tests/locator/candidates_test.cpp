#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "foundation/alloc.h"
#include "locator/locator.h"
#include "locator/locator_internal.h"
#include "locator_fixtures.h"
#include "pipeline/pipeline.h"

namespace dm {
namespace {

using test::CandidateList;
using test::Image;
using test::Near;
using test::SameSegment;
using test::SegmentList;

constexpr double kPi = 3.14159265358979323846;

// The first arm runs down to the corner (100, 100); the second leaves the corner at `degrees`
// from the first arm's outer end, measured towards +x (the dark side of a downward arm).
Segment SecondArmAt(double degrees, int length = 1000) {
  const double t = degrees * kPi / 180.0;
  return Segment{100, 100, 100 + static_cast<int>(std::lround(length * std::sin(t))),
                 100 - static_cast<int>(std::lround(length * std::cos(t)))};
}

TEST(IsLCornerTest, AcceptsCornersBetweenSixtyAndOneHundredTwentyDegrees) {
  const Segment down{100, 0, 100, 100};
  struct Case {
    std::string name;
    Segment second;
    bool accepted;
    double cosSquared;
  };
  const std::vector<Case> cases = {
      {"90 degrees", SecondArmAt(90), true, 0.0},
      {"65 degrees", SecondArmAt(65), true, std::pow(std::cos(65 * kPi / 180), 2)},
      {"115 degrees", SecondArmAt(115), true, std::pow(std::cos(65 * kPi / 180), 2)},
      {"50 degrees", SecondArmAt(50), false, 0},
      {"130 degrees", SecondArmAt(130), false, 0},
      {"turning right", Segment{100, 100, 0, 100}, false, 0},
      {"identical arms", down, false, 0},
      // Turns left, but its outer end lies on the other side of the first arm's line.
      {"outer end behind the first arm", Segment{-50, 150, 50, 150}, false, 0},
  };
  for (const Case& c : cases) {
    double cosSquared = -1;
    EXPECT_EQ(IsLCorner(down, c.second, &cosSquared), c.accepted) << c.name;
    if (c.accepted) {
      EXPECT_NEAR(cosSquared, c.cosSquared, 1e-3) << c.name;
    } else {
      EXPECT_EQ(cosSquared, -1) << c.name << ": nothing written";
    }
  }
}

TEST(PairArmsTest, TheCornerLiesAtBothInnerEndsWithinTwiceTheArm) {
  struct Case {
    std::string name;
    Segment first, second;
    bool paired;
  };
  const Segment bottom{0, 35, 50, 35};
  const std::vector<Case> cases = {
      {"corner 5 beyond the first arm of 10", {0, 20, 0, 30}, bottom, true},
      {"corner 25 beyond the first arm of 10", {0, 0, 0, 10}, bottom, false},
      {"corner behind the first arm's outer end", {0, 50, 0, 60}, {0, 40, 50, 40}, false},
      {"corner exactly twice the second arm from its outer end",
       {0, 0, 0, 35},
       {50, 35, 100, 35},
       true},
      {"corner beyond twice the second arm", {0, 0, 0, 35}, {51, 35, 100, 35}, false},
      {"corner nearer the second arm's outer end", {0, 0, 0, 35}, {-50, 35, 10, 35}, false},
  };
  for (const Case& c : cases) {
    SegmentList first{c.first};
    SegmentList second{c.second};
    CandidateList candidates;
    EXPECT_EQ(PairArms(first.get(), second.get(), candidates.get()), c.paired ? 1 : 0) << c.name;
    ASSERT_EQ(candidates.array.count, c.paired ? 1 : 0) << c.name;
  }

  // The record: both arms as traced, the crossing, and the size of the L.
  SegmentList first{{0, 20, 0, 30}};
  SegmentList second{bottom};
  CandidateList candidates;
  ASSERT_EQ(PairArms(first.get(), second.get(), candidates.get()), 1);
  const SymbolCandidate c = candidates.items()[0];
  EXPECT_TRUE(SameSegment(c.firstArm, Segment{0, 20, 0, 30}));
  EXPECT_TRUE(SameSegment(c.secondArm, bottom));
  EXPECT_EQ(c.corner.x, 0);
  EXPECT_EQ(c.corner.y, 35);
  EXPECT_EQ(c.score, 15 * 15 + 50 * 50);
  EXPECT_EQ(c.cosSquared, 0.0);
}

TEST(PairArmsTest, EveryFirstArmMeetsEverySecondArmInOrder) {
  SegmentList first{{0, 0, 0, 40}, {200, 0, 200, 40}};
  SegmentList second{{200, 40, 260, 40}, {0, 40, 60, 40}};
  CandidateList candidates;
  ASSERT_EQ(PairArms(first.get(), second.get(), candidates.get()), 2);
  const std::vector<SymbolCandidate> got = candidates.items();
  EXPECT_EQ(got[0].corner.x, 0);
  EXPECT_EQ(got[1].corner.x, 200);
}

// Every pixel of [x0, x1) x [y0, y1) of a w-wide edge map marked.
void MarkBlock(std::vector<uint8>* map, int w, int x0, int y0, int x1, int y1) {
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      (*map)[static_cast<std::size_t>(y) * w + x] = 255;
    }
  }
}

SymbolCandidate LCandidate(Point outerFirst, Point corner, Point outerSecond, int score) {
  return SymbolCandidate{{outerFirst.x, outerFirst.y, corner.x, corner.y},
                         {corner.x, corner.y, outerSecond.x, outerSecond.y},
                         corner,
                         score,
                         0.0};
}

TEST(CountEmptyProbesTest, ProbesSkipTheirFirstTwoSamples) {
  // A walk of 15 points down x = 10 gives probes at points 7 and 14, running to +x.
  const int w = 40;
  const int h = 40;
  std::vector<Point> points(w + h);
  std::vector<uint8> values(w + h);
  const Segment right{0, 0, 30, 0};
  struct Case {
    std::string name;
    std::vector<Point> marks;
    int empty;
  };
  const std::vector<Case> cases = {
      {"no marks", {}, 2},
      {"mark on probe sample 1 only", {{11, 7}}, 2},
      {"mark on probe sample 2", {{12, 7}}, 1},
      {"mark on probe sample 19", {{29, 14}}, 1},
      {"mark beyond the probe", {{30, 14}}, 2},
      {"marks on both probes", {{20, 7}, {20, 14}}, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8> map(w * h, 0);
    for (const Point& p : c.marks) {
      map[p.y * w + p.x] = 255;
    }
    int walked = 0;
    EXPECT_EQ(CountEmptyProbes(map.data(), w, h, w, Point{10, 0}, Point{10, 14}, right,
                               points.data(), values.data(), w + h, &walked),
              c.empty)
        << c.name;
    EXPECT_EQ(walked, 15) << c.name;
  }
}

TEST(CountEmptyProbesTest, ArmVerdict) {
  struct Case {
    int empty, walked;
    bool passes;
  };
  const std::vector<Case> cases = {{0, 0, false},   {0, 6, false},   {0, 7, true},  {0, 14, true},
                                   {1, 15, false},  {0, 15, true},   {3, 35, true}, {4, 35, false},
                                   {20, 200, true}, {21, 200, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(ArmPasses(c.empty, c.walked), c.passes) << c.empty << " of " << c.walked;
  }
}

// The ranking settles each arm with as few probes as its verdict needs: on random edge maps of
// every density, with arms of every length (some past the map's edges), each candidate passes
// exactly when CountEmptyProbes' figures on both its arms pass.
TEST(CountEmptyProbesTest, TheRankingsArmVerdictIsThatOfTheFullCount) {
  const int w = 160;
  const int h = 120;
  std::vector<Point> points(w + h);
  std::vector<uint8> values(w + h);
  std::mt19937 random(20261225);
  int passing = 0;
  int failing = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const int per1000 = std::uniform_int_distribution<int>(0, 120)(random);
    std::vector<uint8> map(static_cast<std::size_t>(w) * h, 0);
    for (uint8& v : map) {
      v = std::uniform_int_distribution<int>(0, 999)(random) < per1000 ? 255 : 0;
    }
    auto at = [&random](int lo, int hi) {
      return std::uniform_int_distribution<int>(lo, hi)(random);
    };
    const Point corner{at(-10, w + 10), at(-10, h + 10)};
    const Point outerFirst{at(-40, w + 40), at(-40, h + 40)};
    const Point outerSecond{at(-40, w + 40), at(-40, h + 40)};
    const SymbolCandidate c = LCandidate(outerFirst, corner, outerSecond, 1);
    const Segment towardsSecond{corner.x, corner.y, outerSecond.x, outerSecond.y};
    const Segment towardsFirst{corner.x, corner.y, outerFirst.x, outerFirst.y};
    int walked = 0;
    const int empty = CountEmptyProbes(map.data(), w, h, w, outerFirst, corner, towardsSecond,
                                       points.data(), values.data(), w + h, &walked);
    bool expected = ArmPasses(empty, walked);
    if (expected) {
      const int emptySecond =
          CountEmptyProbes(map.data(), w, h, w, corner, outerSecond, towardsFirst, points.data(),
                           values.data(), w + h, &walked);
      expected = ArmPasses(emptySecond, walked);
    }
    CandidateList candidates;
    RecordArrayAppend(candidates.get(), &c);
    int passed = -1;
    ASSERT_EQ(RankCandidatesCountingPasses(candidates.get(), map.data(), w, h, w, &passed), OK);
    EXPECT_EQ(passed, expected ? 1 : 0) << "trial " << trial;
    (expected ? passing : failing) += 1;
  }
  // Both verdicts are common enough for the comparison to mean something.
  EXPECT_GT(passing, 40);
  EXPECT_GT(failing, 40);
}

// Two L geometries on a 200 x 200 edge map: `full` at the left with marks inside its angle,
// `blank` at the right with nothing inside.
class RankCandidatesTest : public testing::Test {
 protected:
  static constexpr int kSize = 200;
  RankCandidatesTest() : map(kSize * kSize, 0) { MarkBlock(&map, kSize, 12, 10, 90, 88); }
  static SymbolCandidate Full(int score) {
    return LCandidate(Point{10, 10}, Point{10, 90}, Point{90, 90}, score);
  }
  static SymbolCandidate Blank(int score) {
    return LCandidate(Point{110, 10}, Point{110, 190}, Point{190, 190}, score);
  }
  std::vector<int> Ranked(const std::vector<SymbolCandidate>& list) {
    CandidateList candidates;
    for (const SymbolCandidate& c : list) {
      RecordArrayAppend(candidates.get(), &c);
    }
    EXPECT_EQ(RankCandidates(candidates.get(), map.data(), kSize, kSize, kSize), OK);
    std::vector<int> scores;
    for (const SymbolCandidate& c : candidates.items()) {
      scores.push_back(c.score);
    }
    return scores;
  }
  std::vector<uint8> map;
};

TEST_F(RankCandidatesTest, BlankInteriorRanksAfterEveryPassingCandidate) {
  // Scores double as labels.
  EXPECT_EQ(Ranked({Blank(1000000), Full(100), Full(300), Full(200)}),
            (std::vector<int>{300, 200, 100, 1000000}));
  EXPECT_EQ(Ranked({Blank(9), Blank(8), Full(1)}), (std::vector<int>{1, 8, 9}));
}

// Equal scores keep their order in the list as the partition leaves it: a failed candidate at
// the front trades places with the last passing one, which then comes before its equals.
TEST_F(RankCandidatesTest, EqualScoresKeepTheirPlace) {
  CandidateList candidates;
  std::vector<SymbolCandidate> list = {Full(100), Full(100), Full(100)};
  // Three passing equals, told apart by their cosines.
  for (int k = 0; k < 3; ++k) {
    list[k].cosSquared = k;
    RecordArrayAppend(candidates.get(), &list[k]);
  }
  ASSERT_EQ(RankCandidates(candidates.get(), map.data(), kSize, kSize, kSize), OK);
  const std::vector<SymbolCandidate> got = candidates.items();
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(got[k].cosSquared, k);
  }

  CandidateList mixed;
  std::vector<SymbolCandidate> withFailure = {Blank(5), Full(300), Full(100), Full(100)};
  for (int k = 0; k < 4; ++k) {
    withFailure[k].cosSquared = k;
    RecordArrayAppend(mixed.get(), &withFailure[k]);
  }
  ASSERT_EQ(RankCandidates(mixed.get(), map.data(), kSize, kSize, kSize), OK);
  std::vector<double> order;
  for (const SymbolCandidate& c : mixed.items()) {
    order.push_back(c.cosSquared);
  }
  EXPECT_EQ(order, (std::vector<double>{1, 3, 2, 0}));
}

TEST_F(RankCandidatesTest, WithoutBuffersTheListKeepsPairingOrder) {
  for (long long k = 1; k <= 2; ++k) {  // the pass flags, the walk's points
    CandidateList candidates;
    for (const SymbolCandidate& c : {Blank(1000), Full(1), Full(2)}) {
      RecordArrayAppend(candidates.get(), &c);
    }
    const long long live = DmAllocStats().live;
    DmAllocFailAt(k);
    EXPECT_EQ(RankCandidates(candidates.get(), map.data(), kSize, kSize, kSize), OK);
    DmAllocFailAt(0);
    EXPECT_EQ(DmAllocStats().live, live);
    std::vector<int> scores;
    for (const SymbolCandidate& c : candidates.items()) {
      scores.push_back(c.score);
    }
    EXPECT_EQ(scores, (std::vector<int>{1000, 1, 2})) << "allocation " << k;
  }
}

// The score sort must give exactly what the plain selection sort gives (which is not a stable
// sort): many ties, a part beyond `kept` left alone, and the fallback without its tree.
TEST(SortCandidatesByScoreTest, MatchesTheSelectionSortExactly) {
  std::uint32_t state = 12345;
  auto next = [&]() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  for (int round = 0; round < 200; ++round) {
    const int count = static_cast<int>(next() % 70);
    const int kept = count == 0 ? 0 : static_cast<int>(next() % (count + 1));
    const int range = 1 + static_cast<int>(next() % 6);
    std::vector<SymbolCandidate> reference;
    CandidateList candidates;
    for (int i = 0; i < count; ++i) {
      SymbolCandidate c{};
      c.score = static_cast<int>(next() % range);
      c.cosSquared = i;  // the label
      reference.push_back(c);
      RecordArrayAppend(candidates.get(), &c);
    }
    for (int l = 0; l < kept; ++l) {
      int best = l;
      for (int m = l + 1; m < kept; ++m) {
        if (reference[m].score > reference[best].score) {
          best = m;
        }
      }
      std::swap(reference[l], reference[best]);
    }
    const bool withoutTree = round % 5 == 0;
    if (withoutTree) {
      DmAllocFailAt(1);
    }
    SortCandidatesByScore(candidates.get(), kept);
    DmAllocFailAt(0);
    const std::vector<SymbolCandidate> got = candidates.items();
    ASSERT_EQ(got.size(), reference.size());
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(got[i].cosSquared, reference[i].cosSquared)
          << "round " << round << " position " << i << (withoutTree ? " without tree" : "");
    }
  }
}

TEST(SwapCandidatesTest, IgnoresIndicesOutsideTheList) {
  CandidateList candidates;
  for (int s : {1, 2}) {
    const SymbolCandidate c{{}, {}, {}, s, 0.0};
    RecordArrayAppend(candidates.get(), &c);
  }
  SwapCandidates(candidates.get(), 0, 2);
  SwapCandidates(candidates.get(), -1, 0);
  EXPECT_EQ(candidates.items()[0].score, 1);
  SwapCandidates(candidates.get(), 0, 1);
  EXPECT_EQ(candidates.items()[0].score, 2);
  EXPECT_EQ(candidates.items()[1].score, 1);
}

// Runs the locator on an image; the edge map comes back in `edgeMap`.
struct Located {
  int status = 0;
  std::vector<SymbolCandidate> candidates;
  std::vector<uint8> edgeMap;
  explicit Located(const Image& image) {
    edgeMap.assign(static_cast<std::size_t>(image.height) * image.stride, 0x33);
    CandidateList list;
    status = LocateCandidates(image.pixels.data(), image.width, image.height, image.stride,
                              list.get(), edgeMap.data());
    candidates = list.items();
  }
};

// Both end points of `s` within `tolerance` of the line through p and q, and s running from p's
// side to q's side.
bool Along(const Segment& s, double px, double py, double qx, double qy, double tolerance) {
  const double lx = qx - px;
  const double ly = qy - py;
  const double length = std::hypot(lx, ly);
  auto off = [&](double x, double y) { return std::fabs(lx * (y - py) - ly * (x - px)) / length; };
  const double along = (s.x2 - s.x1) * lx + (s.y2 - s.y1) * ly;
  return off(s.x1, s.y1) <= tolerance && off(s.x2, s.y2) <= tolerance && along > 0;
}

// A dark square of 60 pixels, [70, 130) x [50, 110), on light. Its edges lie at x = 70 and 130,
// y = 50 and 110 on the even pixel grid. Each corner is an L of its own: going round the square
// clockwise on screen with the dark inside on the left, the side arriving at a corner is its
// first arm and the side leaving it its second.
TEST(LocateCandidatesTest, DarkSquareGivesItsFourCorners) {
  Image image(200, 160, 255);
  image.Fill(70, 50, 130, 110, 0);
  const Located located(image);
  ASSERT_EQ(located.status, OK);
  struct Corner {
    std::string name;
    double x, y;    // the corner
    double fx, fy;  // the first arm's outer direction: from this point to the corner
    double sx, sy;  // the second arm runs from the corner to this point
  };
  const std::vector<Corner> corners = {
      {"lower left", 70, 110, 70, 50, 130, 110},
      {"lower right", 130, 110, 70, 110, 130, 50},
      {"upper right", 130, 50, 130, 110, 70, 50},
      {"upper left", 70, 50, 130, 50, 70, 110},
  };
  for (const Corner& k : corners) {
    bool found = false;
    for (const SymbolCandidate& c : located.candidates) {
      if (Near(c.corner, k.x, k.y, 3) && Along(c.firstArm, k.fx, k.fy, k.x, k.y, 3) &&
          Along(c.secondArm, k.x, k.y, k.sx, k.sy, 3)) {
        found = true;
      }
    }
    EXPECT_TRUE(found) << k.name;
  }
  for (const SymbolCandidate& c : located.candidates) {
    EXPECT_LE(c.cosSquared, 0.25);
    EXPECT_EQ(c.score, DistanceSquared(Point{c.firstArm.x1, c.firstArm.y1}, c.corner) +
                           DistanceSquared(c.corner, Point{c.secondArm.x2, c.secondArm.y2}));
  }
  // The edge map holds marks at even pixels only.
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const uint8 b = located.edgeMap[static_cast<std::size_t>(y) * image.width + x];
      ASSERT_TRUE(b == 0 || (b == 255 && x % 2 == 0 && y % 2 == 0)) << x << ", " << y;
    }
  }
}

// A dark triangle with the given angle at its lower left vertex (60, 170): one side straight up,
// the other at that angle from it. The vertex is a candidate exactly when the angle lies within
// 60 to 120 degrees.
TEST(LocateCandidatesTest, CornerAnglesAcceptedAndRefused) {
  for (const auto& [degrees, accepted] :
       {std::pair{90.0, true}, std::pair{65.0, true}, std::pair{50.0, false}}) {
    Image image(260, 220, 240);
    const double t = degrees * kPi / 180.0;
    image.FillConvex({{60, 170}, {60, 30}, {60 + 140 * std::sin(t), 170 - 140 * std::cos(t)}}, 20);
    const Located located(image);
    bool found = false;
    for (const SymbolCandidate& c : located.candidates) {
      if (Near(c.corner, 60, 170, 4)) {
        found = true;
        EXPECT_NEAR(c.cosSquared, std::pow(std::cos(t), 2), 0.03) << degrees;
        EXPECT_TRUE(Along(c.firstArm, 60, 30, 60, 170, 3)) << degrees;
      }
    }
    EXPECT_EQ(found, accepted) << degrees << " degrees";
  }
}

TEST(LocateCandidatesTest, ImagesWithoutStraightEdgesFindNothing) {
  struct Case {
    std::string name;
    Image image;
  };
  std::vector<Case> cases;
  cases.push_back({"flat", Image(120, 100, 128)});
  Image dots(120, 100, 230);
  for (int y = 6; y < 94; y += 9) {
    for (int x = 6; x < 114; x += 11) {
      dots.Fill(x, y, x + 3, y + 3, 30);
    }
  }
  cases.push_back({"small dots", dots});
  Image ramp(120, 100, 0);
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 120; ++x) {
      ramp.at(x, y) = static_cast<uint8>(x + y);
    }
  }
  cases.push_back({"smooth ramp", ramp});
  cases.push_back({"too small", Image(5, 5, 0)});
  for (Case& c : cases) {
    const Located located(c.image);
    EXPECT_EQ(located.status, ERR_NOT_FOUND) << c.name;
    EXPECT_TRUE(located.candidates.empty()) << c.name;
    // The driver stops right after location: the second stage would have binarised the pixels.
    const std::vector<uint8> before = c.image.pixels;
    PipelineOutput out;
    EXPECT_EQ(
        RunPipeline(GrayView{c.image.pixels.data(), c.image.width, c.image.height, c.image.stride},
                    PipelineOptions{}, &out),
        ERR_NOT_FOUND)
        << c.name;
    ReleasePipelineOutput(&out);
    EXPECT_EQ(c.image.pixels, before) << c.name;
  }
}

TEST(LocateCandidatesTest, ArgumentsAndEveryAllocationFailure) {
  Image image(200, 160, 255);
  image.Fill(70, 50, 130, 110, 0);
  std::vector<uint8> edgeMap(200 * 160);
  CandidateList list;
  EXPECT_EQ(LocateCandidates(nullptr, 200, 160, 200, list.get(), edgeMap.data()), ERR_BAD_ARG);
  EXPECT_EQ(LocateCandidates(image.pixels.data(), 200, -1, 200, list.get(), edgeMap.data()),
            ERR_BAD_ARG);
  EXPECT_EQ(LocateCandidates(image.pixels.data(), 200, 160, 200, nullptr, edgeMap.data()),
            ERR_BAD_ARG);
  EXPECT_EQ(LocateCandidates(image.pixels.data(), 200, 160, 200, list.get(), nullptr),
            ERR_NO_MEMORY);
  EXPECT_EQ(list.array.count, 0);

  DmAllocResetStats();
  const long long live = DmAllocStats().live;
  ASSERT_EQ(LocateCandidates(image.pixels.data(), 200, 160, 200, list.get(), edgeMap.data()), OK);
  const long long allocations = DmAllocStats().allocations;
  for (long long k = 1; k <= allocations; ++k) {
    RecordArrayClear(list.get());
    DmAllocFailAt(k);
    const int status =
        LocateCandidates(image.pixels.data(), 200, 160, 200, list.get(), edgeMap.data());
    DmAllocFailAt(0);
    EXPECT_TRUE(status == OK || status == ERR_NO_MEMORY || status == ERR_NOT_FOUND)
        << "allocation " << k << ": " << status;
    EXPECT_EQ(status == OK, list.array.count > 0) << "allocation " << k;
    EXPECT_EQ(DmAllocStats().live, live) << "allocation " << k;
  }
}

}  // namespace
}  // namespace dm
